// The protocol buffer encoding, byte by byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protobuf_writer.hpp"

namespace dovapkg::protobuf {
namespace {

std::vector<int> bytes_of(const std::string& text) {
  return std::vector<int>(reinterpret_cast<const unsigned char*>(text.data()),
                          reinterpret_cast<const unsigned char*>(text.data()) + text.size());
}

TEST(ProtobufWriter, Varints) {
  struct Case {
    std::uint64_t value;
    std::vector<int> bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      // -1 as an int64: ten bytes
      {~std::uint64_t{0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : cases) {
    std::string out;
    put_varint(out, c.value);
    EXPECT_EQ(bytes_of(out), c.bytes) << c.value;
  }
}

TEST(ProtobufWriter, FieldsAndNestedMessages) {
  Message inner;
  inner.add_varint(1, 150);  // key 0x08
  EXPECT_EQ(bytes_of(inner.bytes()), (std::vector<int>{0x08, 0x96, 0x01}));

  Message outer;
  outer.add_bytes(2, "testing");  // key 0x12, length 7
  outer.add_message(3, inner);    // key 0x1A, length 3
  outer.add_varint(16, 1);        // a field number above 15 takes a two-byte key
  EXPECT_EQ(bytes_of(outer.bytes()),
            (std::vector<int>{0x12, 0x07, 't', 'e', 's', 't', 'i', 'n', 'g', 0x1A, 0x03, 0x08, 0x96,
                              0x01, 0x80, 0x01, 0x01}));

  // An empty text is still a field: key and length 0.
  Message empty_text;
  empty_text.add_bytes(5, "");
  EXPECT_EQ(bytes_of(empty_text.bytes()), (std::vector<int>{0x2A, 0x00}));

  // A length beyond one byte.
  Message long_text;
  long_text.add_bytes(1, std::string(200, 'x'));
  EXPECT_EQ(long_text.bytes().size(), 1u + 2u + 200u);
  EXPECT_EQ(bytes_of(long_text.bytes().substr(0, 3)), (std::vector<int>{0x0A, 0xC8, 0x01}));

  outer.clear();
  EXPECT_TRUE(outer.empty());
}

}  // namespace
}  // namespace dovapkg::protobuf
