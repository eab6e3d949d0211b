// Files written whole or not at all: a temporary file beside the target, renamed over it.

#include "dova/package/replaced_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

namespace dova::package {
namespace {

namespace fs = std::filesystem;

// As many symbolic links as the system follows in one path name.
constexpr int MAX_LINK_HOPS = 40;

// The most one write call hands the kernel. A single large write into a new file has the page
// cache take large folios for it, and filling those took two to three times the processor time of
// the same bytes written in blocks of this size (measured on the project's virtual machines,
// 1,024 files of 616 KiB each).
constexpr std::size_t WRITE_BLOCK = std::size_t{128} << 10;

tl::unexpected<PackageError> failed(int code) {
  return tl::unexpected(PackageError::io(std::error_code(code, std::generic_category())));
}

// The permissions a newly created file gets: rw for all, less the process's umask. The umask is
// read from /proc, since setting it to read it back would race with other threads creating files.
mode_t new_file_mode() {
  mode_t mask = 0;
  bool found = false;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        found = true;
        break;
      }
    }
    std::fclose(status);
  }
  if (!found) {
    mask = ::umask(0);
    ::umask(mask);
  }
  return static_cast<mode_t>(0666 & ~mask);
}

// Whether `info` is of the file open as standard output, whatever the name it was found by
// (another spelling of /dev/stdout, a link to it, the redirected file's own name).
bool is_standard_output_file(const struct stat& info) {
  struct stat out {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == info.st_dev &&
         out.st_ino == info.st_ino;
}

// A device or a pipe cannot be replaced, only written to; nor can the file behind standard
// output, whose descriptor would be left on a file no longer there.
bool written_directly(const struct stat& info) {
  return (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) || is_standard_output_file(info);
}

// The system reads a name only up to a NUL: such a path names no file (prepare refuses it).
bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

bool is_written_directly(const std::string& path) {
  if (is_standard_output_name(path)) return true;
  struct stat info {};
  return !holds_nul(path) && ::stat(path.c_str(), &info) == 0 && written_directly(info);
}

bool names_standard_output(const std::string& path) {
  if (is_standard_output_name(path)) return true;
  struct stat info {};
  return !holds_nul(path) && ::stat(path.c_str(), &info) == 0 && is_standard_output_file(info);
}

bool is_standard_output_name(std::string_view path) {
  return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

ReplacedFile ReplacedFile::standard_output() {
  ReplacedFile file;
  file.target_ = "/dev/stdout";
  file.direct_ = true;
  file.owns_fd_ = false;
  file.fd_ = STDOUT_FILENO;
  return file;
}

Result<ReplacedFile> ReplacedFile::prepare(const std::string& path) {
  if (path.empty()) return failed(ENOENT);
  if (holds_nul(path)) return failed(EINVAL);
  if (is_standard_output_name(path)) return standard_output();
  ReplacedFile file;
  if (struct stat info{}; ::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return failed(EISDIR);
    if (is_standard_output_file(info)) return standard_output();
    if (written_directly(info)) {
      file.target_ = path;
      file.direct_ = true;
      return file;
    }
  }
  if (fs::path(path).filename().empty()) return failed(EISDIR);
  // Through a symbolic link the file it names is replaced, or made when it does not exist yet;
  // the links stay. The chain is followed link by link, since a path search stops at a link to a
  // missing file and would replace the link itself.
  fs::path target(path);
  std::error_code code;
  for (int hops = 0; fs::is_symlink(target, code); ++hops) {
    if (hops == MAX_LINK_HOPS) return failed(ELOOP);
    const fs::path next = fs::read_symlink(target, code);
    if (code) return failed(code.value());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  if (target != fs::path(path)) {
    target = fs::weakly_canonical(target, code);
    if (code) return failed(code.value());
  }
  // Refused, as writing in place would be, when the user may not write the target.
  if (struct stat info{}; ::stat(target.c_str(), &info) == 0) {
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return failed(errno);
    file.replaced_ = Attributes{info.st_mode, info.st_uid, info.st_gid};
  }
  // A name longer than the directory holds would fail only at the rename, after all the writing.
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const long longest = ::pathconf(parent.c_str(), _PC_NAME_MAX);
  if (longest > 0 && target.filename().string().size() > static_cast<std::size_t>(longest)) {
    return failed(ENAMETOOLONG);
  }
  file.target_ = target.string();
  return file;
}

Result<void> ReplacedFile::open() {
  // An object whose file was moved to another has no target left.
  if (target_.empty()) return failed(EBADF);
  // Standard output is open already.
  if (!owns_fd_) {
    fd_ = STDOUT_FILENO;
    return {};
  }
  // A second open would drop the first file's handle and leave its temporary file behind, or,
  // after a commit, start the file over.
  if (opened_) return failed(EBUSY);
  if (direct_) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return failed(errno);
    opened_ = true;
    return {};
  }
  // The temporary file sits in the target's directory so that the rename cannot cross file
  // systems and the target changes in one step. Its name is the target's with a dot before and
  // ".XXXXXX" after, cut to fit the longest name the directory holds, and never inside a UTF-8
  // character: a file system that holds names to UTF-8 would refuse it.
  constexpr std::size_t ADDED = 8;
  const long longest = ::pathconf(directory().c_str(), _PC_NAME_MAX);
  const std::size_t room = longest > static_cast<long>(ADDED)
                               ? static_cast<std::size_t>(longest) - ADDED
                               : std::size_t{NAME_MAX} - ADDED;
  std::string name = fs::path(target_).filename().string();
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  std::string temporary = (fs::path(directory()) / ("." + name + ".XXXXXX")).string();
  fd_ = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd_ < 0) return failed(errno);
  temporary_ = std::move(temporary);
  opened_ = true;
  return {};
}

Result<ReplacedFile> ReplacedFile::create(const std::string& path) {
  auto file = prepare(path);
  if (!file) return file;
  if (auto opened = file->open(); !opened) return tl::unexpected(std::move(opened.error()));
  return file;
}

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : target_(std::exchange(other.target_, {})),
      temporary_(std::exchange(other.temporary_, {})),
      replaced_(other.replaced_),
      fd_(std::exchange(other.fd_, -1)),
      direct_(other.direct_),
      owns_fd_(other.owns_fd_),
      opened_(std::exchange(other.opened_, false)) {}

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& other) noexcept {
  if (this != &other) {
    release();
    target_ = std::exchange(other.target_, {});
    temporary_ = std::exchange(other.temporary_, {});
    replaced_ = other.replaced_;
    fd_ = std::exchange(other.fd_, -1);
    direct_ = other.direct_;
    owns_fd_ = other.owns_fd_;
    opened_ = std::exchange(other.opened_, false);
  }
  return *this;
}

