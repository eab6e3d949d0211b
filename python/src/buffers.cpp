#include "buffers.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <pybind11/numpy.h>

#include "errors.hpp"

namespace dova::python {

namespace dp = dova::package;

py::object bytes_to_python(std::vector<std::uint8_t>&& bytes) {
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  return py::array_t<std::uint8_t>({owned->size()}, {std::size_t{1}}, owned->data(), owner);
}

std::vector<std::uint8_t> bytes_from_python(py::handle value, const std::string& where) {
  if (PyUnicode_Check(value.ptr())) {
    throw py::type_error(where + ": expected bytes or a buffer, got str");
  }
  if (PyObject_CheckBuffer(value.ptr())) {
    Py_buffer view;
    if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_SIMPLE) == 0) {
      const auto* begin = static_cast<const std::uint8_t*>(view.buf);
      std::vector<std::uint8_t> out(begin, begin + view.len);
      PyBuffer_Release(&view);
      return out;
    }
    PyErr_Clear();  // not contiguous: let bytes() gather it
  }
  PyObject* gathered = PyBytes_FromObject(value.ptr());
  if (gathered == nullptr) {
    PyErr_Clear();
    throw py::type_error(where + ": expected bytes or a buffer, got " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
  py::bytes owned = py::reinterpret_steal<py::bytes>(gathered);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(gathered));
  return {begin, begin + PyBytes_GET_SIZE(gathered)};
}

std::vector<std::uint32_t> numbers_from_python(py::handle value, const std::string& where) {
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
      !py::isinstance<py::iterable>(value)) {
    throw py::type_error(where + ": expected a list of ints");
  }
  std::vector<std::uint32_t> out;
  std::size_t i = 0;
  for (py::handle item : py::reinterpret_borrow<py::iterable>(value)) {
    py::detail::make_caster<std::uint32_t> caster;
    if (!PyLong_Check(item.ptr()) || PyBool_Check(item.ptr()) || !caster.load(item, false)) {
      throw py::type_error(where + "[" + std::to_string(i) + "]: cannot take " +
                           std::string(py::repr(item)) + " (expected an int from 0 to 4294967295)");
    }
    out.push_back(static_cast<std::uint32_t>(caster));
    ++i;
  }
  return out;
}

bool is_path(py::handle source) {
  return PyUnicode_Check(source.ptr()) || py::hasattr(source, "__fspath__");
}

std::string fs_path(py::handle path) {
  py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  return std::string(encoded);
}

namespace {

[[noreturn]] void raise_io(int error, py::handle filename) {
  throw_package_error(dp::PackageError::io(std::error_code(error, std::generic_category())),
                      filename);
}

}  // namespace

ByteSource::ByteSource(py::handle source) {
  if (is_path(source)) {
    filename_ = py::reinterpret_borrow<py::object>(source);
    const std::string path = fs_path(source);
    int error = 0;
    {
      py::gil_scoped_release release;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat status {};
      if (fd < 0 || ::fstat(fd, &status) != 0) {
        error = errno;
      } else if (S_ISDIR(status.st_mode)) {
        error = EISDIR;
      } else if (status.st_size > 0) {
        mapping_size_ = static_cast<std::size_t>(status.st_size);
        mapping_ = ::mmap(nullptr, mapping_size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping_ == MAP_FAILED) {
          error = errno;
          mapping_ = nullptr;
        }
      }
      if (fd >= 0) ::close(fd);
    }
    if (error != 0) raise_io(error, filename_);
    if (mapping_ != nullptr) bytes_ = {static_cast<const std::uint8_t*>(mapping_), mapping_size_};
    return;
  }
  if (!PyObject_CheckBuffer(source.ptr())) {
    throw py::type_error("expected bytes, a buffer or a path, got " +
                         std::string(py::str(py::type::handle_of(source).attr("__name__"))));
  }
  if (PyObject_GetBuffer(source.ptr(), &buffer_, PyBUF_SIMPLE) != 0) {
    PyErr_Clear();
    throw py::type_error("the buffer is not contiguous; pass bytes(source)");
  }
  has_buffer_ = true;
  bytes_ = {static_cast<const std::uint8_t*>(buffer_.buf), static_cast<std::size_t>(buffer_.len)};
}

ByteSource::~ByteSource() {
  if (has_buffer_) PyBuffer_Release(&buffer_);
  if (mapping_ != nullptr) ::munmap(mapping_, mapping_size_);
}

namespace {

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

}  // namespace

dp::Result<void> write_file_atomically(const std::string& path,
                                       std::span<const std::uint8_t> bytes) {
  namespace fs = std::filesystem;
  const auto failed = [](int error) -> dp::Result<void> {
    return tl::unexpected(dp::PackageError::io(std::error_code(error, std::generic_category())));
  };
  if (path.empty()) return failed(ENOENT);
  if (struct stat info{}; ::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return failed(EISDIR);
    // A device or a pipe (such as /dev/null) cannot be replaced, only written to.
    if (!S_ISREG(info.st_mode)) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return failed(errno);
      int error = write_all(fd, bytes) ? 0 : errno;
      if (::close(fd) != 0 && error == 0) error = errno;
      return error == 0 ? dp::Result<void>{} : failed(error);
    }
  }
  if (fs::path(path).filename().empty()) return failed(EISDIR);
  // Through a symbolic link the file it names is replaced (or created, when the link dangles);
  // the link stays. Links are followed one at a time, as opening the path would follow them.
  fs::path target(path);
  for (int hops = 0;; ++hops) {
    struct stat link {};
    if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    if (hops == 40) return failed(ELOOP);
    std::error_code code;
    const fs::path next = fs::read_symlink(target, code);
    if (code) return failed(code.value());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  // Replacing a file behaves as writing it in place would: a file the user could not write is
  // refused, and the new file keeps the replaced one's permission bits (and its owner and group
  // where the user may set them). Set-id and sticky bits are not carried over.
  std::optional<struct stat> replaced;
  if (struct stat info{}; ::stat(target.c_str(), &info) == 0) {
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return failed(errno);
    replaced = info;
  }
  // The temporary file sits in the target's directory so that the rename cannot cross file
  // systems and the target changes in one step.
  const fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string temporary = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return failed(errno);
  int error = write_all(fd, bytes) ? 0 : errno;
  if (error == 0) {
    if (replaced) {
      if (::fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
        [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid);
      }
    }
    if (::fchmod(fd, replaced ? (replaced->st_mode & 0777) : new_file_mode()) != 0) error = errno;
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closing reports the result: a delayed write error can show up here.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return failed(error);
  }
  // The rename is durable once the directory is: until then a crash may bring back the old file
  // after the write was reported done. A file system that cannot sync a directory says EINVAL.
  const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) return failed(errno);
  if (::fsync(directory_fd) != 0 && errno != EINVAL) error = errno;
  ::close(directory_fd);
  return error == 0 ? dp::Result<void>{} : failed(error);
}

}  // namespace dova::python
