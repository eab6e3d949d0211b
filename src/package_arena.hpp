#pragma once

// The arena in which the writers build their messages. Its segments follow the format's growth
// rule: the growth size starts at FIRST_SEGMENT_WORDS; each new segment holds at least the words
// requested and at least the growth size, and the growth size then increases by that segment's
// size, up to the largest segment. The first segment counts like any other, so segments that are
// only as large as the growth size requires hold 1024, 2048, 4096, ... words, and this fixes the
// exact bytes of every message larger than one segment.
//
// What differs from a heap arena is clearing. A heap arena clears every segment in full, up to
// twice the words a large message uses, and every byte string is then copied over cleared words.
// This arena clears only the first segment, which holds the root pointer; the writers clear each
// other object as soon as it is allocated (uncleared_write.hpp), so every word of the message is
// written by the writer or by the message layer itself, and byte strings are written once. Debug
// builds fill every other new segment with a poison byte, so that a missed clear changes the
// bytes of every message that reaches that segment, in every test that writes one.

#include <capnp/message.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dova::package {

inline constexpr capnp::uint FIRST_SEGMENT_WORDS = 1024;
// The largest segment the message format can describe.
inline constexpr capnp::uint MAX_SEGMENT_WORDS = (capnp::uint{1} << 29) - 1;

// The size of the next segment for a request of `minimum_words`, and the growth size after it.
struct SegmentGrowth {
  capnp::uint segment_words;
  capnp::uint next_growth_words;
};
SegmentGrowth grow_segment(capnp::uint growth_words, capnp::uint minimum_words);

class PackageArena final : public capnp::MessageBuilder {
 public:
  // The byte that debug builds fill new segments with (after the first, which is cleared).
  static constexpr std::uint8_t DEBUG_POISON = 0xCD;

  // `fill`: a byte to fill new segments with instead of leaving them as they come (or poisoned,
  // in debug builds). Tests use it to show that no word of a message depends on the memory.
  explicit PackageArena(std::optional<std::uint8_t> fill = std::nullopt);
  ~PackageArena() override;

  kj::ArrayPtr<capnp::word> allocateSegment(capnp::uint minimum_words) override;

 private:
  std::optional<std::uint8_t> fill_;
  capnp::uint growth_words_ = FIRST_SEGMENT_WORDS;
  std::vector<std::unique_ptr<capnp::word[]>> segments_;
};

}  // namespace dova::package
