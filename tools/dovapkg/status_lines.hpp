#pragma once

// Standard error: status lines, warnings and errors.

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace dovapkg {

// Writes `text` to `out` (standard error, or a terminal) and flushes it. A stream that cannot be
// written (closed, a full device, a pipe whose reader has gone) loses the text, never the
// command: no exception, and no SIGPIPE, which would end the command before its outputs exist.
void write_status(std::FILE* out, std::string_view text) noexcept;

// Prints to standard error, as write_status.
template <class... Args>
void print_status(fmt::format_string<Args...> format, Args&&... args) {
  write_status(stderr, fmt::format(format, std::forward<Args>(args)...));
}

// Holds any of descriptors 0, 1 and 2 that is closed on /dev/null, opened the other way round
// (standard output for reading), so that no file the command opens takes its number (a package
// written as descriptor 2 would receive the status lines) while it still reads and writes as a
// closed one would: data for a closed standard output is still an error. Call first thing in main.
void hold_standard_descriptors() noexcept;

}  // namespace dovapkg
