#pragma once

// Temporary files that must not outlive an interrupted run. While an output is being written, its
// temporary file is registered here; SIGINT, SIGTERM, SIGHUP, SIGPIPE or SIGXFSZ then removes
// every registered file and ends the process with the signal's usual status. Mapped input files
// are registered too: when another process cuts one short while it is read (or the disk fails),
// reading its lost pages raises SIGBUS, and the run ends as an error naming the file instead of a
// crash. This is process-wide state by nature: a signal handler can reach nothing else.

#include <signal.h>

#include <cstdint>
#include <span>
#include <string>

namespace dovapkg {

// Registers `path` for removal on a signal and installs the handlers on first use (a signal that
// the process ignores stays ignored). A directory is removed once the files in it are, if empty.
// Returns a handle for release_pending, or -1 when the path could not be registered (too long, or
// too many at once); the file is then written unguarded.
int register_pending(const std::string& path);

// Forgets a registration: the file was renamed into place or removed. -1 is ignored.
void release_pending(int handle);

// The exit status of a run ended by a mapped input that was cut short (the command's error
// status; 1 until set).
void set_fault_status(int status);

// Names the mapped bytes of a file to the SIGBUS handler while it lives: a fault in them removes
// the registered temporary files, prints "error: NAME: the file was cut short, or could not be
// read, while it was read" on standard error and ends the run with the fault status. A fault
// anywhere else removes the temporary files and ends the process as SIGBUS would. Without a free
// slot the bytes are read unguarded. `name` is printed as given (the handler cannot format): the
// caller escapes it (terminal_text).
class MappingGuard {
 public:
  MappingGuard() = default;
  MappingGuard(const std::string& name, std::span<const std::uint8_t> bytes);
  ~MappingGuard();
  MappingGuard(MappingGuard&& other) noexcept;
  MappingGuard& operator=(MappingGuard&& other) noexcept;
  MappingGuard(const MappingGuard&) = delete;
  MappingGuard& operator=(const MappingGuard&) = delete;

 private:
  void release() noexcept;
  int handle_ = -1;
};

// Holds the signals above back while it lives, so that a group of renames is not cut in
// half; a signal that arrives meanwhile is delivered when it ends.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  bool held_ = false;
  sigset_t previous_{};
};

}  // namespace dovapkg
