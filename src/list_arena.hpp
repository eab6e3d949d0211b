#pragma once

// Storage for short lists that are handed out as spans: their records lie end to end in chunks
// that never move, so a walk that meets thousands of lists of two records makes a few
// allocations instead of one each, and frees them all at once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace dova::package {

class ListArena {
 public:
  // `count` default-constructed records, valid as long as the arena. The caller bounds `count`
  // (the decode budget has been charged for it).
  template <class T>
  requires std::is_trivially_destructible_v<T> std::span<T> allocate(std::size_t count) {
    if (count == 0) return {};
    T* first = static_cast<T*>(bytes(count * sizeof(T), alignof(T)));
    std::uninitialized_default_construct_n(first, count);
    return {first, count};
  }

 private:
  // Chunks grow from a small first one, so a small message stays small.
  static constexpr std::size_t FIRST_CHUNK = 1024;
  static constexpr std::size_t LARGEST_CHUNK = std::size_t{1} << 20;

  void* bytes(std::size_t size, std::size_t alignment) {
    std::size_t pad = (alignment - reinterpret_cast<std::uintptr_t>(next_) % alignment) % alignment;
    if (next_ == nullptr || pad + size > left_) {
      const std::size_t chunk = std::max(size, next_chunk_);
      next_chunk_ = std::min(next_chunk_ * 2, LARGEST_CHUNK);
      // new[] of max_align_t gives every record type its alignment at the chunk's start.
      chunks_.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(
          (chunk + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)));
      next_ = reinterpret_cast<std::byte*>(chunks_.back().get());
      left_ = chunk;
      pad = 0;
    }
    void* at = next_ + pad;
    next_ += pad + size;
    left_ -= pad + size;
    return at;
  }

  std::vector<std::unique_ptr<std::max_align_t[]>> chunks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_chunk_ = FIRST_CHUNK;
};

}  // namespace dova::package
