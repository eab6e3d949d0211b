#include "status_lines.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace dovapkg {

void write_status(std::FILE* out, std::string_view text) noexcept {
  // SIGPIPE is held back for the write, and the one it raised, if any, taken: the cleanup
  // handler would take it for a fatal signal. One that was pending before is left as it was.
  sigset_t pipe;
  sigset_t previous;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  const bool held = ::pthread_sigmask(SIG_BLOCK, &pipe, &previous) == 0;
  sigset_t pending;
  ::sigemptyset(&pending);
  const bool was_pending =
      held && ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  if (!held) return;
  if (!was_pending) {
    const timespec now{};
    while (::sigtimedwait(&pipe, nullptr, &now) == -1 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void hold_standard_descriptors() noexcept {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, since the lower ones are open by now.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened != fd && opened >= 0) ::close(opened);
  }
}

}  // namespace dovapkg
