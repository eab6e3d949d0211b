#pragma once

// What a record must satisfy to be written, beyond the package rules of validation: every text is
// UTF-8 and every enumerant one the schema defines, as the readers require, and every text, byte
// string and list fits the message format. The writers run this before they log or write anything,
// so a record they accept always reads back. A quick pass of plain comparisons clears nearly every
// record; only one it refuses is walked again, in the order the writers write it, so that the
// first fault found is the one reported.

#include <cstddef>

#include "dova/package/error.hpp"
#include "dova/package/profile.hpp"
#include "dova/package/records.hpp"

namespace dova::package {

// The first fault: `Utf8` or `SchemaEnum` exactly as the reader would report that field, or
// `Invalid` naming a field too long for the message format.
Result<void> check_writable(const Application& application);
Result<void> check_writable(const ProfileReport& report);

// Most bytes of a text (its NUL follows them) and of a byte string that a message holds.
inline constexpr std::size_t MAX_TEXT_BYTES = (std::size_t{1} << 29) - 2;
inline constexpr std::size_t MAX_DATA_BYTES = (std::size_t{1} << 29) - 1;

// Most elements of a list whose elements take `element_words` words each (0 for a list of numbers,
// which only its 29-bit element count bounds). A list of structs lies with its one-word tag and
// the one-word landing pad of its pointer in one segment of at most 2^29 - 1 words.
std::size_t max_list_elements(std::size_t element_words);

}  // namespace dova::package
