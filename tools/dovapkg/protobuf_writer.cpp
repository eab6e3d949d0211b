#include "protobuf_writer.hpp"

namespace dovapkg::protobuf {

void put_varint(std::string& out, std::uint64_t value) {
  char bytes[10];
  std::size_t size = 0;
  while (value >= 0x80) {
    bytes[size++] = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  bytes[size++] = static_cast<char>(value);
  out.append(bytes, size);
}

void Message::add_key(std::uint32_t field, WireType type) {
  put_varint(bytes_, std::uint64_t{field} << 3 | static_cast<std::uint8_t>(type));
}

void Message::add_varint(std::uint32_t field, std::uint64_t value) {
  add_key(field, WireType::Varint);
  put_varint(bytes_, value);
}

void Message::add_bytes(std::uint32_t field, std::string_view bytes) {
  add_key(field, WireType::LengthDelimited);
  put_varint(bytes_, bytes.size());
  bytes_.append(bytes);
}

}  // namespace dovapkg::protobuf
