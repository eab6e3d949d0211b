/*
 * Counts bytes done and, on a terminal, redraws a single line of done, total and average rate in
 * MiB. Drawing starts after an initial delay and then happens at most once per 100 ms. The
 * destructor erases the line only if one was drawn.
 */
#include "progress.hpp"

#include "status_lines.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace dovapkg {
namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr double MIB = 1024.0 * 1024.0;

}  // namespace

// A terminal that cannot be written loses the line, never the command.
void Progress::draw(const std::string& text) { write_status(out_, text); }

// Standard error counts as a terminal only when isatty returns 1; the first draw waits one second.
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
  draw("\r\033[K");
}

void Progress::advance(std::uint64_t bytes) {
  // Bytes are counted off a terminal too, though nothing is drawn there.
  done_ += bytes;
  if (!terminal_) return;
  const auto now = Clock::now();
  if (now < next_draw_) return;
  // The next draw is timed from now rather than from the missed deadline, so a slow caller never
  // gets a burst of redraws.
  next_draw_ = now + REDRAW_INTERVAL;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The rate is averaged since construction: 300 MiB after 2 s shows 150 MiB/s.
  const double rate = seconds > 0 ? static_cast<double>(done_) / MIB / seconds : 0.0;
  // The total of a file that gives none (a pipe) is not known.
  const std::string total =
      total_ == 0 ? std::string() : fmt::format(" of {:.1f}", static_cast<double>(total_) / MIB);
  // A carriage return plus erase-to-end-of-line rewrites the line in place.
  draw(fmt::format("\r\033[K{}: {:.1f}{} MiB, {:.0f} MiB/s", label_,
                   static_cast<double>(done_) / MIB, total, rate));
  shown_ = true;
}

}  // namespace dovapkg
