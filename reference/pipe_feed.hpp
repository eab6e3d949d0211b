#pragma once

// Feeding bytes into a named pipe from a test's thread, as a producer process would.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace dova::package::reference {

// Opens the pipe for writing (waiting for its reader) and writes `bytes` in one call. A reader
// that stops early, or fails, breaks the pipe: SIGPIPE is held back in the calling thread, which
// ends with it unhandled, so that it cannot end the test.
inline void feed_pipe(const std::string& pipe, const std::vector<std::uint8_t>& bytes) {
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
  const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace dova::package::reference
