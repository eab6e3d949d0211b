/*
 * Computes segment sizes by the growth rule and allocates each segment for the arena. Only the
 * first segment is cleared, and later ones are filled with the chosen or default byte. The arena
 * owns every segment until it is destroyed.
 */
#include "package_arena.hpp"

#include <algorithm>
#include <cstring>

#include "huge_pages.hpp"

namespace dova::package {
namespace {

#ifdef NDEBUG
constexpr std::optional<std::uint8_t> DEFAULT_FILL = std::nullopt;
#else
constexpr std::optional<std::uint8_t> DEFAULT_FILL = PackageArena::DEBUG_POISON;
#endif

}  // namespace

SegmentGrowth grow_segment(capnp::uint growth_words, capnp::uint minimum_words) {
  const capnp::uint words = std::max(minimum_words, growth_words);
  // Adds the segment's size to the growth size, capped at MAX_SEGMENT_WORDS, with the test written
  // as a subtraction so the sum cannot overflow. A growth of 1024 with a request of 3000 gives a
  // 3000-word segment and a next growth of 4024.
  const capnp::uint next =
      growth_words <= MAX_SEGMENT_WORDS - words ? growth_words + words : MAX_SEGMENT_WORDS;
  return {words, next};
}

PackageArena::PackageArena(std::optional<std::uint8_t> fill) : fill_(fill ? fill : DEFAULT_FILL) {}

// Segments go before the message layer's own state, as in the heap arena.
PackageArena::~PackageArena() = default;

kj::ArrayPtr<capnp::word> PackageArena::allocateSegment(capnp::uint minimum_words) {
  KJ_REQUIRE(minimum_words <= MAX_SEGMENT_WORDS, "requested segment exceeds the largest segment");
  const SegmentGrowth growth = grow_segment(growth_words_, minimum_words);
  const capnp::uint words = growth.segment_words;
  auto segment = std::unique_ptr<capnp::word[]>(new capnp::word[words]);
  const std::size_t bytes = std::size_t{words} * sizeof(capnp::word);
  advise_huge_pages(segment.get(), bytes);
  if (segments_.empty()) {
    // The root pointer is placed here and read before anything is written to it.
    std::memset(static_cast<void*>(segment.get()), 0, bytes);
  } else if (fill_) {
    std::memset(static_cast<void*>(segment.get()), *fill_, bytes);
  }
  growth_words_ = growth.next_growth_words;
  capnp::word* begin = segment.get();
  segments_.push_back(std::move(segment));
  return kj::arrayPtr(begin, words);
}

}  // namespace dova::package
