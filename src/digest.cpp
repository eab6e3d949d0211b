// SHA-256 through OpenSSL's EVP interface; no OpenSSL type leaves this file.

#include "dova/package/digest.hpp"

#include <openssl/evp.h>

#include <memory>
#include <new>
#include <ostream>

#include "text_form.hpp"

namespace dova::package {
namespace {

// Lower-case digits, so hex() always yields lower-case text, while from_hex accepts either case
// through hex_value.
constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

// Value of one hex digit, or -1 for any other character, which from_hex treats as a rejection of
// the whole text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each slice takes 4 + 4 + 8 + 8 bytes: tile and tile_address as 32-bit values, file_offset and
// size as 64-bit ones.
constexpr std::size_t SLICE_ENTRY_BYTES = 24;

// Writes the low `bytes` bytes of value, least significant first, and drops the rest; e.g. 0x0102
// with bytes 4 gives 02 01 00 00.
void store_le(std::uint8_t* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// Two characters per byte, high nibble first: a byte 0xA7 gives "a7".
std::string Sha256::hex() const {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(HEX_DIGITS[byte >> 4]);
    text.push_back(HEX_DIGITS[byte & 0xF]);
  }
  return text;
}

std::optional<Sha256> Sha256::from_hex(std::string_view text) {
  Sha256 digest;
  // A wrong length fails before any digit is read, so odd-length or truncated text yields nullopt.
  if (text.size() != digest.bytes.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // E.g. "a7" gives high 10 and low 7, so 10 << 4 | 7 = 167.
    digest.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

std::ostream& operator<<(std::ostream& out, const Sha256& digest) {
  return guarded_insert(out, [&] { out << digest.hex(); });
}

Result<Sha256> sha256(std::span<const std::uint8_t> bytes) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  Sha256 digest;
  unsigned int length = 0;
  // One update per call; EVP takes a size_t length, so any span fits.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.bytes.data(), &length) != 1 ||
      length != digest.bytes.size()) {
    // The crypto library fails this way when memory runs out, which may leave none for the
    // message either: then the short one, which needs no allocation.
    try {
      return tl::unexpected(PackageError::invalid("cannot compute sha-256 digest"));
    } catch (const std::bad_alloc&) {
      return tl::unexpected(PackageError::invalid("out of memory"));
    }
  }
  return digest;
}

Result<Sha256> segment_digest(const Segment& segment) { return sha256(segment.data); }

// An error from tile_image is passed on unchanged; hashing happens only once the image is read.
Result<Sha256> tile_image_digest(const Application& application, std::uint32_t physical_tile) {
  auto image = application.tile_image(physical_tile);
  if (!image) return tl::unexpected(image.error());
  return sha256(*image);
}

std::vector<std::uint8_t> slice_table_bytes(const Binding& binding) {
  return slice_table_bytes(binding.slices);
}

// Explicit little-endian stores make the bytes independent of host byte order and struct padding;
// an empty span gives an empty vector, whose digest is that of empty input.
std::vector<std::uint8_t> slice_table_bytes(std::span<const RegionSlice> slices) {
  std::vector<std::uint8_t> bytes(slices.size() * SLICE_ENTRY_BYTES);
  std::uint8_t* out = bytes.data();
  for (const RegionSlice& slice : slices) {
    store_le(out, slice.tile, 4);
    store_le(out + 4, slice.tile_address, 4);
    store_le(out + 8, slice.file_offset, 8);
    store_le(out + 16, slice.size, 8);
    out += SLICE_ENTRY_BYTES;
  }
  return bytes;
}

Result<Sha256> slice_table_digest(const Binding& binding) {
  return sha256(slice_table_bytes(binding));
}

Result<Sha256> package_digest(std::span<const std::uint8_t> package_bytes) {
  return sha256(package_bytes);
}

}  // namespace dova::package
