/*
 * Appends varints to strings, deep-copies messages, writes length-delimited fields, grows the
 * buffer, and closes in-place nested messages that need more than the one reserved length byte.
 */
#include "protobuf_writer.hpp"

#include <algorithm>
#include <cstring>

namespace dovapkg::protobuf {

void put_varint(std::string& out, std::uint64_t value) {
  char bytes[MAX_VARINT_SIZE];
  out.append(bytes, static_cast<std::size_t>(write_varint(bytes, value) - bytes));
}

Message& Message::operator=(const Message& other) {
  if (this == &other) return *this;
  clear();
  if (other.size_ > 0) std::memcpy(room(other.size_), other.data_.get(), other.size_);
  size_ = other.size_;
  return *this;
}

void Message::add_bytes(std::uint32_t field, std::string_view bytes) {
  // The worst case for key and length is reserved up front, so the writes below never check
  // bounds.
  char* at = room(2 * MAX_VARINT_SIZE + bytes.size());
  at = write_varint(at, key(field, WireType::LengthDelimited));
  at = write_varint(at, bytes.size());
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  size_ = static_cast<std::size_t>(at - data_.get()) + bytes.size();
}

void Message::grow(std::size_t size) {
  // Capacity at least doubles, keeping appends amortized constant, and starts at 256 bytes.
  const std::size_t capacity = std::max({capacity_ * 2, size_ + size, std::size_t{256}});
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void Message::close_long(std::size_t mark) {
  const std::size_t length = size_ - mark;
  char bytes[MAX_VARINT_SIZE];
  const auto size = static_cast<std::size_t>(write_varint(bytes, length) - bytes);
  // This call may reallocate, so the contents pointer is taken after it.
  room(size - 1);
  char* contents = data_.get() + mark;
  // The body moves right by the extra length bytes, and the varint starts at the reserved byte: a
  // 200-byte body gets a two-byte length and moves up by one.
  std::memmove(contents + size - 1, contents, length);
  std::memcpy(contents - 1, bytes, size);
  size_ += size - 1;
}

}  // namespace dovapkg::protobuf
