#pragma once

// A progress line on standard error for work that runs longer than about a second: bytes done of
// the total and the rate, redrawn in place. Only on a terminal, never in pipes, files or logs.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dovapkg {

class Progress {
 public:
  // On standard error, shown when it is a terminal and the work outlasts one second.
  Progress(std::string label, std::uint64_t total);
  // The same on `out`; `terminal` says whether `out` is one, `delay` when the line first shows.
  Progress(std::string label, std::uint64_t total, std::FILE* out, bool terminal,
           std::chrono::milliseconds delay);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Clears the line, if one was shown.
  ~Progress();

  void advance(std::uint64_t bytes);

 private:
  using Clock = std::chrono::steady_clock;

  void draw(const std::string& text);

  std::string label_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::FILE* out_;
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point next_draw_;
  bool shown_ = false;
};

}  // namespace dovapkg
