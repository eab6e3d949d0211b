#pragma once

// Whole-file reads and all-or-nothing writes. An output file is written to a temporary file
// beside it and renamed into place, so a failure or a signal never leaves a truncated file
// behind. The path "-" means standard output.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tool_error.hpp"

namespace dovapkg {

// The output path that means standard output.
inline constexpr std::string_view STANDARD_OUTPUT = "-";

// "-", and the names of standard output that would otherwise resolve to the file behind it
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1): that file is written to, never replaced.
bool is_standard_output(std::string_view path);

ToolResult<std::vector<std::uint8_t>> read_file(const std::string& path);
ToolResult<std::string> read_text_file(const std::string& path);

// The outputs of one command, written together: every temporary file first, then every rename,
// so that on any failure before the renames none of the targets changes.
//
// Replacing a file behaves as writing it in place would: a file the user could not write is
// refused (Io(Permission denied)), and the new file keeps the replaced one's permission bits,
// and its owner and group where the user may set them. A symbolic link stays and the file it
// names is replaced. A device or a pipe (such as /dev/null) cannot be replaced and is written to
// after the renames, as is standard output.
class OutputSet {
 public:
  // The bytes are not copied: they must stay alive until commit() returns.
  void add(std::string path, std::span<const std::uint8_t> bytes);
  // The text is kept here.
  void add(std::string path, std::string text);
  ToolResult<void> commit();

 private:
  struct Output {
    std::string path;
    std::span<const std::uint8_t> bytes;
    std::string text;
    std::span<const std::uint8_t> contents() const;
  };
  std::vector<Output> outputs_;
};

// One output on its own.
ToolResult<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes);
ToolResult<void> write_text_file(const std::string& path, std::string_view text);

}  // namespace dovapkg
