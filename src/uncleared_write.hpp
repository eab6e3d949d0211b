#pragma once

// Writing objects into a message whose arena does not clear its segments (package_arena.hpp). The
// message layer assumes that what it allocates is zero: it reads a pointer before replacing it and
// leaves unset fields and padding as they are. So each object is cleared here as soon as it is
// allocated, before anything of it is read or set, and byte strings are copied in and only their
// padding cleared. On cleared memory (any other arena) these helpers give the same bytes.

#include <capnp/any.h>
#include <capnp/blob.h>
#include <capnp/list.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "bulk_copy.hpp"
#include "message_writer.hpp"

namespace dova::package {

// Words taken by one element of a struct list, or by one struct.
template <class T>
constexpr std::size_t struct_bytes() {
  return (std::size_t{T::_capnpPrivate::dataWordSize} + T::_capnpPrivate::pointerCount) * 8;
}

constexpr std::size_t round_up_to_word(std::size_t bytes) { return (bytes + 7) / 8 * 8; }

template <class List>
struct ListOf;
template <class T, capnp::Kind K>
struct ListOf<capnp::List<T, K>> {
  using Element = T;
  static constexpr capnp::Kind element_kind = K;
};

// Clears `bytes` (a whole number of words) at `at`. Most objects are a few words: those are
// cleared by inline stores instead of a call.
inline void clear_words(void* at, std::size_t bytes) {
  if (bytes <= 64) {
    auto* word = static_cast<unsigned char*>(at);
    for (std::size_t i = 0; i < bytes; i += 8) std::memset(word + i, 0, 8);
  } else {
    std::memset(at, 0, bytes);
  }
}

// Clears a freshly allocated struct, list of structs or list of 32-bit numbers. The elements of a
// struct list lie one after another from the first; a number list is cleared to its last word.
template <class Builder>
void clear_new(Builder& builder) {
  using Builds = typename Builder::Builds;
  if constexpr (capnp::kind<Builds>() == capnp::Kind::STRUCT) {
    clear_words(capnp::AnyStruct::Builder(Builder(builder)).getDataSection().begin(),
                struct_bytes<Builds>());
  } else if constexpr (ListOf<Builds>::element_kind == capnp::Kind::STRUCT) {
    using Element = typename ListOf<Builds>::Element;
    if (builder.size() != 0) {
      clear_words(capnp::AnyStruct::Builder(builder[0]).getDataSection().begin(),
                  std::size_t{builder.size()} * struct_bytes<Element>());
    }
  } else {
    static_assert(std::is_same_v<Builds, capnp::List<std::uint32_t>>);
    if (builder.size() != 0) {
      const auto bytes = capnp::AnyList::Builder(Builder(builder)).asReader().getRawBytes();
      clear_words(const_cast<capnp::byte*>(bytes.begin()),
                  round_up_to_word(std::size_t{builder.size()} * sizeof(std::uint32_t)));
    }
  }
}

// clear_new on a builder passed through. The loops that run for every step clear their lists in
// place instead, which spares a copy of each list builder (a copy of one just returned is read
// back with wider loads than it was stored with, and waits for those stores).
template <class Builder>
Builder cleared(Builder builder) {
  clear_new(builder);
  return builder;
}

// Size of a text or byte string as the message layer counts it; larger ones are refused. Inline,
// as they run for every text; the failures are out of line.
[[noreturn]] void fail_text_too_long(std::size_t size);
[[noreturn]] void fail_data_too_long(std::size_t size);
inline capnp::uint text_size(std::size_t size) {
  if (size > capnp::MAX_TEXT_SIZE) [[unlikely]]
    fail_text_too_long(size);
  return static_cast<capnp::uint>(size);
}
inline capnp::uint data_size(std::size_t size) {
  if (size > (std::size_t{1} << capnp::BLOB_SIZE_BITS) - 1) [[unlikely]]
    fail_data_too_long(size);
  return static_cast<capnp::uint>(size);
}

// Copies `size` bytes, from `Width` up to twice as many, by two loads and two stores that may
// overlap.
template <std::size_t Width>
void copy_overlapping(char* to, const char* from, std::size_t size) {
  char first[Width];
  char last[Width];
  std::memcpy(first, from, Width);
  std::memcpy(last, from + size - Width, Width);
  std::memcpy(to, first, Width);
  std::memcpy(to + size - Width, last, Width);
}

// Copies `size` bytes. Most texts are short: up to 32 bytes they are copied without a call.
inline void copy_short(char* to, const char* from, std::size_t size) {
  if (size > 32) {
    std::memcpy(to, from, size);
  } else if (size > 16) {
    copy_overlapping<16>(to, from, size);
  } else if (size >= 8) {
    copy_overlapping<8>(to, from, size);
  } else if (size >= 4) {
    copy_overlapping<4>(to, from, size);
  } else if (size > 0) {
    // Indices 0, size / 2 and size - 1 cover every byte of one to three.
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

// Fills a text allocated with `text.size()` bytes: its bytes, the terminating NUL and padding.
// The text ends in its last word with the NUL and padding, so that word is cleared first and the
// bytes are copied over it.
inline void put_text(capnp::Text::Builder target, std::string_view text) {
  char* to = target.begin();
  std::memset(to + round_up_to_word(text.size() + 1) - 8, 0, 8);
  copy_short(to, text.data(), text.size());
}

// Fills byte data allocated with `bytes.size()` bytes: the bytes and padding.
inline void put_data(capnp::Data::Builder target, std::span<const std::uint8_t> bytes) {
  bulk_copy(target.begin(), bytes.data(), bytes.size());
  std::memset(target.begin() + bytes.size(), 0, round_up_to_word(bytes.size()) - bytes.size());
}

// Like put_data, but with `deferred` (when given) a large byte string is only placed: its padding
// is written, and the framing copies its bytes from `bytes` (message_writer.hpp).
inline void put_data(capnp::Data::Builder target, std::span<const std::uint8_t> bytes,
                     DeferredBytes* deferred) {
  if (deferred == nullptr || bytes.size() < STREAMING_COPY_MIN_BYTES) {
    put_data(target, bytes);
    return;
  }
  deferred->add(target.begin(), bytes);
  std::memset(target.begin() + bytes.size(), 0, round_up_to_word(bytes.size()) - bytes.size());
}

}  // namespace dova::package
