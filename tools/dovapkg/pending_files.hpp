#pragma once

// Temporary files that must not outlive an interrupted run. While an output is being written, its
// temporary file is registered here; SIGINT, SIGTERM or SIGHUP then removes every registered
// file and ends the process with the signal's usual status. This is process-wide state by
// nature: a signal handler can reach nothing else.

#include <signal.h>

#include <string>

namespace dovapkg {

// Registers `path` for removal on a signal and installs the handlers on first use (a signal that
// the process ignores stays ignored). Returns a handle for release_pending, or -1 when the path
// could not be registered (too long, or too many at once); the file is then written unguarded.
int register_pending(const std::string& path);

// Forgets a registration: the file was renamed into place or removed. -1 is ignored.
void release_pending(int handle);

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that a group of renames is not cut in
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
