#include "files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <streambuf>
#include <system_error>
#include <utility>

#include "file_sync.hpp"
#include "pending_files.hpp"
#include "table.hpp"

namespace dovapkg {
namespace {

using dova::package::PackageError;
using dova::package::ReplacedFile;

ToolError system_error(const std::string& path, int code) {
  return file_error(path, PackageError::io(std::error_code(code, std::generic_category())));
}

// Whether an output is written directly rather than replaced: standard output, a device or a
// pipe.
bool written_directly(const std::string& path) {
  return path == STANDARD_OUTPUT || dova::package::is_written_directly(path);
}

// Makes renames into the directories durable, each directory synced once.
ToolResult<void> sync_directories(std::vector<std::string> directories) {
  std::sort(directories.begin(), directories.end());
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  for (const std::string& directory : directories) {
    if (directory.empty()) continue;
    if (auto synced = dova::package::sync_directory(directory); !synced) {
      return tl::unexpected(file_error(directory, synced.error()));
    }
  }
  return {};
}

}  // namespace

bool is_standard_output(std::string_view path) {
  return path == STANDARD_OUTPUT || dova::package::is_standard_output_name(path);
}

std::string shown_output(std::string_view path) {
  return path == STANDARD_OUTPUT ? std::string("standard output") : terminal_text(path);
}

ToolResult<InputBytes> read_file(const std::string& path, dova::package::StreamExtent extent) {
  auto file = dova::package::MappedFile::open(path, extent);
  if (!file) return tl::unexpected(file_error(path, file.error()));
  MappingGuard guard =
      file->mapped() ? MappingGuard(terminal_text(path), file->bytes()) : MappingGuard();
  return InputBytes{std::move(*file), std::move(guard)};
}

// Reads the file in blocks as the stream asks for them, keeping the first error.
class InputFile::Buffer final : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd), block_(BLOCK) {}
  ~Buffer() override { ::close(fd_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  int error() const { return error_; }
  int fd() const { return fd_; }
  void report_to(Progress& progress) { progress_ = &progress; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (error_ != 0) return traits_type::eof();
    for (;;) {
      const ssize_t got = ::read(fd_, block_.data(), block_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error_ = errno;
      if (got <= 0) return traits_type::eof();
      if (progress_ != nullptr) progress_->advance(static_cast<std::uint64_t>(got));
      setg(block_.data(), block_.data(), block_.data() + got);
      return traits_type::to_int_type(*gptr());
    }
  }

 private:
  static constexpr std::size_t BLOCK = std::size_t{1} << 20;
  int fd_;
  int error_ = 0;
  std::vector<char> block_;
  Progress* progress_ = nullptr;
};

ToolResult<std::unique_ptr<InputFile>> InputFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(system_error(path, errno));
  return std::unique_ptr<InputFile>(new InputFile(path, fd));
}

InputFile::InputFile(std::string path, int fd)
    : path_(std::move(path)), buffer_(std::make_unique<Buffer>(fd)), stream_(buffer_.get()) {}

InputFile::~InputFile() = default;

std::uint64_t InputFile::size() const {
  struct stat info {};
  if (::fstat(buffer_->fd(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

void InputFile::report_to(Progress& progress) { buffer_->report_to(progress); }

ToolResult<void> InputFile::status() const {
  if (buffer_->error() != 0) return tl::unexpected(system_error(path_, buffer_->error()));
  return {};
}

ToolResult<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  if (is_standard_output(path)) {
    // Whatever stdio holds goes first, so that the output keeps its place.
    std::fflush(stdout);
    return std::unique_ptr<OutputFile>(
        new OutputFile("standard output", ReplacedFile::standard_output()));
  }
  auto file = ReplacedFile::prepare(path);
  if (!file) return tl::unexpected(file_error(path, file.error()));
  // Standard output by another name: whatever stdio holds goes first here too.
  if (file->writes_standard_output()) std::fflush(stdout);
  int pending = -1;
  if (file->direct()) {
    // Signals stay deliverable: opening a pipe waits for its reader.
    if (auto opened = file->open(); !opened) {
      return tl::unexpected(file_error(path, opened.error()));
    }
  } else {
    // No signal may come between the temporary file's creation and its registration.
    const SignalsHeld held;
    if (auto opened = file->open(); !opened) {
      return tl::unexpected(file_error(path, opened.error()));
    }
    pending = register_pending(file->temporary());
  }
  std::unique_ptr<OutputFile> output(new OutputFile(path, std::move(*file)));
  output->pending_ = pending;
  return output;
}

OutputFile::OutputFile(std::string path, ReplacedFile file)
    : path_(std::move(path)), file_(std::move(file)) {}

OutputFile::~OutputFile() {
  const bool registered = !file_->temporary().empty();
  file_.reset();
  if (registered) release_pending(pending_);
}

ToolError OutputFile::failure() const { return file_error(path_, *failure_); }

void OutputFile::write(std::string_view block) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (failure_ || ended_) return;
  if (auto written = file_->write(bytes); !written) failure_ = std::move(written.error());
}

ToolResult<void> OutputFile::end_writing() {
  if (!ended_) {
    ended_ = true;
    if (!failure_ && !file_->direct()) {
      if (auto set = file_->set_attributes(); !set) {
        failure_ = std::move(set.error());
      } else {
        start_writeback(file_->fd());
      }
    }
  }
  if (failure_) return tl::unexpected(failure());
  return {};
}

ToolResult<void> OutputFile::close_file() {
  if (!finished_) {
    finished_ = true;
    // Closing reports the result: a delayed write error can show up here.
    if (auto closed = file_->close(); !closed && !failure_) failure_ = std::move(closed.error());
  }
  if (failure_) return tl::unexpected(failure());
  return {};
}

ToolResult<void> OutputFile::finish() {
  OutputFile* const self = this;
  return finish_all(std::span(&self, 1));
}

ToolResult<void> OutputFile::finish_all(std::span<OutputFile* const> files) {
  std::vector<int> fds;
  std::vector<OutputFile*> synced;
  for (OutputFile* file : files) {
    if (file->finished_) continue;
    if (auto ended = file->end_writing(); !ended) {
      // Closed with the error kept; the files not yet synced are closed when dropped.
      return file->close_file();
    }
    // Outputs written directly (devices, pipes, standard output) are not synced.
    if (file->file_->direct()) continue;
    fds.push_back(file->file_->fd());
    synced.push_back(file);
  }
  if (auto failed = sync_files(fds)) {
    synced[failed->index]->failure_ =
        PackageError::io(std::error_code(failed->error, std::generic_category()));
  }
  for (OutputFile* file : files) {
    if (auto closed = file->close_file(); !closed) return closed;
  }
  return {};
}

ToolResult<void> OutputFile::replace_target() {
  if (auto finished = finish(); !finished) return finished;
  if (file_->temporary().empty()) return {};
  if (auto renamed = file_->replace(); !renamed) {
    failure_ = std::move(renamed.error());
    return tl::unexpected(failure());
  }
  release_pending(pending_);
  return {};
}

std::string OutputFile::target_directory() const { return file_->directory(); }

ToolResult<void> OutputFile::commit() {
  if (auto finished = finish(); !finished) return finished;
  {
    const SignalsHeld held;
    if (auto renamed = replace_target(); !renamed) return renamed;
  }
  return sync_directories({target_directory()});
}

void OutputSet::add(std::string path, Writer write) {
  outputs_.push_back({std::move(path), std::move(write)});
}

void OutputSet::add(std::string path, std::span<const std::uint8_t> bytes) {
  add(std::move(path), [bytes](TextOutput& out) {
    out.put(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
}

void OutputSet::add(std::string path, std::string text) {
  add(std::move(path), [text = std::move(text)](TextOutput& out) { out.put(text); });
}

std::vector<std::string> OutputSet::paths() const {
  std::vector<std::string> paths;
  paths.reserve(outputs_.size());
  for (const Output& output : outputs_) paths.push_back(output.path);
  return paths;
}

ToolResult<void> OutputSet::commit(const std::function<ToolResult<void>()>& before_renames) {
  const auto produce = [](OutputFile& file, const Writer& write) {
    TextOutput out(file);
    write(out);
  };
  // Dropped on a failure, the files not yet renamed take their temporary files with them.
  std::vector<std::unique_ptr<OutputFile>> staged;
  // Written but not yet durable; synced together (file_sync.hpp), in groups that stay within
  // the limit on open files.
  std::vector<OutputFile*> unsynced;
  const std::size_t group_limit = sync_group_limit();
  const auto finish_group = [&unsynced] {
    auto finished = OutputFile::finish_all(unsynced);
    unsynced.clear();
    return finished;
  };
  std::vector<const Output*> direct;
  for (const Output& output : outputs_) {
    if (written_directly(output.path)) {
      direct.push_back(&output);
      continue;
    }
    auto file = OutputFile::create(output.path);
    if (!file) return tl::unexpected(file.error());
    produce(**file, output.write);
    if (auto ended = (*file)->end_writing(); !ended) return ended;
    unsynced.push_back(file->get());
    staged.push_back(std::move(*file));
    if (unsynced.size() == group_limit) {
      if (auto finished = finish_group(); !finished) return finished;
    }
  }
  if (auto finished = finish_group(); !finished) return finished;
  if (before_renames) {
    if (auto ready = before_renames(); !ready) return ready;
  }
  // What is written directly cannot be taken back: it goes once every file is ready, and a failure
  // there (a closed pipe, a full device) still leaves every target as it was.
  for (const Output* output : direct) {
    auto file = OutputFile::create(output->path);
    if (!file) return tl::unexpected(file.error());
    produce(**file, output->write);
    if (auto written = (*file)->commit(); !written) return written;
  }
  std::vector<std::string> directories;
  {
    const SignalsHeld held;
    for (const auto& file : staged) {
      if (auto renamed = file->replace_target(); !renamed) return renamed;
      directories.push_back(file->target_directory());
    }
  }
  return sync_directories(std::move(directories));
}

ToolError standard_output_error(int code) {
  const std::error_code error = code != 0 ? std::error_code(code, std::generic_category())
                                          : std::make_error_code(std::errc::io_error);
  return file_error("standard output", PackageError::io(error));
}

ToolResult<void> flush_standard_output(int seen_error) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return {};
  // errno is from the write that failed: nothing since has failed.
  return tl::unexpected(standard_output_error(seen_error != 0 ? seen_error : errno));
}

ToolResult<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  OutputSet outputs;
  outputs.add(path, bytes);
  return outputs.commit();
}

ToolResult<void> write_text_file(const std::string& path, std::string_view text) {
  OutputSet outputs;
  outputs.add(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return outputs.commit();
}

ToolResult<void> write_text_file(const std::string& path,
                                 const std::function<void(TextOutput&)>& fill) {
  OutputSet outputs;
  outputs.add(path, fill);
  return outputs.commit();
}

ToolResult<OutputDirectory> OutputDirectory::create(const std::string& path) {
  namespace fs = std::filesystem;
  OutputDirectory directory;
  // The missing directories, innermost first. The path is taken as given, not normalised: ".."
  // after a link leads where the system says, not to the link's own parent.
  std::vector<fs::path> missing;
  fs::path at(path);
  if (!at.has_filename()) at = at.parent_path();
  std::error_code code;
  while (!at.empty() && fs::symlink_status(at, code).type() == fs::file_type::not_found) {
    missing.push_back(at);
    at = at.parent_path();
  }
  for (auto next = missing.rbegin(); next != missing.rend(); ++next) {
    // A signal between the two would leave the directory unregistered.
    const SignalsHeld held;
    if (::mkdir(next->c_str(), 0777) != 0) {
      // "d/." or "d/..", or one made by someone else meanwhile.
      if (errno == EEXIST) continue;
      return tl::unexpected(file_error(
          path, dova::package::PackageError::io(std::error_code(errno, std::generic_category()))));
    }
    directory.made_.push_back({next->string(), register_pending(next->string())});
  }
  if (!fs::is_directory(path, code)) {
    if (!code) code = std::make_error_code(std::errc::not_a_directory);
    return tl::unexpected(file_error(path, dova::package::PackageError::io(code)));
  }
  return directory;
}

OutputDirectory::OutputDirectory(OutputDirectory&& other) noexcept
    : made_(std::exchange(other.made_, {})) {}

OutputDirectory::~OutputDirectory() {
  // Innermost first; a directory that holds anything stays.
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    ::rmdir(made->path.c_str());
    release_pending(made->pending);
  }
}

void OutputDirectory::keep() {
  for (const Made& made : made_) release_pending(made.pending);
  made_.clear();
}

}  // namespace dovapkg
