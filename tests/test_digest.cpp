/*
 * Checks the SHA-256 helpers: the plain hash against known input and output pairs, the hex text of
 * a Sha256, and the digests of a segment, a binding's slice table, a rebuilt tile image and a
 * written package. Most digest tests change one part of the input and check whether the digest
 * moves, which shows what each digest covers.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dova/package.hpp"
#include "reference.hpp"

namespace dova::package {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An error result is flagged as a test failure, but a string is still returned, the empty one, so
// the caller's comparison fails too and no missing value is dereferenced.
std::string hex_of(const Result<Sha256>& digest) {
  EXPECT_TRUE(digest.has_value());
  return digest ? digest->hex() : std::string();
}

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Only the first 16 characters of the input go into the failure message, so the
    // million-character case does not flood the log.
    EXPECT_EQ(hex_of(sha256(bytes_of(c.input))), c.hex) << c.input.substr(0, 16);
  }
}

TEST(Sha256, HexTextRoundTripsAndRefusesOtherTexts) {
  const auto digest = sha256(bytes_of("abc"));
  ASSERT_TRUE(digest);
  EXPECT_EQ(Sha256::from_hex(digest->hex()), *digest);
  std::string upper = digest->hex();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Sha256::from_hex(upper), *digest);
  // Each must be refused: empty text, 63 characters, 65 characters, and the right length with a
  // non-hex character.
  const std::string bad[] = {"", digest->hex().substr(1), digest->hex() + "0",
                             "g" + digest->hex().substr(1)};
  for (const std::string& text : bad) EXPECT_EQ(Sha256::from_hex(text), std::nullopt) << text;
  std::ostringstream out;
  out << *digest;
  EXPECT_EQ(out.str(), digest->hex());
}

TEST(Digest, SegmentCoversItsDataOnly) {
  // Only data is hashed: a gives the abc digest despite memory_size 8, and b differs in address,
  // memory_size and flags yet matches a.
  const Segment a{.address = 0x4C000, .memory_size = 8, .data = bytes_of("abc"), .flags = 1};
  const Segment b{.address = 0x50000, .memory_size = 3, .data = bytes_of("abc"), .flags = 7};
  EXPECT_EQ(hex_of(segment_digest(a)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(segment_digest(a), segment_digest(b));
  Segment c = a;
  c.data[2] = 'd';
  EXPECT_NE(segment_digest(a), segment_digest(c));
}

TEST(Digest, SliceTableEncodingIsLittleEndianFieldsInOrder) {
  const Binding binding{
      .name = "x",
      .slices = {RegionSlice{.tile = 0x01020304,
                             .tile_address = 0x0004C000,
                             .file_offset = 0x1122334455667788,
                             .size = 0x10},
                 RegionSlice{.tile = 1, .tile_address = 2, .file_offset = 3, .size = 4}}};
  // Each slice takes 24 bytes, low byte first: tile and tile_address take 4 bytes each,
  // file_offset and size take 8; so tile 0x01020304 becomes 04 03 02 01.
  const Bytes expected = {
      0x04, 0x03, 0x02, 0x01, 0x00, 0xC0, 0x04, 0x00, 0x88, 0x77, 0x66, 0x55,
      0x44, 0x33, 0x22, 0x11, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // first slice
      0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // second slice
  };
  EXPECT_EQ(slice_table_bytes(binding), expected);
  EXPECT_EQ(slice_table_digest(binding), sha256(expected));

  // Name, dtype and shape are not covered; the order of the slices is.
  Binding renamed = binding;
  renamed.name = "y";
  renamed.dtype = "f32";
  renamed.shape = {2, 2};
  EXPECT_EQ(slice_table_digest(renamed), slice_table_digest(binding));
  Binding swapped = binding;
  std::swap(swapped.slices[0], swapped.slices[1]);
  EXPECT_NE(slice_table_digest(swapped), slice_table_digest(binding));

  // A binding with no slices encodes to no bytes, so its digest is the empty-input digest.
  EXPECT_EQ(hex_of(slice_table_digest(Binding{.name = "empty"})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Digest, TileImageIsTheDigestOfTheRebuiltImage) {
  Application app = reference::sample();  // tile 0: 8 bytes at 0x4c000 holding 1, 2, 3, 4
  app.tiles[0].segments.push_back(
      Segment{.address = 0x4C010, .memory_size = 4, .data = {9, 9}, .flags = 0});
  // The image runs from 0x4C000 to 0x4C014, which is 20 bytes: 1, 2, 3, 4, then four zeros to fill
  // out the first segment's 8 bytes, eight zeros of gap up to offset 16, then 9, 9 and two zeros
  // to fill the second segment's 4.
  const Bytes image = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 0, 0};
  ASSERT_EQ(app.tile_image(0), image);
  EXPECT_EQ(tile_image_digest(app, 0), sha256(image));

  EXPECT_EQ(tile_image_digest(app, 7).error(), PackageError::invalid("unknown tile 7"));
  app.tiles[0].segments.clear();
  EXPECT_EQ(tile_image_digest(app, 0).error(),
            PackageError::invalid("tile has no loadable segments"));
}

TEST(Digest, PackageIsTheDigestOfEveryByte) {
  Bytes package;
  ASSERT_TRUE(reference::extended_sample().write(package));
  const auto digest = package_digest(package);
  EXPECT_EQ(digest, sha256(package));
  package.back() ^= 1;
  EXPECT_NE(package_digest(package), digest);
}

}  // namespace
}  // namespace dova::package
