// Files as read-only bytes: a mapping for regular files, a read as far as needed otherwise.

#include "dova/package/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include "framing.hpp"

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

// What a stream gave: a buffer from malloc (aligned for any scalar), how many bytes were read in
// all (kept or not) and whether the stream ended.
struct StreamBytes {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t length = 0;
  bool whole = true;
};

// Reads up to `wanted` bytes at `into`, fewer only at end of file.
Result<std::size_t> read_up_to(int fd, std::uint8_t* into, std::size_t wanted) {
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::read(fd, into + got, wanted - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Reads as far as `extent` says, or to end of file. The buffer doubles as bytes arrive, never past
// what the extent needs, so a stream that promises much and delivers little costs little. Once
// the extent is met, one more byte tells whether the stream had more.
Result<StreamBytes> read_stream(int fd, const StreamExtent& extent) {
  StreamBytes out;
  std::size_t capacity = 0;
  auto fail = [&](PackageError error) -> Result<StreamBytes> {
    std::free(out.data);
    return tl::unexpected(std::move(error));
  };
  for (;;) {
    const std::uint64_t needed = extent.needed({out.data, out.size});
    if (out.size >= needed) break;
    if (out.size == capacity) {
      const std::size_t limit = static_cast<std::size_t>(
          std::min<std::uint64_t>(needed, std::numeric_limits<std::size_t>::max()));
      const std::size_t larger = std::min(std::max(capacity * 2, std::size_t{1} << 16), limit);
      auto* grown = static_cast<std::uint8_t*>(std::realloc(out.data, larger));
      if (grown == nullptr) return fail(os_error(ENOMEM));
      out.data = grown;
      capacity = larger;
    }
    // Up to what the extent needs: a read that fills the buffer may find the extent has grown.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity - out.size, needed - out.size));
    auto got = read_up_to(fd, out.data + out.size, wanted);
    if (!got) return fail(std::move(got.error()));
    out.size += *got;
    out.length = out.size;
    if (*got < wanted) return out;  // end of file
  }
  // Read on without keeping, as far as the extent counts.
  const std::uint64_t total = extent.total(out.size);
  std::uint8_t skipped[1 << 14];
  while (out.length < total) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof skipped, total - out.length));
    auto got = read_up_to(fd, skipped, wanted);
    if (!got) return fail(std::move(got.error()));
    out.length += *got;
    if (*got < wanted) return out;  // end of file
  }
  std::uint8_t next = 0;
  auto more = read_up_to(fd, &next, 1);
  if (!more) return fail(std::move(more.error()));
  out.whole = *more == 0;
  return out;
}

}  // namespace

std::uint64_t StreamExtent::needed(std::span<const std::uint8_t> start) const {
  return kind_ == Kind::FramedMessage ? framed_bytes_needed(start) : keep_;
}

Result<MappedFile> MappedFile::open(const std::string& path, StreamExtent extent) {
  // The system would read the name only up to a NUL: another file than the one named.
  if (path.find('\0') != std::string::npos) return tl::unexpected(os_error(EINVAL));
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return tl::unexpected(os_error(errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return tl::unexpected(os_error(errno));
  if (S_ISDIR(status.st_mode)) return tl::unexpected(os_error(EISDIR));

  MappedFile file;
  // A regular file that gives no size (/proc, /sys) may be endless, as a stream may: it is read
  // as one, and so is an empty file, to the same end.
  if (S_ISREG(status.st_mode) && status.st_size > 0) {
    const auto size = static_cast<std::size_t>(status.st_size);
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (address != MAP_FAILED) {
      file.data_ = static_cast<const std::uint8_t*>(address);
      file.size_ = size;
      file.length_ = size;
      file.mapped_ = true;
      return file;
    }
    // Some file systems cannot map; read the file instead, whole, as if mapped.
    extent = StreamExtent::all();
  } else if (extent.refusal()) {
    // An empty file is no stream that would have to be held: it reads as nothing.
    std::uint8_t probe = 0;
    auto got = S_ISREG(status.st_mode) ? read_up_to(fd.get(), &probe, 1) : Result<std::size_t>(1);
    if (!got) return tl::unexpected(std::move(got.error()));
    if (*got != 0) return tl::unexpected(*extent.refusal());
    return file;
  }
  auto read = read_stream(fd.get(), extent);
  if (!read) return tl::unexpected(std::move(read.error()));
  file.data_ = read->data;
  file.size_ = read->size;
  file.length_ = read->length;
  file.whole_ = read->whole;
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      length_(std::exchange(other.length_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      whole_(std::exchange(other.whole_, true)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    length_ = std::exchange(other.length_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    whole_ = std::exchange(other.whole_, true);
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
  length_ = 0;
}

}  // namespace dova::package
