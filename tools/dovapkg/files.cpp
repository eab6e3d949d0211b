#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "pending_files.hpp"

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

ToolResult<void> write_in_place(const std::string& path, std::span<const std::uint8_t> bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0 || !write_all(fd.get(), bytes)) return tl::unexpected(system_error(path, errno));
  if (fd.close() != 0) return tl::unexpected(system_error(path, errno));
  return {};
}

ToolResult<void> write_standard_output(std::span<const std::uint8_t> bytes) {
  std::fflush(stdout);
  if (!write_all(STDOUT_FILENO, bytes)) {
    return tl::unexpected(system_error("standard output", errno));
  }
  return {};
}

// The permissions a newly created file would get: rw for all, less the process's umask.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// A regular file being written beside its target.
struct Staged {
  std::string path;       // the output as given, for messages
  std::string target;     // the file that the rename replaces
  std::string temporary;  // empty once renamed or removed
  int pending = -1;       // registration for removal on a signal
};

void discard(Staged& staged) {
  if (staged.temporary.empty()) return;
  ::unlink(staged.temporary.c_str());
  release_pending(staged.pending);
  staged.temporary.clear();
}

// Gives the new file the replaced file's owner, group and permission bits; a new file gets the
// usual permissions. Ownership is kept where the user may set it (root, or the group for a
// member of it) and otherwise left as created. Set-user-id, set-group-id and sticky bits are not
// carried over: new contents must not inherit a program's privileges.
bool take_over_attributes(int fd, const std::optional<struct stat>& replaced) {
  if (!replaced) return ::fchmod(fd, new_file_mode()) == 0;
  if (::fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid);
  }
  return ::fchmod(fd, replaced->st_mode & 0777) == 0;
}

// Writes the bytes to a new temporary file beside the target. Refuses, as writing in place
// would, a target that the user may not write.
ToolResult<Staged> stage(const std::string& path, std::span<const std::uint8_t> bytes) {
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
  std::optional<struct stat> replaced;
  if (struct stat info{}; ::stat(target.c_str(), &info) == 0) {
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return tl::unexpected(system_error(path, errno));
    }
    replaced = info;
  }
  // The temporary file sits in the target's directory so that the rename cannot cross file
  // systems and the target changes in one step.
  const std::filesystem::path directory =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  Staged staged{path, target.string(),
                (directory / fmt::format(".{}.XXXXXX", target.filename().string())).string()};
  // No signal may come between the file's creation and its registration.
  int created = -1;
  int create_error = 0;
  {
    const SignalsHeld held;
    created = ::mkostemp(staged.temporary.data(), O_CLOEXEC);
    create_error = errno;
    if (created >= 0) staged.pending = register_pending(staged.temporary);
  }
  Descriptor fd(created);
  if (fd.get() < 0) return tl::unexpected(system_error(path, create_error));

  int failure = 0;
  if (!write_all(fd.get(), bytes) || !take_over_attributes(fd.get(), replaced) ||
      ::fsync(fd.get()) != 0 || fd.close() != 0) {
    failure = errno;
  }
  if (failure != 0) {
    discard(staged);
    return tl::unexpected(system_error(path, failure));
  }
  return staged;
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

void OutputSet::add(std::string path, std::span<const std::uint8_t> bytes) {
  outputs_.push_back({std::move(path), bytes, {}});
}

void OutputSet::add(std::string path, std::string text) {
  outputs_.push_back({std::move(path), {}, std::move(text)});
}

std::span<const std::uint8_t> OutputSet::Output::contents() const {
  if (!text.empty()) return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  return bytes;
}

ToolResult<void> OutputSet::commit() {
  std::vector<Staged> staged;
  std::vector<const Output*> streamed;  // devices, pipes and standard output, written last
  const auto fail = [&](ToolError error) -> ToolResult<void> {
    for (Staged& s : staged) discard(s);
    return tl::unexpected(std::move(error));
  };
  for (const Output& output : outputs_) {
    if (is_standard_output(output.path)) {
      streamed.push_back(&output);
      continue;
    }
    if (struct stat info{}; ::stat(output.path.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) return fail(system_error(output.path, EISDIR));
      // A device or a pipe (such as /dev/stdout) cannot be replaced, only written to.
      if (!S_ISREG(info.st_mode)) {
        streamed.push_back(&output);
        continue;
      }
    }
    auto written = stage(output.path, output.contents());
    if (!written) return fail(written.error());
    staged.push_back(std::move(*written));
  }
  {
    const SignalsHeld held;
    for (Staged& s : staged) {
      if (::rename(s.temporary.c_str(), s.target.c_str()) != 0) {
        return fail(system_error(s.path, errno));
      }
      release_pending(s.pending);
      s.temporary.clear();
    }
  }
  for (const Output* output : streamed) {
    auto written = is_standard_output(output->path)
                       ? write_standard_output(output->contents())
                       : write_in_place(output->path, output->contents());
    if (!written) return written;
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

}  // namespace dovapkg
