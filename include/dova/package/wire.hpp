#pragma once

// Byte-level helpers shared by everything that reads or writes the package's bytes or a runtime
// output buffer: little-endian 32-bit loads and stores (the framing's segment table and the cycle
// counter readings are little-endian whatever the host), and sums that must not wrap silently.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace dova::package {

// The little-endian 32-bit value in bytes[0..4).
inline std::uint32_t load_le32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Writes `value` little-endian into bytes[0..4).
inline void store_le32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Appends `value` little-endian.
inline void append_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// a + b in the operands' own width; nothing when the sum does not fit.
template <std::unsigned_integral T>
std::optional<T> checked_add(T a, T b) {
  if (b > std::numeric_limits<T>::max() - a) return std::nullopt;
  return static_cast<T>(a + b);
}

// a * b in the operands' own width; nothing when the product does not fit.
template <std::unsigned_integral T>
std::optional<T> checked_mul(T a, T b) {
  if (a != 0 && b > std::numeric_limits<T>::max() / a) return std::nullopt;
  return static_cast<T>(a * b);
}

// a + b, or the largest value when the sum does not fit: for totals that are only shown.
template <std::unsigned_integral T>
T saturating_add(T a, T b) {
  return checked_add(a, b).value_or(std::numeric_limits<T>::max());
}

}  // namespace dova::package
