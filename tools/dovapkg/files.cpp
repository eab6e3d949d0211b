#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace dovapkg {
namespace {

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
  // Closes now and reports the result: a delayed write error can show up here.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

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

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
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

}  // namespace

ToolResult<std::vector<std::uint8_t>> read_file(const std::string& path) { return read_all(path); }

ToolResult<std::ifstream> open_input_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return tl::unexpected(system_error(path, errno));
  if (S_ISDIR(info.st_mode)) return tl::unexpected(system_error(path, EISDIR));
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return tl::unexpected(system_error(path, errno != 0 ? errno : EIO));
  return in;
}

ToolResult<std::string> read_text_file(const std::string& path) {
  return read_all(path).map([](const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  });
}

ToolResult<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return tl::unexpected(system_error(path, EISDIR));
    // A device or a pipe (such as /dev/stdout) cannot be replaced, only written to.
    if (!S_ISREG(info.st_mode)) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return tl::unexpected(system_error(path, errno));
      return std::unique_ptr<OutputFile>(new OutputFile(path, path, std::string(), fd));
    }
  }
  if (std::filesystem::path(path).filename().empty()) {
    return tl::unexpected(system_error(path, EISDIR));
  }
  // Through a symbolic link the file it names is replaced; the link stays.
  std::filesystem::path target(path);
  if (struct stat link{}; ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code code;
    target = std::filesystem::weakly_canonical(target, code);
    if (code) return tl::unexpected(system_error(path, code.value()));
  }
  // The temporary file sits in the target's directory so that the rename cannot cross file
  // systems and the target changes in one step.
  const std::filesystem::path directory =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string temporary =
      (directory / fmt::format(".{}.XXXXXX", target.filename().string())).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return tl::unexpected(system_error(path, errno));
  return std::unique_ptr<OutputFile>(new OutputFile(path, target.string(), temporary, fd));
}

OutputFile::OutputFile(std::string path, std::string target, std::string temporary, int fd)
    : path_(std::move(path)),
      target_(std::move(target)),
      temporary_(std::move(temporary)),
      fd_(fd) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::write(std::string_view block) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (failure_ == 0 && fd_ >= 0 && !write_all(fd_, bytes)) failure_ = errno;
}

ToolResult<void> OutputFile::commit() {
  if (fd_ < 0) return tl::unexpected(system_error(path_, EBADF));
  if (failure_ == 0 && !temporary_.empty() &&
      (::fchmod(fd_, new_file_mode()) != 0 || ::fsync(fd_) != 0)) {
    failure_ = errno;
  }
  // Closing reports the result: a delayed write error can show up here.
  if (::close(fd_) != 0 && failure_ == 0) failure_ = errno;
  fd_ = -1;
  if (failure_ == 0 && !temporary_.empty()) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      failure_ = errno;
    } else {
      temporary_.clear();
    }
  }
  if (failure_ != 0) return tl::unexpected(system_error(path_, failure_));
  return {};
}

ToolResult<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  auto file = OutputFile::create(path);
  if (!file) return tl::unexpected(file.error());
  (*file)->write(bytes);
  return (*file)->commit();
}

ToolResult<void> write_text_file(const std::string& path,
                                 const std::function<void(TextOutput&)>& fill) {
  auto file = OutputFile::create(path);
  if (!file) return tl::unexpected(file.error());
  {
    TextOutput out(**file);
    fill(out);
  }
  return (*file)->commit();
}

ToolResult<void> write_text_file(const std::string& path, std::string_view text) {
  return write_file(path,
                    std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace dovapkg
