/*
 * Sets the budget's allowance from the message size, and throws when charge finds it exhausted.
 */
#include "decode_budget.hpp"

#include <kj/debug.h>

#include <algorithm>
#include <limits>

namespace dova::package {

// Capping at max/10 before multiplying avoids overflow; a 100-byte message gets the 1 MiB floor, a
// 200,000-byte one 2,000,000.
DecodeBudget::DecodeBudget(std::uint64_t message_bytes)
    : left_(std::max(MIN_BYTES, std::min(message_bytes, std::numeric_limits<std::uint64_t>::max() /
                                                            BYTES_PER_MESSAGE_BYTE) *
                                    BYTES_PER_MESSAGE_BYTE)) {}

void DecodeBudget::exhausted(std::uint64_t count, std::uint64_t size) {
  KJ_FAIL_REQUIRE("message decodes to more records than its size allows", count, size);
  KJ_UNREACHABLE;
}

}  // namespace dova::package
