// Which part of a buffer is advised to be backed by huge pages.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "huge_pages.hpp"

namespace dova::package {
namespace {

constexpr std::uintptr_t PAGE = HUGE_PAGE_BYTES;
constexpr std::size_t MIN = HUGE_PAGE_ADVICE_MIN_BYTES;

// The span runs from the buffer's start rounded up to a PAGE boundary to its end rounded down. The
// minimum applies to the buffer's size, not the span's: an unaligned start with size MIN still
// gives MIN − PAGE, while MIN − 1 aligned bytes give nothing. In "large", 3·PAGE + 4096 rounds up
// to 4·PAGE and the end 303·PAGE + 4096 rounds down to 303·PAGE, leaving 299 pages.
TEST(HugePages, InteriorIsTheWholePagesInsideTheBuffer) {
  struct Case {
    const char* name;
    std::uintptr_t address;
    std::size_t size;
    HugePageSpan expected;
  };
  const Case cases[] = {
      {"aligned, exactly the minimum", 10 * PAGE, MIN, {10 * PAGE, MIN}},
      {"one byte below the minimum", 10 * PAGE, MIN - 1, {}},
      {"empty", 10 * PAGE, 0, {}},
      {"unaligned start loses the partial first page",
       10 * PAGE + 16,
       MIN,
       {11 * PAGE, MIN - PAGE}},
      {"unaligned end loses the partial last page", 10 * PAGE, MIN + PAGE - 1, {10 * PAGE, MIN}},
      {"both ends partial", 10 * PAGE + 1, MIN + PAGE, {11 * PAGE, MIN}},
      {"large", 3 * PAGE + 4096, 300 * PAGE, {4 * PAGE, 299 * PAGE}},
  };
  for (const Case& c : cases) {
    const HugePageSpan span = huge_page_interior(c.address, c.size);
    EXPECT_EQ(span.address, c.expected.address) << c.name;
    EXPECT_EQ(span.size, c.expected.size) << c.name;
    // Containment and alignment are checked only for a non-empty span; an empty one is compared
    // with the default span alone.
    if (span.size != 0) {
      EXPECT_GE(span.address, c.address) << c.name;
      EXPECT_LE(span.address + span.size, c.address + c.size) << c.name;
      EXPECT_EQ(span.address % PAGE, 0u) << c.name;
      EXPECT_EQ(span.size % PAGE, 0u) << c.name;
    }
  }
}

TEST(HugePages, AdviceKeepsTheBytes) {
  // Advice on memory already written, fresh memory and a small buffer changes none of their bytes.
  const std::size_t size = MIN + PAGE + 123;
  auto written = std::make_unique<std::uint8_t[]>(size);
  for (std::size_t i = 0; i < size; ++i) written[i] = static_cast<std::uint8_t>(i * 7);
  advise_huge_pages(written.get(), size);
  for (std::size_t i = 0; i < size; ++i) {
    ASSERT_EQ(written[i], static_cast<std::uint8_t>(i * 7)) << i;
  }
  // make_unique_for_overwrite leaves these bytes uninitialized, so the advice comes before any
  // page is touched, and the memset then shows the advised range can still be written.
  auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  advise_huge_pages(fresh.get(), size);
  std::memset(fresh.get(), 0x5A, size);  // advised memory stays writable
  // This buffer is far below the minimum, so the advice must leave it as it was.
  std::uint8_t small[64] = {1, 2, 3};
  advise_huge_pages(small, sizeof small);
  EXPECT_EQ(small[2], 3);
}

}  // namespace
}  // namespace dova::package
