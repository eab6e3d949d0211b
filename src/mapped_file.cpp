// Whole files as read-only bytes: a mapping for regular files, a read otherwise.

#include "dova/package/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace dova::package {
namespace {

PackageError os_error(int code) {
  return PackageError::io(std::error_code(code, std::generic_category()));
}

// Closes the descriptor when the scope ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads until end of file into a buffer from malloc (aligned for any scalar), doubling it as
// bytes arrive.
Result<std::pair<std::uint8_t*, std::size_t>> read_all(int fd) {
  std::size_t capacity = std::size_t{1} << 16;
  std::size_t size = 0;
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(capacity));
  if (buffer == nullptr) return tl::unexpected(os_error(ENOMEM));
  for (;;) {
    if (size == capacity) {
      auto* larger = static_cast<std::uint8_t*>(std::realloc(buffer, capacity * 2));
      if (larger == nullptr) {
        std::free(buffer);
        return tl::unexpected(os_error(ENOMEM));
      }
      buffer = larger;
      capacity *= 2;
    }
    const ssize_t got = ::read(fd, buffer + size, capacity - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      std::free(buffer);
      return tl::unexpected(os_error(code));
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  return std::pair{buffer, size};
}

}  // namespace

Result<MappedFile> MappedFile::open(const std::string& path) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return tl::unexpected(os_error(errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return tl::unexpected(os_error(errno));
  if (S_ISDIR(status.st_mode)) return tl::unexpected(os_error(EISDIR));

  MappedFile file;
  if (S_ISREG(status.st_mode)) {
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size == 0) return file;
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (address != MAP_FAILED) {
      file.data_ = static_cast<const std::uint8_t*>(address);
      file.size_ = size;
      file.mapped_ = true;
      return file;
    }
    // Some file systems cannot map; read the file instead.
  }
  auto read = read_all(fd.get());
  if (!read) return tl::unexpected(std::move(read.error()));
  file.data_ = read->first;
  file.size_ = read->second;
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::drop_resident(std::size_t begin, std::size_t end) const noexcept {
  if (!mapped_) return;
  end = std::min(end, size_);
  if (begin >= end) return;
  // The mapping starts on a page boundary, so offsets round as addresses do. Only whole pages
  // go: a page that also holds bytes outside the range stays. The file's last page has nothing
  // after the file's end.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t first = (begin + page - 1) / page * page;
  const std::size_t last = end == size_ ? (end + page - 1) / page * page : end / page * page;
  if (first >= last) return;
  // A private mapping of a file never written through: the pages are dropped from the process,
  // not from the file, and come back from it when touched. The call cannot fail on a range of
  // the mapping, and the bytes stay correct whatever it does.
  ::madvise(const_cast<std::uint8_t*>(data_) + first, last - first, MADV_DONTNEED);
}

void MappedFile::release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_) {
    ::munmap(const_cast<std::uint8_t*>(data_), size_);
  } else {
    std::free(const_cast<std::uint8_t*>(data_));
  }
  data_ = nullptr;
  size_ = 0;
}

}  // namespace dova::package
