#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <streambuf>
#include <system_error>

#include "file_sync.hpp"
#include "pending_files.hpp"

namespace dovapkg {
namespace {

// As many symbolic links as the system follows in one path name.
constexpr int MAX_LINK_HOPS = 40;

using dova::package::PackageError;

ToolError system_error(const std::string& path, int code) {
  return file_error(path, PackageError::io(std::error_code(code, std::generic_category())));
}

// Closes the descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

ToolResult<std::vector<std::uint8_t>> read_all(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return tl::unexpected(system_error(path, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return tl::unexpected(system_error(path, errno));
  if (S_ISDIR(info.st_mode)) return tl::unexpected(system_error(path, EISDIR));

  std::vector<std::uint8_t> bytes;
  if (S_ISREG(info.st_mode)) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(system_error(path, errno));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

// The most one write call hands the kernel. A single large write into a new file has the page
// cache take large folios for it, and filling those took two to three times the processor time of
// the same bytes written in blocks of this size (measured on the project's virtual machines,
// 1,024 files of 616 KiB each).
constexpr std::size_t WRITE_BLOCK = std::size_t{128} << 10;

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), std::min(bytes.size(), WRITE_BLOCK));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return true;
}

// The permissions a newly created file would get: rw for all, less the process's umask.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// Whether an output is written directly rather than replaced: standard output, and an existing
// file that is neither regular nor a directory (a device or a pipe such as /dev/stdout).
bool written_directly(const std::string& path) {
  if (is_standard_output(path)) return true;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// Makes renames into the directories durable, each directory synced once.
ToolResult<void> sync_directories(std::vector<std::string> directories) {
  std::sort(directories.begin(), directories.end());
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  for (const std::string& directory : directories) {
    if (directory.empty()) continue;
    if (const int error = sync_directory(directory); error != 0) {
      return tl::unexpected(system_error(directory, error));
    }
  }
  return {};
}

}  // namespace

bool is_standard_output(std::string_view path) {
  return path == STANDARD_OUTPUT || path == "/dev/stdout" || path == "/dev/fd/1" ||
         path == "/proc/self/fd/1";
}

ToolResult<std::vector<std::uint8_t>> read_file(const std::string& path) { return read_all(path); }

ToolResult<std::string> read_text_file(const std::string& path) {
  return read_all(path).map([](const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  });
}

// Reads the file in blocks as the stream asks for them, keeping the first error.
class InputFile::Buffer final : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd), block_(BLOCK) {}
  ~Buffer() override { ::close(fd_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  int error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (error_ != 0) return traits_type::eof();
    for (;;) {
      const ssize_t got = ::read(fd_, block_.data(), block_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error_ = errno;
      if (got <= 0) return traits_type::eof();
      setg(block_.data(), block_.data(), block_.data() + got);
      return traits_type::to_int_type(*gptr());
    }
  }

 private:
  static constexpr std::size_t BLOCK = std::size_t{1} << 20;
  int fd_;
  int error_ = 0;
  std::vector<char> block_;
};

ToolResult<std::unique_ptr<InputFile>> InputFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(system_error(path, errno));
  return std::unique_ptr<InputFile>(new InputFile(path, fd));
}

InputFile::InputFile(std::string path, int fd)
    : path_(std::move(path)), buffer_(std::make_unique<Buffer>(fd)), stream_(buffer_.get()) {}

InputFile::~InputFile() = default;

ToolResult<void> InputFile::status() const {
  if (buffer_->error() != 0) return tl::unexpected(system_error(path_, buffer_->error()));
  return {};
}

ToolResult<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  if (is_standard_output(path)) {
    // Whatever stdio holds goes first, so that the output keeps its place.
    std::fflush(stdout);
    return std::unique_ptr<OutputFile>(new OutputFile("standard output", STDOUT_FILENO, false));
  }
  if (struct stat info{}; ::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return tl::unexpected(system_error(path, EISDIR));
    // A device or a pipe cannot be replaced, only written to.
    if (!S_ISREG(info.st_mode)) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return tl::unexpected(system_error(path, errno));
      return std::unique_ptr<OutputFile>(new OutputFile(path, fd, true));
    }
  }
  if (std::filesystem::path(path).filename().empty()) {
    return tl::unexpected(system_error(path, EISDIR));
  }
  // Through a symbolic link the file it names is replaced, or made when it does not exist yet;
  // the links stay. The chain is followed link by link, since a path search stops at a link to a
  // missing file and would replace the link itself.
  std::filesystem::path target(path);
  std::error_code code;
  for (int hops = 0; std::filesystem::is_symlink(target, code); ++hops) {
    if (hops == MAX_LINK_HOPS) return tl::unexpected(system_error(path, ELOOP));
    const std::filesystem::path next = std::filesystem::read_symlink(target, code);
    if (code) return tl::unexpected(system_error(path, code.value()));
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  if (target != std::filesystem::path(path)) {
    target = std::filesystem::weakly_canonical(target, code);
    if (code) return tl::unexpected(system_error(path, code.value()));
  }
  // Refused, as writing in place would be, when the user may not write the target.
  std::optional<Replaced> replaced;
  if (struct stat info{}; ::stat(target.c_str(), &info) == 0) {
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return tl::unexpected(system_error(path, errno));
    }
    replaced = Replaced{info.st_mode, info.st_uid, info.st_gid};
  }
  // The temporary file sits in the target's directory so that the rename cannot cross file
  // systems and the target changes in one step.
  const std::filesystem::path directory =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string temporary =
      (directory / fmt::format(".{}.XXXXXX", target.filename().string())).string();
  // No signal may come between the file's creation and its registration.
  int fd = -1;
  int pending = -1;
  int create_error = 0;
  {
    const SignalsHeld held;
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    create_error = errno;
    if (fd >= 0) pending = register_pending(temporary);
  }
  if (fd < 0) return tl::unexpected(system_error(path, create_error));
  std::unique_ptr<OutputFile> file(new OutputFile(path, fd, true));
  file->target_ = target.string();
  file->temporary_ = std::move(temporary);
  file->pending_ = pending;
  file->replaced_ = replaced;
  return file;
}

