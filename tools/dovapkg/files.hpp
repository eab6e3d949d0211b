#pragma once

// Whole-file reads and all-or-nothing writes. An output file is written as it goes to a
// temporary file beside it and renamed into place, so a failure or a signal never leaves a
// truncated file behind. The path "-" means standard output.

#include <cstdint>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dova/package/mapped_file.hpp"
#include "dova/package/replaced_file.hpp"
#include "pending_files.hpp"
#include "progress.hpp"
#include "text_output.hpp"
#include "tool_error.hpp"

namespace dovapkg {

// The output path that means standard output.
inline constexpr std::string_view STANDARD_OUTPUT = "-";

// "-", and the system's names of standard output (dova::package::is_standard_output_name): that
// file is written to, never replaced.
bool is_standard_output(std::string_view path);

// An output as status lines name it: "standard output" for "-", otherwise the path, with the
// characters a terminal would act on escaped (terminal_text).
std::string shown_output(std::string_view path);

// An input file's bytes: mapped when it is a regular file, otherwise (a pipe, say) read as far as
// the extent says. A mapping is named to the fault handler while it lives (pending_files.hpp), so
// that a file cut short by another process meanwhile ends the run with an error naming it.
struct InputBytes {
  dova::package::MappedFile file;
  MappingGuard guard;  // released before the mapping: members end in reverse order

  std::span<const std::uint8_t> bytes() const { return file.bytes(); }
};

ToolResult<InputBytes> read_file(const std::string& path, dova::package::StreamExtent extent);

// A file read as it goes, in large blocks, through an std::istream: its text is never whole in
// memory. Any file will do, pipes included.
class InputFile {
 public:
  static ToolResult<std::unique_ptr<InputFile>> open(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // A read error ends the stream as the end of the file would; status() tells them apart.
  std::istream& stream() { return stream_; }
  // The file's size, or 0 where it has none (a pipe).
  std::uint64_t size() const;
  // Counts each block read on `progress` from now on; it must outlive the reading.
  void report_to(Progress& progress);
  // The first read error, naming the file.
  ToolResult<void> status() const;

 private:
  class Buffer;
  InputFile(std::string path, int fd);

  std::string path_;
  std::unique_ptr<Buffer> buffer_;
  std::istream stream_;
};

// One output file written as it goes, replaced as dova::package::ReplacedFile says (links,
// permissions, attributes; devices and pipes such as /dev/null written to directly). The
// temporary file is registered for removal on the signals pending_files.hpp names and renamed
// into place on commit; dropped without a commit, the temporary file is removed and the target
// is untouched.
// Errors name the file as given.
class OutputFile final : public TextSink {
 public:
  static ToolResult<std::unique_ptr<OutputFile>> create(const std::string& path);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The first failure is kept and reported by finish() or commit().
  void write(std::string_view block) override;
  void write(std::span<const std::uint8_t> bytes);

  // Ends the writing: the replaced file's attributes set and the data on its way to disk; the
  // file stays open.
  ToolResult<void> end_writing();
  // Ends the writing, if not yet done, and makes the file durable: the data on disk, the file
  // closed. The target is not changed yet.
  ToolResult<void> finish();
  // finish() for several files with one sync of them all, which is far quicker than a sync of
  // each (see file_sync.hpp). Each file stays open until then: at most sync_group_limit() files
  // at once.
  static ToolResult<void> finish_all(std::span<OutputFile* const> files);
  // Renames the finished temporary file into place; nothing to do for an output written
  // directly. The rename is durable once the target's directory is synced.
  ToolResult<void> replace_target();
  // The directory a replaced target lies in; empty for an output written directly.
  std::string target_directory() const;
  // finish(), replace_target() and a sync of the directory: one output on its own.
  ToolResult<void> commit();

 private:
  OutputFile(std::string path, dova::package::ReplacedFile file);
  ToolError failure() const;
  // Closes the file and reports the first failure.
  ToolResult<void> close_file();

  std::string path_;  // as given, or "standard output", for messages
  // Empty only while being destroyed: the temporary file goes before its registration.
  std::optional<dova::package::ReplacedFile> file_;
  int pending_ = -1;  // the temporary file's registration for removal on a signal
  std::optional<dova::package::PackageError> failure_;
  bool ended_ = false;     // no more writes; attributes set
  bool finished_ = false;  // closed, the data on disk
};

// Flushes what was printed on standard output: an error naming it when any of it was lost (a full
// device, a closed pipe). For a view printed in an OutputSet's `before_renames`, so that its
// failure replaces no file, and for the end of every command. `seen_error` is the errno of a
// failed write already caught (a print that threw), which names the failure better than the
// flush's own.
ToolResult<void> flush_standard_output(int seen_error = 0);

// A write to standard output that failed with `code` (an errno; 0 when none was set), worded as a
// failed write to any output file is.
ToolError standard_output_error(int code);

// The outputs of one command, written together: every temporary file first, then every rename,
// so that on any failure before the renames none of the targets changes. Outputs written
// directly (standard output, devices, pipes) come between the two: a failure in the temporary
// files leaves them untouched, and a failure in them renames nothing. Each output is produced only
// when its turn comes and streamed through a buffer, so no output needs to be whole in memory.
class OutputSet {
 public:
  using Writer = std::function<void(TextOutput&)>;

  // Written as `write` produces it.
  void add(std::string path, Writer write);
  // The bytes are not copied: they must stay alive until commit() returns.
  void add(std::string path, std::span<const std::uint8_t> bytes);
  // The text is kept here.
  void add(std::string path, std::string text);
  // The outputs' paths, in the order added.
  std::vector<std::string> paths() const;
  // `before_renames`, when given, runs once every replaced file is written and durable, before
  // the outputs written directly and the first rename: a writer that found a fault says so
  // there, and every target stays as it was.
  ToolResult<void> commit(const std::function<ToolResult<void>()>& before_renames = {});

 private:
  struct Output {
    std::string path;
    Writer write;
  };
  std::vector<Output> outputs_;
};

// A directory for a command's outputs, made with any missing parents. Those it made are removed
// again (when empty) unless keep() is called, and on a signal meanwhile (pending_files.hpp): a
// command that fails leaves no empty directories behind.
class OutputDirectory {
 public:
  static ToolResult<OutputDirectory> create(const std::string& path);
  OutputDirectory(OutputDirectory&& other) noexcept;
  OutputDirectory& operator=(OutputDirectory&&) = delete;
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;
  ~OutputDirectory();
  // The command succeeded: the directories stay.
  void keep();

 private:
  OutputDirectory() = default;
  struct Made {
    std::string path;
    int pending;
  };
  std::vector<Made> made_;  // outermost first
};

// One output on its own.
ToolResult<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes);
ToolResult<void> write_text_file(const std::string& path, std::string_view text);
// Writes a file as `fill` produces its text, through a buffer: the text is never whole in memory.
ToolResult<void> write_text_file(const std::string& path,
                                 const std::function<void(TextOutput&)>& fill);

}  // namespace dovapkg
