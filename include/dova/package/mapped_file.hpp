#pragma once

// A whole file's bytes, read-only, for as long as the object lives: memory-mapped when the file is
// a regular file, read into memory otherwise (pipes, terminals, character devices). The bytes
// start at an address aligned to 8, so a PackageView uses them in place.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "dova/package/error.hpp"

namespace dova::package {

class MappedFile {
 public:
  // Fails with Io carrying the operating system's error.
  static Result<MappedFile> open(const std::string& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // True when the bytes are a mapping of the file rather than a copy read from it.
  bool mapped() const { return mapped_; }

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
  bool mapped_ = false;
};

}  // namespace dova::package
