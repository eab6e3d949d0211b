#pragma once

// The outcome the decode walk passes from one text or record to the next: nothing wrong, or the
// first fault of the content itself (a text that is not UTF-8, an enumeration value its schema
// does not define). Faults of the message's form are the message layer's exceptions and never
// pass through here.
//
// Eight bytes, trivially copyable, so it travels in a register: the walk returns one for every
// text and record, and a Result<void>, which holds a whole PackageError, cost a clear of about a
// hundred bytes on each of those returns.

#include <cstdint>
#include <optional>

#include "dova/package/error.hpp"
#include "utf8.hpp"

namespace dova::package {

class [[nodiscard]] DecodeStatus {
 public:
  constexpr DecodeStatus() = default;

  // A text's length fits 32 bits: the message layer refuses longer lists.
  static DecodeStatus utf8(const Utf8Fault& fault) {
    DecodeStatus status(Kind::Utf8);
    status.number_ = static_cast<std::uint32_t>(fault.valid_up_to);
    status.error_len_ = static_cast<std::uint8_t>(fault.error_len.value_or(0));
    return status;
  }
  static DecodeStatus undefined_enum(std::uint16_t raw_value) {
    DecodeStatus status(Kind::SchemaEnum);
    status.number_ = raw_value;
    return status;
  }

  explicit operator bool() const { return kind_ == Kind::Ok; }

  // The error of a fault; only for a status that is not ok.
  PackageError error() const {
    if (kind_ == Kind::SchemaEnum) {
      return PackageError::schema_enum(static_cast<std::uint16_t>(number_));
    }
    return PackageError::utf8(
        number_, error_len_ == 0 ? std::nullopt : std::optional<std::size_t>(error_len_));
  }

  Result<void> result() const {
    if (*this) return {};
    return tl::unexpected(error());
  }

 private:
  enum class Kind : std::uint8_t { Ok, Utf8, SchemaEnum };
  constexpr explicit DecodeStatus(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::Ok;
  std::uint8_t error_len_ = 0;  // 0: the text ended inside a sequence
  std::uint32_t number_ = 0;    // valid prefix of a text, or the undefined enumeration value
};

}  // namespace dova::package