ReplacedFile::~ReplacedFile() { release(); }

void ReplacedFile::release() noexcept {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::string ReplacedFile::directory() const {
  if (direct_) return {};
  const fs::path parent = fs::path(target_).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

Result<void> ReplacedFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return failed(EBADF);
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), std::min(bytes.size(), WRITE_BLOCK));
    if (put < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

Result<void> ReplacedFile::set_attributes() {
  if (direct_) return {};
  if (fd_ < 0) return failed(EBADF);
  // Ownership is kept where the user may set it and otherwise left as created.
  if (!replaced_) {
    if (::fchmod(fd_, new_file_mode()) != 0) return failed(errno);
    return {};
  }
  if (::fchown(fd_, replaced_->owner, replaced_->group) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), replaced_->group);
  }
  // The permission bits only: no set-id or sticky bit.
  if (::fchmod(fd_, replaced_->mode & 0777) != 0) return failed(errno);
  return {};
}

Result<void> ReplacedFile::sync() {
  if (direct_) return {};
  if (fd_ < 0) return failed(EBADF);
  if (::fsync(fd_) != 0) return failed(errno);
  return {};
}

Result<void> ReplacedFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (!owns_fd_ || fd < 0) return {};
  if (::close(fd) != 0) return failed(errno);
  return {};
}

Result<void> ReplacedFile::replace() {
  // Not yet written: a success here would leave the target as it was and say otherwise.
  if (owns_fd_ && !opened_) return failed(EBADF);
  if (temporary_.empty()) return {};
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return failed(errno);
  temporary_.clear();
  return {};
}

Result<void> ReplacedFile::commit() {
  auto done = set_attributes().and_then([this] { return sync(); });
  // Closed whatever came before, and a failure kept in front of the close's.
  auto closed = close();
  if (!done) return done;
  if (!closed) return closed;
  if (auto renamed = replace(); !renamed) return renamed;
  // The rename is durable once the directory is: until then a crash may bring back the old file
  // after the write was reported done.
  if (direct_) return {};
  return sync_directory(directory());
}

Result<void> sync_directory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  int error = 0;
  // A file system that cannot sync a directory says EINVAL.
  if (::fsync(fd) != 0 && errno != EINVAL) error = errno;
  ::close(fd);
  if (error != 0) return failed(error);
  return {};
}

}  // namespace dova::package
