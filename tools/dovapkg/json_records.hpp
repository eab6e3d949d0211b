#pragma once

// Records in their JSON form, written by walking the library's field lists (fields.hpp and its
// companions): one object per record, keys its field names in declaration order; numbers, texts
// and truth values as such, bytes as lowercase hexadecimal, enumerations by the name of their
// value, an absent optional as null. `Out` is a JsonStream, or anything that takes the same calls
// (json_form.cpp builds its trees through the same walk, so the two forms cannot drift apart).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "dova/package.hpp"

namespace dovapkg {

namespace dp = dova::package;
using dp::fields;

// Appends the lowercase hexadecimal digits of `bytes` to `text`.
void append_hex(std::string& text, std::span<const std::uint8_t> bytes);

template <class Out, class T>
void write_value(Out& out, const T& value);

// Writes each field as a key and its value.
template <class Out>
struct MemberWriter {
  Out& out;
  template <class T>
  void operator()(const char* key, const T& value) {
    out.key(key);
    write_value(out, value);
  }
};

// A record that the library describes field by field.
template <class R, class Out>
concept DescribedRecord = requires(MemberWriter<Out>& writer, const R& record) {
  fields(writer, record);
};

// Only the record's keys and values, into an object the caller has begun: a document may put
// keys of its own before or after them.
template <class Out, class R>
requires DescribedRecord<R, Out>
void write_members(Out& out, const R& record) {
  MemberWriter<Out> writer{out};
  fields(writer, record);
}

namespace detail {
template <class T>
inline constexpr bool IS_VECTOR = false;
template <class T>
inline constexpr bool IS_VECTOR<std::vector<T>> = true;
template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <class T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;

// Hexadecimal in pieces, so a large segment needs no text of its own size.
template <class Out>
void write_hex(Out& out, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t PIECE = 4096;
  std::string hex;
  hex.reserve(std::min(bytes.size(), PIECE) * 2);
  if (bytes.size() <= PIECE) {
    append_hex(hex, bytes);
    return out.value(hex);
  }
  out.begin_string();
  for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
    hex.clear();
    append_hex(hex, bytes.subspan(at, std::min(PIECE, bytes.size() - at)));
    out.string_piece(hex);
  }
  out.end_string();
}
}  // namespace detail

template <class Out, class T>
void write_value(Out& out, const T& value) {
  if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    detail::write_hex(out, value);
  } else if constexpr (detail::IS_VECTOR<T>) {
    out.begin_array();
    for (const auto& item : value) write_value(out, item);
    out.end_array();
  } else if constexpr (detail::IS_OPTIONAL<T>) {
    if (value) {
      write_value(out, *value);
    } else {
      out.null();
    }
  } else if constexpr (std::is_enum_v<T>) {
    out.value(dp::to_string(value));
  } else if constexpr (DescribedRecord<T, Out>) {
    out.begin_object();
    write_members(out, value);
    out.end_object();
  } else {
    out.value(value);
  }
}

}  // namespace dovapkg
