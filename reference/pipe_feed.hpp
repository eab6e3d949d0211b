#pragma once

// Feeding bytes into a named pipe from a test's thread, as a producer process would.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace dova::package::reference {

// Opens the pipe for writing once its reader has opened it, and writes `bytes`. A reader that
// stops early, or fails, breaks the pipe: SIGPIPE is held back in the calling thread, which ends
// with it unhandled, so that it cannot end the test. A reader that never comes (it failed before
// opening) is given up after ten seconds, so that the test fails instead of hanging.
inline void feed_pipe(const std::string& pipe, const std::vector<std::uint8_t>& bytes) {
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
  // Without a reader, a non-blocking open fails with ENXIO instead of waiting.
  int fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace dova::package::reference
