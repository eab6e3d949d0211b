#pragma once

// Whole-file reads and all-or-nothing writes. An output file is written to a temporary file
// beside it and renamed into place, so a failure never leaves a truncated file behind.

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text_output.hpp"
#include "tool_error.hpp"

namespace dovapkg {

ToolResult<std::vector<std::uint8_t>> read_file(const std::string& path);
ToolResult<std::string> read_text_file(const std::string& path);
// A file opened for reading as it goes, for readers that keep only what they decode.
ToolResult<std::ifstream> open_input_file(const std::string& path);

ToolResult<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes);
ToolResult<void> write_text_file(const std::string& path, std::string_view text);

// An output file written as it goes, into a temporary file beside it that commit() renames into
// place. Dropped without a commit, the temporary file is removed and the target is untouched. A
// device or a pipe (such as /dev/stdout) cannot be replaced, so it is written to directly.
class OutputFile final : public TextSink {
 public:
  static ToolResult<std::unique_ptr<OutputFile>> create(const std::string& path);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The first failure is kept and reported by commit().
  void write(std::string_view block) override;
  void write(std::span<const std::uint8_t> bytes);
  ToolResult<void> commit();

 private:
  OutputFile(std::string path, std::string target, std::string temporary, int fd);

  std::string path_;       // as given, for messages
  std::string target_;     // the file replaced on commit
  std::string temporary_;  // empty when writing in place
  int fd_;
  int failure_ = 0;
};

// Writes a file as `fill` produces its text, through a buffer: the text is never whole in memory.
ToolResult<void> write_text_file(const std::string& path,
                                 const std::function<void(TextOutput&)>& fill);

}  // namespace dovapkg
