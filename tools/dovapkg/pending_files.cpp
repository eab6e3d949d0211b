#include "pending_files.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace dovapkg {
namespace {

constexpr std::array<int, 3> CLEANUP_SIGNALS{SIGINT, SIGTERM, SIGHUP};

// Enough for every output of one command, including one image per tile of a large package
// (tile-image --all); a path beyond them is written unguarded. The table is zero pages until used.
constexpr std::size_t SLOTS = 4096;
constexpr std::size_t PATH_BYTES = 4096;

struct Slot {
  volatile std::sig_atomic_t used = 0;
  char path[PATH_BYTES] = {};
};

Slot slots[SLOTS];
bool handlers_installed = false;
// Where the search for a free slot starts: the one after the last taken. A command that writes a
// thousand files then finds each slot at once instead of passing over every slot in use.
std::size_t next_slot = 0;

// Only async-signal-safe calls: unlink, then raise again. SA_RESETHAND has restored the default
// action, so the process ends as the signal would have ended it.
void on_signal(int signal) {
  for (const Slot& slot : slots) {
    if (slot.used != 0) ::unlink(slot.path);
  }
  ::raise(signal);
}

void install_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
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
