#pragma once

// A file's bytes, read-only, for as long as the object lives: memory-mapped when the file is a
// regular file with a size (read whole when it cannot be mapped), read into memory otherwise
// (pipes, terminals, character devices, the sizeless files of /proc) as far as a StreamExtent
// says. The bytes start at an address aligned to 8, so a PackageView uses them in place. Another
// process that truncates a mapped file makes a later read past its new end raise SIGBUS, as any
// mapping does: a program that must survive that handles the signal (the tool does).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "dova/package/error.hpp"

namespace dova::package {

// How much of a file that cannot be mapped is read. A regular file with a size is mapped whole
// whatever the extent: a mapping costs nothing until it is read.
class StreamExtent {
 public:
  // To the end, however long the stream runs.
  static StreamExtent all() { return StreamExtent(Kind::Bytes, NO_LIMIT); }
  // The first `bytes` bytes.
  static StreamExtent first(std::uint64_t bytes) { return StreamExtent(Kind::Bytes, bytes); }
  // The first `keep` bytes, after which the stream is read on without keeping anything, up to
  // `total` bytes in all (MappedFile::length()): whether it is as long as expected is known
  // without holding what is not needed.
  static StreamExtent first(std::uint64_t keep, std::uint64_t total) {
    return StreamExtent(Kind::Bytes, keep, std::max(keep, total));
  }
  // One framed message, as far as its segment table says (only the table when that is
  // malformed): a package or a profile report. An endless stream, such as /dev/zero, costs no
  // more than the message it starts with.
  static StreamExtent framed_message() { return StreamExtent(Kind::FramedMessage, NO_LIMIT); }
  // Nothing: opening a stream fails with `error` (a regular file with a size is still mapped).
  // For a reader that would have to hold more of a stream than it may.
  static StreamExtent refused(PackageError error) {
    StreamExtent extent(Kind::Bytes, 0);
    extent.refusal_ = std::move(error);
    return extent;
  }

  // The error of a refused extent.
  const std::optional<PackageError>& refusal() const { return refusal_; }

  // How many bytes to keep, given those kept so far.
  std::uint64_t needed(std::span<const std::uint8_t> start) const;
  // How many bytes to read in all, once `kept` are kept.
  std::uint64_t total(std::uint64_t kept) const { return std::max(kept, total_); }

 private:
  enum class Kind { Bytes, FramedMessage };
  static constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();
  StreamExtent(Kind kind, std::uint64_t keep, std::uint64_t total = 0)
      : kind_(kind), keep_(keep), total_(total) {}
  Kind kind_;
  std::uint64_t keep_;
  std::uint64_t total_;
  std::optional<PackageError> refusal_;
};

class MappedFile {
 public:
  // The file, or as much of a stream as `extent` says. Fails with Io carrying the operating
  // system's error; a path holding a NUL byte is Io(Invalid argument).
  static Result<MappedFile> open(const std::string& path,
                                 StreamExtent extent = StreamExtent::all());

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // True when the bytes are a mapping of the file rather than a copy read from it.
  bool mapped() const { return mapped_; }
  // False when reading a stream stopped where its extent said and the stream had more to give.
  bool whole() const { return whole_; }
  // How long the file is, as far as it was read: bytes().size(), or more for a stream read on
  // without keeping (StreamExtent::first(keep, total)).
  std::uint64_t length() const { return length_; }

  // Gives the memory of the whole pages within bytes [begin, end) of a mapping back to the system:
  // they no longer count towards the process's resident memory, and reading them again reads
  // them back from the file, unchanged. A reader that has moved past part of a large file calls
  // it so that the file and what was decoded from it are not both held. A copy read into memory
  // is left as it is.
  void drop_resident(std::size_t begin, std::size_t end) const noexcept;

 private:
  MappedFile() = default;
  void release() noexcept;

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t length_ = 0;
  bool mapped_ = false;
  bool whole_ = true;
};

}  // namespace dova::package