OutputFile::OutputFile(std::string path, int fd, bool owns_fd)
    : path_(std::move(path)), fd_(fd), owns_fd_(owns_fd) {}

OutputFile::~OutputFile() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    release_pending(pending_);
  }
}

void OutputFile::write(std::string_view block) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (failure_ == 0 && !ended_ && !write_all(fd_, bytes)) failure_ = errno;
}

ToolResult<void> OutputFile::end_writing() {
  if (!ended_) {
    ended_ = true;
    if (failure_ == 0 && !temporary_.empty()) set_attributes_and_start_writeback();
  }
  if (failure_ != 0) return tl::unexpected(system_error(path_, failure_));
  return {};
}

void OutputFile::set_attributes_and_start_writeback() {
  // The new file gets the replaced file's owner, group and permission bits, or else the usual
  // permissions. Ownership is kept where the user may set it (root, or the group for a member of
  // it) and otherwise left as created. Set-user-id, set-group-id and sticky bits are not carried
  // over: new contents must not inherit a program's privileges.
  bool attributes = false;
  if (!replaced_) {
    attributes = ::fchmod(fd_, new_file_mode()) == 0;
  } else {
    if (::fchown(fd_, replaced_->owner, replaced_->group) != 0) {
      [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), replaced_->group);
    }
    attributes = ::fchmod(fd_, replaced_->mode & 0777) == 0;
  }
  if (!attributes) {
    failure_ = errno;
    return;
  }
  start_writeback(fd_);
}

ToolResult<void> OutputFile::close_file() {
  if (!finished_) {
    finished_ = true;
    // Closing reports the result: a delayed write error can show up here.
    if (owns_fd_) {
      if (::close(fd_) != 0 && failure_ == 0) failure_ = errno;
      fd_ = -1;
    }
  }
  if (failure_ != 0) return tl::unexpected(system_error(path_, failure_));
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
    if (file->temporary_.empty()) continue;
    fds.push_back(file->fd_);
    synced.push_back(file);
  }
  if (auto failed = sync_files(fds)) synced[failed->index]->failure_ = failed->error;
  for (OutputFile* file : files) {
    if (auto closed = file->close_file(); !closed) return closed;
  }
  return {};
}

ToolResult<void> OutputFile::replace_target() {
  if (auto finished = finish(); !finished) return finished;
  if (temporary_.empty()) return {};
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    failure_ = errno;
    return tl::unexpected(system_error(path_, failure_));
  }
  release_pending(pending_);
  temporary_.clear();
  return {};
}

std::string OutputFile::target_directory() const {
  if (target_.empty()) return {};
  const std::filesystem::path directory = std::filesystem::path(target_).parent_path();
  return directory.empty() ? std::string(".") : directory.string();
}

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

ToolResult<void> OutputSet::commit() {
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
  std::vector<std::string> directories;
  {
    const SignalsHeld held;
    for (const auto& file : staged) {
      if (auto renamed = file->replace_target(); !renamed) return renamed;
      directories.push_back(file->target_directory());
    }
  }
  if (auto synced = sync_directories(std::move(directories)); !synced) return synced;
  for (const Output* output : direct) {
    auto file = OutputFile::create(output->path);
    if (!file) return tl::unexpected(file.error());
    produce(**file, output->write);
    if (auto written = (*file)->commit(); !written) return written;
  }
  return {};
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

}  // namespace dovapkg
