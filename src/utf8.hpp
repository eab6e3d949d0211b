#pragma once

// UTF-8 validation with the position and length of the first fault.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace dova::package {

struct Utf8Fault {
  std::size_t valid_up_to = 0;  // length of the valid prefix
  // Length of the invalid sequence (1 to 3), or none when the input ends inside a sequence that
  // could still have been valid.
  std::optional<std::size_t> error_len;
};

// The first fault of `text`, or none when it is valid UTF-8 (no overlongs, no surrogates, nothing
// above U+10FFFF).
std::optional<Utf8Fault> find_utf8_fault(std::string_view text) noexcept;

// Whether every byte of `text` is below 0x80. Inline and a word at a time, with overlapping loads
// at the ends instead of a byte loop, because nearly every text is ASCII and most are short: this
// test costs a few instructions where a call of the full decoder costs a call and a byte loop.
inline bool is_ascii(std::string_view text) noexcept {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::uint64_t high = 0;
  if (size >= 8) {
    std::uint64_t word;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      std::memcpy(&word, bytes + i, 8);
      high |= word;
    }
    std::memcpy(&word, bytes + size - 8, 8);
    high |= word;
  } else if (size >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, bytes, 4);
    std::memcpy(&last, bytes + size - 4, 4);
    high = first | last;
  } else if (size > 0) {
    // Indices 0, size / 2 and size - 1 cover every byte of one to three.
    high = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[size / 2]) |
           static_cast<unsigned char>(bytes[size - 1]);
  }
  return (high & 0x8080808080808080ull) == 0;
}

// find_utf8_fault with the ASCII test in front: the same answer, at the cost of is_ascii for an
// ASCII text. Both the readers and the writers' check use it.
inline std::optional<Utf8Fault> utf8_check(std::string_view text) noexcept {
  if (is_ascii(text)) return std::nullopt;
  return find_utf8_fault(text);
}

}  // namespace dova::package
