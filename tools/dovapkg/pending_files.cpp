#include "pending_files.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <utility>

namespace dovapkg {
namespace {

// SIGPIPE and SIGXFSZ come from a write: to standard output whose reader has gone (`| head`), or
// past the file size limit.
constexpr std::array<int, 5> CLEANUP_SIGNALS{SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// Enough for every output of one command, including one image per tile of a large package
// (tile-image --all); a path beyond them is written unguarded. The table is zero pages until used.
constexpr std::size_t SLOTS = 4096;
constexpr std::size_t PATH_BYTES = 4096;

struct Slot {
  volatile std::sig_atomic_t used = 0;
  char path[PATH_BYTES] = {};
};

Slot slots[SLOTS];

// Mapped inputs: a command maps one or two at a time.
constexpr std::size_t MAPPED_SLOTS = 16;

struct MappedSlot {
  volatile std::sig_atomic_t used = 0;
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  char path[PATH_BYTES] = {};
};

MappedSlot mapped_slots[MAPPED_SLOTS];
volatile std::sig_atomic_t fault_status = 1;
// Where a progress line may stand, which the fault's message replaces.
bool stderr_is_terminal = false;
bool handlers_installed = false;
// Where the search for a free slot starts: the one after the last taken. A command that writes a
// thousand files then finds each slot at once instead of passing over every slot in use.
std::size_t next_slot = 0;

// Files first, then the directories made for them (registered too), innermost first: each pass
// removes those left empty by the one before, as deep as the deepest.
void remove_pending_files() {
  for (const Slot& slot : slots) {
    if (slot.used != 0) ::unlink(slot.path);
  }
  for (bool removed = true; removed;) {
    removed = false;
    for (const Slot& slot : slots) {
      if (slot.used != 0 && ::rmdir(slot.path) == 0) removed = true;
    }
  }
}

void write_text(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, left);
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

// Only async-signal-safe calls: unlink, then raise again. SA_RESETHAND has restored the default
// action, so the process ends as the signal would have ended it.
void on_signal(int signal) {
  remove_pending_files();
  ::raise(signal);
}

// The same for SIGBUS, except that a fault in a registered mapping (a page past the file's end
// or one the disk could not give) is told as an error about the input. A SIGBUS sent by another
// process carries no address. Otherwise the raised signal waits until the handler returns, and
// then ends the process.
void on_fault(int signal, siginfo_t* info, void*) {
  remove_pending_files();
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (const MappedSlot& slot : mapped_slots) {
    if (info->si_code > 0 && slot.used != 0 && address >= slot.begin && address < slot.end) {
      if (stderr_is_terminal) write_text("\r\033[K");
      write_text("error: ");
      write_text(slot.path);
      write_text(": the file was cut short, or could not be read, while it was read\n");
      ::_exit(fault_status);
    }
  }
  ::raise(signal);
}

void install_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  stderr_is_terminal = ::isatty(STDERR_FILENO) == 1;
  struct sigaction fault {};
  fault.sa_sigaction = on_fault;
  fault.sa_flags = SA_SIGINFO | SA_RESETHAND;
  ::sigemptyset(&fault.sa_mask);
  for (int other : CLEANUP_SIGNALS) ::sigaddset(&fault.sa_mask, other);
  ::sigaction(SIGBUS, &fault, nullptr);
  for (int signal : CLEANUP_SIGNALS) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND;
    ::sigemptyset(&action.sa_mask);
    for (int other : CLEANUP_SIGNALS) ::sigaddset(&action.sa_mask, other);
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

int register_pending(const std::string& path) {
  install_handlers();
  if (path.size() >= PATH_BYTES) return -1;
  for (std::size_t n = 0; n < SLOTS; ++n) {
    const std::size_t i = (next_slot + n) % SLOTS;
    if (slots[i].used != 0) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    // The handler must see the whole path before it sees the slot in use.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slots[i].used = 1;
    next_slot = (i + 1) % SLOTS;
    return static_cast<int>(i);
  }
  return -1;
}

void release_pending(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= SLOTS) return;
  slots[handle].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void set_fault_status(int status) { fault_status = status; }

MappingGuard::MappingGuard(const std::string& name, std::span<const std::uint8_t> bytes) {
  install_handlers();
  if (name.size() >= PATH_BYTES || bytes.empty()) return;
  for (std::size_t i = 0; i < MAPPED_SLOTS; ++i) {
    MappedSlot& slot = mapped_slots[i];
    if (slot.used != 0) continue;
    std::memcpy(slot.path, name.c_str(), name.size() + 1);
    slot.begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    slot.end = slot.begin + bytes.size();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    handle_ = static_cast<int>(i);
    return;
  }
}

MappingGuard::~MappingGuard() { release(); }

void MappingGuard::release() noexcept {
  if (handle_ < 0) return;
  mapped_slots[std::exchange(handle_, -1)].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

MappingGuard::MappingGuard(MappingGuard&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

MappingGuard& MappingGuard::operator=(MappingGuard&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  ::sigemptyset(&held);
  for (int signal : CLEANUP_SIGNALS) ::sigaddset(&held, signal);
  held_ = ::sigprocmask(SIG_BLOCK, &held, &previous_) == 0;
}

SignalsHeld::~SignalsHeld() {
  if (held_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace dovapkg
