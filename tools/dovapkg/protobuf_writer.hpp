#pragma once

// The protocol buffer wire format, just enough to write messages: each field is a key (the field
// number shifted left by three, or-ed with the wire type) followed by either a varint (7 bits a
// byte, low bits first, the high bit set on every byte but the last) or a varint length and that
// many bytes (texts, byte strings and nested messages).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace dovapkg::protobuf {

enum class WireType : std::uint8_t { Varint = 0, LengthDelimited = 2 };

// The longest varint: a 64-bit value in 7-bit groups.
inline constexpr std::size_t MAX_VARINT_SIZE = 10;

// Writes `value` as a varint (1 to 10 bytes) at `at`, which has room for MAX_VARINT_SIZE bytes;
// returns the end of what was written. Most values in a trace (keys, interned numbers, small
// lengths) take one byte, so that case is tried first.
inline char* write_varint(char* at, std::uint64_t value) {
  if (value < 0x80) {
    *at = static_cast<char>(value);
    return at + 1;
  }
  do {
    *at++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  } while (value >= 0x80);
  *at++ = static_cast<char>(value);
  return at;
}

// Appends `value` as a varint: 1 to 10 bytes.
void put_varint(std::string& out, std::uint64_t value);

// One message under construction, written field after field into one growing block. A nested
// message is either built on its own and appended whole (add_message), or written in place between
// open() and close(), which saves building it twice.
class Message {
 public:
  Message() = default;
  Message(const Message& other) { *this = other; }
  Message& operator=(const Message& other);
  Message(Message&& other) noexcept { *this = std::move(other); }
  Message& operator=(Message&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  // A varint field. Negative signed values take ten bytes, as in the format's int64.
  void add_varint(std::uint32_t field, std::uint64_t value) {
    char* at = room(2 * MAX_VARINT_SIZE);
    at = write_varint(at, key(field, WireType::Varint));
    size_ = static_cast<std::size_t>(write_varint(at, value) - data_.get());
  }
  void add_bytes(std::uint32_t field, std::string_view bytes);
  void add_message(std::uint32_t field, const Message& nested) { add_bytes(field, nested.bytes()); }

  // Starts a nested message in place; the fields added until close(mark) with the returned mark
  // are its contents. Nested messages opened later are closed first.
  std::size_t open(std::uint32_t field) {
    char* at = room(MAX_VARINT_SIZE + 1);
    at = write_varint(at, key(field, WireType::LengthDelimited));
    // One byte is kept for the length, which is all a message under 128 bytes needs; a longer one
    // moves its contents to make room when it is closed.
    size_ = static_cast<std::size_t>(at - data_.get()) + 1;
    return size_;
  }
  void close(std::size_t mark) {
    const std::size_t length = size_ - mark;
    if (length < 0x80) {
      data_[mark - 1] = static_cast<char>(length);
    } else {
      close_long(mark);
    }
  }

  std::string_view bytes() const { return {data_.get(), size_}; }
  bool empty() const { return size_ == 0; }
  // Empties the message but keeps its memory, for the next one.
  void clear() { size_ = 0; }

 private:
  static std::uint64_t key(std::uint32_t field, WireType type) {
    return std::uint64_t{field} << 3 | static_cast<std::uint8_t>(type);
  }
  // Room for `size` more bytes at the end, whose start is returned; size_ is left as it is.
  char* room(std::size_t size) {
    if (capacity_ - size_ < size) grow(size);
    return data_.get() + size_;
  }
  void grow(std::size_t size);
  void close_long(std::size_t mark);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace dovapkg::protobuf
