/*
 * Turns clock-rate text into whole hertz and prints rates and durations for people. The parser
 * splits the text into integer digits, fraction digits, a decimal exponent and an optional unit.
 * The unit adds to that exponent. It then strips zeros and rebuilds the value digit by digit,
 * checking each step for overflow. format_clock and format_microseconds each pick the largest unit
 * the value reaches.
 */
#include "clock.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <limits>

namespace dovapkg {
namespace {

struct Unit {
  std::string_view name;
  unsigned exponent;  // the unit is 10^exponent hertz
};

// Largest first: format_clock takes the first unit the rate reaches, so order decides the printed
// unit.
constexpr std::array<Unit, 4> UNITS{{{"ghz", 9}, {"mhz", 6}, {"khz", 3}, {"hz", 0}}};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only `a` is lowered, so `b` must already be lowercase, as every UNITS name is.
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// value * 10 + digit, or false on overflow.
bool push_digit(std::uint64_t& value, char digit) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const auto d = static_cast<std::uint64_t>(digit - '0');
  // The largest value that can take digit d without wrapping is (max - d) / 10. Checking against
  // it avoids computing value * 10 at all.
  if (value > (max - d) / 10) return false;
  value = value * 10 + d;
  return true;
}

}  // namespace

tl::expected<std::uint64_t, std::string> parse_clock_hz(std::string_view text) {
  const auto refuse = [&](std::string_view why) {
    return tl::unexpected(fmt::format("invalid clock rate \"{}\": {}", text, why));
  };
  std::size_t pos = 0;
  std::string_view whole;
  std::string_view fraction;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  whole = text.substr(0, pos);
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    fraction = text.substr(start, pos - start);
  }
  // A lone "." or text that starts with a unit or sign has no digits on either side and is refused
  // here.
  if (whole.empty() && fraction.empty()) {
    return refuse("expected a number of hertz such as 1500000000, 1e9, 1.5GHz or 850MHz");
  }
  // A decimal exponent: 1e9, 1.5E9, 15e-1GHz.
  long exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    const bool negative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) {
      // Far beyond any rate that fits; the size test below refuses it.
      if (exponent < 1000) exponent = exponent * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return refuse("the exponent has no digits");
    if (negative) exponent = -exponent;
  }
  std::string_view unit_text = text.substr(pos);
  // At most one space is allowed before the unit, so "850 MHz" parses but "850  MHz" does not.
  if (!unit_text.empty() && unit_text.front() == ' ') unit_text.remove_prefix(1);
  if (!unit_text.empty()) {
    bool known = false;
    for (const Unit& unit : UNITS) {
      if (equal_ignoring_case(unit_text, unit.name)) {
        exponent += unit.exponent;
        known = true;
      }
    }
    if (!known) return refuse("the unit must be Hz, kHz, MHz or GHz");
  }
  // The rate is the digits of whole and fraction times 10^(exponent - fraction digits). Zeros
  // at either end of the digits carry no value; what remains must be a whole number of hertz.
  std::string_view digits_whole = whole;
  while (!digits_whole.empty() && digits_whole.front() == '0') digits_whole.remove_prefix(1);
  // Example: "1.5GHz" gives whole "1", fraction "5" and exponent 9. The digits are "15" and the
  // scale is 9 - 1 = 8, so the rate is 15 followed by 8 zeros, which is 1500000000. "15e-1GHz"
  // reaches the same result through exponent -1 + 9.
  std::string digits = std::string(digits_whole) + std::string(fraction);
  long scale = exponent - static_cast<long>(fraction.size());
  while (!digits.empty() && digits.front() == '0') digits.erase(0, 1);
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++scale;
  }
  // Every spelling of zero, such as "0", "0.000GHz" or "0e5", ends here with no digits left.
  if (digits.empty()) return std::uint64_t{0};
  // "1.5Hz" leaves digits "15" with scale -1, which is a fraction of a hertz, so it is refused.
  if (scale < 0) return refuse("not a whole number of hertz");
  // Any scale above 20 means at least 10^20, which is more than the 64-bit maximum of about 1.8 *
  // 10^19. This also bounds the zero loop below.
  if (scale > 20) return refuse("too large");

  std::uint64_t hz = 0;
  bool fits = true;
  for (char c : digits) fits = fits && push_digit(hz, c);
  for (long i = 0; i < scale; ++i) fits = fits && push_digit(hz, '0');
  if (!fits) return refuse("too large");
  return hz;
}

std::optional<std::string> clock_rate_doubt(std::uint64_t hz) {
  if (hz == 0) return std::nullopt;  // unknown, and said so
  if (hz < LOWEST_LIKELY_HZ) {
    return fmt::format("clock rate {} is below {}; is the unit right?", format_clock(hz),
                       format_clock(LOWEST_LIKELY_HZ));
  }
  if (hz > HIGHEST_LIKELY_HZ) {
    return fmt::format("clock rate {} is above {}; is the unit right?", format_clock(hz),
                       format_clock(HIGHEST_LIKELY_HZ));
  }
  return std::nullopt;
}

std::string format_clock(std::uint64_t hz) {
  if (hz == 0) return "0 Hz (unknown)";
  for (const Unit& unit : UNITS) {
    std::uint64_t scale = 1;
    for (unsigned i = 0; i < unit.exponent; ++i) scale *= 10;
    // Example: 1500000000 reaches 10^9, so GHz is chosen; 1500000000 % 10^9 = 500000000, which
    // gives the fraction "500000000" trimmed to "5" and the text "1.5 GHz".
    if (hz >= scale) {
      const std::string_view name = unit.exponent == 9   ? "GHz"
                                    : unit.exponent == 6 ? "MHz"
                                    : unit.exponent == 3 ? "kHz"
                                                         : "Hz";
      if (hz % scale == 0) return fmt::format("{} {}", hz / scale, name);
      // Exact, so that a rate just past a bound never reads as the bound itself.
      std::string fraction = fmt::format("{:0{}}", hz % scale, unit.exponent);
      while (fraction.back() == '0') fraction.pop_back();
      return fmt::format("{}.{} {}", hz / scale, fraction, name);
    }
  }
  return fmt::format("{} Hz", hz);
}

double cycles_to_microseconds(std::uint64_t cycles, std::uint64_t hz) {
  if (hz == 0) return 0.0;
  return static_cast<double>(cycles) * 1e6 / static_cast<double>(hz);
}

std::string format_microseconds(double microseconds) {
  if (microseconds == 0.0) return "0 s";
  struct TimeUnit {
    std::string_view name;
    double microseconds;
  };
  constexpr std::array<TimeUnit, 4> units{{{"ns", 1e-3}, {"µs", 1.0}, {"ms", 1e3}, {"s", 1e6}}};
  std::size_t u = 0;
  while (u + 1 < units.size() && microseconds >= units[u + 1].microseconds) ++u;
  double value = microseconds / units[u].microseconds;
  // 999.7 ns prints as 1.00 µs, not as 1000 ns.
  if (value >= 999.5 && u + 1 < units.size()) {
    ++u;
    value = microseconds / units[u].microseconds;
  }
  // Two, one or zero decimals keep three significant digits, for example 1.23, 12.4 and 812. The
  // cut-offs sit at the values that would round up into the next width.
  const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
  return fmt::format("{:.{}f} {}", value, decimals, units[u].name);
}

}  // namespace dovapkg
