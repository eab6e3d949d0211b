#pragma once

// Gives back, while a decoder walks part of a mapped file from front to back, the pages it has
// moved past, so that the file's pages and the records decoded from them are not both held.
// Writers place a message's objects in the order they are built, so a walk in the same order
// moves forward through the file. The walk must not come back behind its position, except to
// small parts it keeps coming back to: a page is given back once and, read again, comes back
// from the file (and with it, where the system maps files in large blocks, its whole block),
// so the bytes never depend on the layout, only the memory does.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "dova/package/mapped_file.hpp"

namespace dova::package {

class ReleaseBehind {
 public:
  // Pages go in batches of this many bytes (a multiple of the page size), so that the system
  // calls stay few.
  static constexpr std::size_t DEFAULT_BATCH = std::size_t{1} << 20;

  // A walk that starts at `from`: the bytes before it are not this walk's to give back. A `from`
  // outside the file starts at the file's start.
  explicit ReleaseBehind(const MappedFile& file, const void* from = nullptr,
                         std::size_t batch = DEFAULT_BATCH)
      : file_(file), batch_(batch) {
    if (const auto start = offset(from)) released_ = (*start + batch_ - 1) / batch_ * batch_;
  }

  // The walk is done with every byte from its start up to `position`. Positions outside the
  // file (the defaults of absent fields) and positions behind the furthest one are ignored.
  void passed(const void* position) {
    const auto at = offset(position);
    if (!at) return;
    const std::size_t until = *at / batch_ * batch_;
    if (until <= released_) return;
    file_.drop_resident(released_, until);
    released_ = until;
  }

  // Everything is done with the whole file, also what lies before the walk's start and what it
  // came back to.
  void finish() {
    file_.drop_resident(0, file_.bytes().size());
    released_ = file_.bytes().size();
  }

  const MappedFile& file() const { return file_; }
  // Offset from the file's start up to which pages have been given back.
  std::size_t released() const { return released_; }

 private:
  // The offset of a position in the file, or none.
  std::optional<std::size_t> offset(const void* position) const {
    const auto bytes = file_.bytes();
    const auto address = reinterpret_cast<std::uintptr_t>(position);
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
    if (position == nullptr || address < start || address - start > bytes.size()) {
      return std::nullopt;
    }
    return address - start;
  }

  const MappedFile& file_;
  std::size_t batch_;
  std::size_t released_ = 0;
};

}  // namespace dova::package
