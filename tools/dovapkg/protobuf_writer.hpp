#pragma once

// The protocol buffer wire format, just enough to write messages: each field is a key (the field
// number shifted left by three, or-ed with the wire type) followed by either a varint (7 bits a
// byte, low bits first, the high bit set on every byte but the last) or a varint length and that
// many bytes (texts, byte strings and nested messages).

#include <cstdint>
#include <string>
#include <string_view>

namespace dovapkg::protobuf {

enum class WireType : std::uint8_t { Varint = 0, LengthDelimited = 2 };

// Appends `value` as a varint: 1 to 10 bytes.
void put_varint(std::string& out, std::uint64_t value);

// One message under construction. Nested messages are built on their own and appended whole,
// their length being known by then.
class Message {
 public:
  // A varint field. Negative signed values take ten bytes, as in the format's int64.
  void add_varint(std::uint32_t field, std::uint64_t value);
  void add_bytes(std::uint32_t field, std::string_view bytes);
  void add_message(std::uint32_t field, const Message& nested) { add_bytes(field, nested.bytes()); }

  const std::string& bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }
  // Empties the message but keeps its memory, for the next one.
  void clear() { bytes_.clear(); }

 private:
  void add_key(std::uint32_t field, WireType type);

  std::string bytes_;
};

}  // namespace dovapkg::protobuf
