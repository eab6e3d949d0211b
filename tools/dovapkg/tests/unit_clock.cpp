/*
 * Checks the clock helpers: which texts parse_clock_hz accepts as whole hertz and which it
 * refuses, the bounds at which clock_rate_doubt warns, how format_clock chooses its unit, and the
 * formatting of durations and conversion from cycles.
 */
#include <gtest/gtest.h>

#include "clock.hpp"

namespace dovapkg {
namespace {

// A text paired with the whole number of hertz it must parse to.
struct ClockCase {
  const char* text;
  std::uint64_t hz;
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const ClockCase& value, std::ostream* out) { *out << value.text; }

class ClockAccepts : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockAccepts, GivesWholeHertz) {
  const auto parsed = parse_clock_hz(GetParam().text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, GetParam().hz);
}

// The cases cover unit suffixes in any case, an optional single space before the unit, fractions
// and exponents. "0.000001MHz" is exactly 1 Hz. "18446744073.709551615GHz" and
// "1.8446744073709551615e19" are 2^64 − 1, the largest value a uint64 holds.
INSTANTIATE_TEST_SUITE_P(
    Forms, ClockAccepts,
    ::testing::Values(ClockCase{"1500000000", 1'500'000'000}, ClockCase{"1.5GHz", 1'500'000'000},
                      ClockCase{"1.5 GHz", 1'500'000'000}, ClockCase{"1.5ghz", 1'500'000'000},
                      ClockCase{"850MHz", 850'000'000}, ClockCase{"850.000MHz", 850'000'000},
                      ClockCase{"0.000001MHz", 1}, ClockCase{"32kHz", 32'000},
                      ClockCase{"100Hz", 100}, ClockCase{".5kHz", 500}, ClockCase{"0", 0},
                      ClockCase{"0GHz", 0}, ClockCase{"7.", 7},
                      ClockCase{"18446744073709551615", 18'446'744'073'709'551'615u},
                      ClockCase{"18446744073.709551615GHz", 18'446'744'073'709'551'615u},
                      ClockCase{"1e9", 1'000'000'000}, ClockCase{"1.5E9", 1'500'000'000},
                      ClockCase{"15e-1GHz", 1'500'000'000}, ClockCase{"2e+3 kHz", 2'000'000},
                      ClockCase{"0e99", 0},
                      ClockCase{"1.8446744073709551615e19", 18'446'744'073'709'551'615u}));

class ClockRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(ClockRefuses, WithAMessageNamingTheText) {
  const auto parsed = parse_clock_hz(GetParam());
  // If the text is accepted after all, the parsed value is printed.
  ASSERT_FALSE(parsed) << *parsed;
  // The error must quote the text, e.g. "1.5 THz" inside double quotes.
  EXPECT_NE(parsed.error().find(std::string("\"") + GetParam() + "\""), std::string::npos)
      << parsed.error();
}

// Refused for a fraction of a hertz ("1.5", "0.5Hz", "1e-1", "1.2345678901GHz" = 1234567890.1 Hz),
// for going past 2^64 − 1 ("18446744073709551616", "2e19"), for an unknown unit, for a sign, and
// for stray or doubled spaces.
INSTANTIATE_TEST_SUITE_P(Forms, ClockRefuses,
                         ::testing::Values("", "GHz", ".", "-1", "+5", "e9", "1e", "1e-", "1e-1",
                                           "2e19", "1e9999999999", "1e-9999999999GHz", "1.5",
                                           "1.5.5GHz", "1.5 THz", "1.5  GHz", "1.5GHz ",
                                           "1.2345678901GHz", "0.5Hz", "18446744073709551616",
                                           "18446744073.709551616GHz", "99999999999GHz"));

// Both bounds are inclusive: 1000 Hz and 100 GHz give no doubt. 0 gives none either.
TEST(ClockDoubt, OutsideOneKilohertzToOneHundredGigahertz) {
  EXPECT_EQ(clock_rate_doubt(0), std::nullopt);
  EXPECT_EQ(clock_rate_doubt(1'000), std::nullopt);
  EXPECT_EQ(clock_rate_doubt(100'000'000'000), std::nullopt);
  EXPECT_EQ(clock_rate_doubt(999), "clock rate 999 Hz is below 1 kHz; is the unit right?");
  EXPECT_EQ(clock_rate_doubt(200'000'000'000),
            "clock rate 200 GHz is above 100 GHz; is the unit right?");
}

TEST(ClockFormat, PicksTheLargestUnitThatFits) {
  EXPECT_EQ(format_clock(1'500'000'000), "1.5 GHz");
  EXPECT_EQ(format_clock(850'000'000), "850 MHz");
  EXPECT_EQ(format_clock(32'000), "32 kHz");
  EXPECT_EQ(format_clock(999), "999 Hz");
  EXPECT_EQ(format_clock(0), "0 Hz (unknown)");
  // Exact however many digits it takes: a rate just past a bound does not read as the bound.
  EXPECT_EQ(format_clock(100'000'000'100), "100.0000001 GHz");
  EXPECT_EQ(format_clock(18'446'744'073'709'551'615u), "18446744073.709551615 GHz");
  EXPECT_EQ(clock_rate_doubt(100'000'000'100),
            "clock rate 100.0000001 GHz is above 100 GHz; is the unit right?");
}

// Three significant figures: 0.9997 µs rounds to 1000 ns, which moves it up to "1.00 µs".
TEST(Durations, ReadableWithThreeFigures) {
  EXPECT_EQ(format_microseconds(0.8123), "812 ns");
  EXPECT_EQ(format_microseconds(0.9997), "1.00 µs");  // not "1000 ns"
  EXPECT_EQ(format_microseconds(12.44), "12.4 µs");
  EXPECT_EQ(format_microseconds(3051.0), "3.05 ms");
  EXPECT_EQ(format_microseconds(2.5e6), "2.50 s");
  EXPECT_EQ(format_microseconds(0), "0 s");
  // 3000 cycles at 1.5 GHz is 2 µs. A clock of 0 gives 0 rather than a division by zero.
  EXPECT_DOUBLE_EQ(cycles_to_microseconds(3000, 1'500'000'000), 2.0);
  EXPECT_EQ(cycles_to_microseconds(3000, 0), 0.0);
}

}  // namespace
}  // namespace dovapkg
