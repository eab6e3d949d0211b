#pragma once

// Standard error: status lines, warnings and errors.

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <utility>

namespace dovapkg {

// Prints to standard error. A standard error that cannot be written (closed, a full device) loses
// the line, never the command: its outputs and its exit status stand as they would.
template <class... Args>
void print_status(fmt::format_string<Args...> format, Args&&... args) {
  const std::string text = fmt::format(format, std::forward<Args>(args)...);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no file the command
// opens takes its place (a package written as descriptor 2 would receive the status lines). Call
// first thing in main.
void hold_standard_descriptors() noexcept;

}  // namespace dovapkg
