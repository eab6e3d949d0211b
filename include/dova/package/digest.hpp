#pragma once

// Content digests: SHA-256 of the parts of an application whose bytes say what it is. Two items
// with equal digests hold equal bytes, whatever their position in a list or in the package file.
//
// What each digest covers:
// - a segment: its `data` bytes only (not its address, memory size or flags);
// - a tile image: the bytes `Application::tile_image` returns for the tile;
// - a binding's slice table: the binding's `slices` in list order, each encoded as 24 bytes,
//     bytes  0-3   tile          unsigned 32-bit, little-endian
//     bytes  4-7   tile_address  unsigned 32-bit, little-endian
//     bytes  8-15  file_offset   unsigned 64-bit, little-endian
//     bytes 16-23  size          unsigned 64-bit, little-endian
//   with nothing before, between or after the slices (so a binding without slices hashes the
//   empty input). Name, dtype and shape are not covered;
// - a package: the whole file, every byte as stored.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dova/package/error.hpp"
#include "dova/package/records.hpp"

namespace dova::package {

// A SHA-256 value. Its text form is the 64 lowercase hexadecimal digits of its bytes in order.
struct Sha256 {
  std::array<std::uint8_t, 32> bytes{};

  std::string hex() const;
  // The value of 64 hexadecimal digits (either case); none for any other text.
  static std::optional<Sha256> from_hex(std::string_view text);

  bool operator==(const Sha256&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sha256& digest);

// SHA-256 of any bytes. Fails only when the hashing layer cannot get memory.
Result<Sha256> sha256(std::span<const std::uint8_t> bytes);

Result<Sha256> segment_digest(const Segment& segment);

// Fails as `Application::tile_image` fails: unknown tile, tile without segments.
Result<Sha256> tile_image_digest(const Application& application, std::uint32_t physical_tile);

// The encoding of a binding's slice table that `slice_table_digest` hashes (see above).
std::vector<std::uint8_t> slice_table_bytes(const Binding& binding);
// The same of a slice table on its own (a viewed binding's `slices`).
std::vector<std::uint8_t> slice_table_bytes(std::span<const RegionSlice> slices);
Result<Sha256> slice_table_digest(const Binding& binding);

// A package file's digest: SHA-256 of all its bytes.
Result<Sha256> package_digest(std::span<const std::uint8_t> package_bytes);

}  // namespace dova::package
