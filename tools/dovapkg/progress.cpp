#include "progress.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace dovapkg {
namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr double MIB = 1024.0 * 1024.0;

}  // namespace

Progress::Progress(std::string label, std::uint64_t total)
    : Progress(std::move(label), total, stderr, ::isatty(STDERR_FILENO) == 1,
               std::chrono::seconds(1)) {}

Progress::Progress(std::string label, std::uint64_t total, std::FILE* out, bool terminal,
                   std::chrono::milliseconds delay)
    : label_(std::move(label)),
      total_(total),
      out_(out),
      terminal_(terminal),
      start_(Clock::now()),
      next_draw_(start_ + delay) {}

Progress::~Progress() {
  if (!shown_) return;
  fmt::print(out_, "\r\033[K");
  std::fflush(out_);
}

void Progress::advance(std::uint64_t bytes) {
  done_ += bytes;
  if (!terminal_) return;
  const auto now = Clock::now();
  if (now < next_draw_) return;
  next_draw_ = now + REDRAW_INTERVAL;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done_) / MIB / seconds : 0.0;
  fmt::print(out_, "\r\033[K{}: {:.1f} of {:.1f} MiB, {:.0f} MiB/s", label_,
             static_cast<double>(done_) / MIB, static_cast<double>(total_) / MIB, rate);
  std::fflush(out_);
  shown_ = true;
}

}  // namespace dovapkg
