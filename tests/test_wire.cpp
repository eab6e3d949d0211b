/*
 * Checks the little-endian word helpers and the overflow-aware arithmetic. Loads, stores and
 * appends must agree on byte order, checked sums and products give no value past their width, and
 * saturating sums stop at the maximum.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "dova/package/wire.hpp"

namespace dova::package {
namespace {

TEST(Wire, LittleEndianLoadsStoresAndAppendsAgree) {
  const std::array<std::uint8_t, 4> bytes{0x04, 0x03, 0x02, 0xf1};
  EXPECT_EQ(load_le32(bytes.data()), 0xf1020304u);

  std::array<std::uint8_t, 6> stored{};
  // Storing at offset 1 writes exactly four bytes and leaves both neighbours zero.
  store_le32(stored.data() + 1, 0xf1020304u);
  EXPECT_EQ(stored, (std::array<std::uint8_t, 6>{0, 0x04, 0x03, 0x02, 0xf1, 0}));

  std::vector<std::uint8_t> appended{9};
  append_le32(appended, 0xf1020304u);
  EXPECT_EQ(appended, (std::vector<std::uint8_t>{9, 0x04, 0x03, 0x02, 0xf1}));
}

TEST(Wire, SumsAndProductsStopAtTheirWidth) {
  constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(checked_add<std::uint64_t>(u64_max - 1, 1), u64_max);
  EXPECT_EQ(checked_add<std::uint64_t>(u64_max, 1), std::nullopt);
  EXPECT_EQ(checked_add<std::uint32_t>(u32_max, 1), std::nullopt);
  EXPECT_EQ(checked_add<std::uint32_t>(0x4c000, 0x100), 0x4c100u);

  EXPECT_EQ(checked_mul<std::uint64_t>(0, u64_max), 0u);
  EXPECT_EQ(checked_mul<std::uint64_t>(u64_max / 4, 4), u64_max / 4 * 4);
  // u64_max / 4 + 1 times 4 is 2^64, one past the range.
  EXPECT_EQ(checked_mul<std::uint64_t>(u64_max / 4 + 1, 4), std::nullopt);

  EXPECT_EQ(saturating_add<std::uint64_t>(u64_max - 2, 2), u64_max);
  EXPECT_EQ(saturating_add<std::uint64_t>(u64_max - 2, 3), u64_max);
  EXPECT_EQ(saturating_add<std::uint64_t>(5, 7), 12u);
}

}  // namespace
}  // namespace dova::package
