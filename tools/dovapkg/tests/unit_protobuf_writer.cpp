// The protocol buffer encoding, byte by byte.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "protobuf_writer.hpp"

namespace dovapkg::protobuf {
namespace {

std::vector<int> bytes_of(std::string_view text) {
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

// A message written in place between open() and close() has the bytes of the same message built
// on its own and appended, whatever the size of its length: empty contents, 127 and 128 bytes
// (the most one length byte holds and one more), two- and three-byte lengths, and nested messages
// that outgrow their own length byte inside one that outgrows its own.
TEST(ProtobufWriter, NestedInPlace) {
  struct Case {
    bool empty;
    std::size_t text;      // a text field of this length is the contents
    std::size_t contents;  // bytes: key, length, text
  };
  const Case cases[] = {{true, 0, 0},          {false, 0, 2},        {false, 125, 127},
                        {false, 126, 128},     {false, 297, 300},    {false, 16380, 16383},
                        {false, 16381, 16384}, {false, 70000, 70004}};
  for (const auto& [empty, size, contents] : cases) {
    const std::string text(size, 'x');
    Message inner;
    if (!empty) inner.add_bytes(2, text);
    ASSERT_EQ(inner.bytes().size(), contents);
    Message built;
    built.add_varint(1, 7);
    built.add_message(5, inner);
    built.add_varint(3, 300);

    Message in_place;
    in_place.add_varint(1, 7);
    const std::size_t mark = in_place.open(5);
    if (!empty) in_place.add_bytes(2, text);
    in_place.close(mark);
    in_place.add_varint(3, 300);
    EXPECT_EQ(bytes_of(in_place.bytes()), bytes_of(built.bytes())) << size;

    // The same one level deeper, with a field before the inner message to be moved along.
    Message outer_built;
    outer_built.add_varint(4, 1);
    outer_built.add_message(6, built);
    Message outer_in_place;
    outer_in_place.add_varint(4, 1);
    const std::size_t outer_mark = outer_in_place.open(6);
    outer_in_place.add_varint(1, 7);
    const std::size_t inner_mark = outer_in_place.open(5);
    if (!empty) outer_in_place.add_bytes(2, text);
    outer_in_place.close(inner_mark);
    outer_in_place.add_varint(3, 300);
    outer_in_place.close(outer_mark);
    EXPECT_EQ(bytes_of(outer_in_place.bytes()), bytes_of(outer_built.bytes())) << size;
  }
}

// A message keeps its bytes as it grows past its first block, when copied and when moved; a
// cleared one starts afresh.
TEST(ProtobufWriter, GrowsCopiesAndMoves) {
  Message message;
  std::vector<int> expected;
  for (std::uint64_t value = 0; value < 1000; ++value) {
    message.add_varint(1, value);
    std::string bytes;
    put_varint(bytes, 0x08);
    put_varint(bytes, value);
    for (const int byte : bytes_of(bytes)) expected.push_back(byte);
  }
  EXPECT_EQ(bytes_of(message.bytes()), expected);
  const Message copy = message;
  EXPECT_EQ(bytes_of(copy.bytes()), expected);
  const Message none;
  const Message empty_copy = none;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_TRUE(empty_copy.empty());
  Message moved = std::move(message);
  EXPECT_EQ(bytes_of(moved.bytes()), expected);
  EXPECT_TRUE(message.empty());  // NOLINT(bugprone-use-after-move): a moved-from message is empty
  message.add_varint(2, 1);
  EXPECT_EQ(bytes_of(message.bytes()), (std::vector<int>{0x10, 0x01}));
  moved.clear();
  EXPECT_TRUE(moved.empty());
  moved.add_varint(2, 1);
  EXPECT_EQ(bytes_of(moved.bytes()), (std::vector<int>{0x10, 0x01}));
}

}  // namespace
}  // namespace dovapkg::protobuf
