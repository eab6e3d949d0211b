// find_utf8_fault: the valid prefix and the length of the first bad sequence; is_ascii and
// utf8_check, the word-at-a-time test in front of it, against the byte-by-byte answer.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "utf8.hpp"

namespace dova::package {
namespace {

// One expectation: a case with no fault must be accepted, and a case with a fault must match both
// its valid prefix length and its error length.
struct Utf8Case {
  const char* label;
  std::string text;
  std::optional<Utf8Fault> fault;  // none: valid
};

// Builds an expected fault; an error_len of nullopt marks text that ends partway through a
// multibyte sequence, as in the truncated cases below.
Utf8Fault at(std::size_t valid_up_to, std::optional<std::size_t> error_len) {
  return Utf8Fault{valid_up_to, error_len};
}

TEST(Utf8, FindsTheFirstFault) {
  // error_len counts the bytes taken before the sequence failed. For example, "\xE2\x82(" accepts
  // the lead and one continuation, then refuses '(', giving at(0, 2). The overlong, surrogate and
  // out-of-range leads give 1 because their second byte is refused right after the lead.
  const Utf8Case cases[] = {
      {"empty", "", std::nullopt},
      {"ascii", "dova21 plain text", std::nullopt},
      {"ascii with nul", std::string("a\0b", 3), std::nullopt},
      {"two-byte", "\xC3\xA9t\xC3\xA9", std::nullopt},
      {"smallest two-byte", "\xC2\x80", std::nullopt},
      {"three-byte", "\xE2\x82\xAC", std::nullopt},
      {"smallest three-byte", "\xE0\xA0\x80", std::nullopt},
      {"last before surrogates", "\xED\x9F\xBF", std::nullopt},
      {"first after surrogates", "\xEE\x80\x80", std::nullopt},
      {"four-byte", "\xF0\x9D\x84\x9E", std::nullopt},
      {"largest code point", "\xF4\x8F\xBF\xBF", std::nullopt},
      {"long ascii run then multibyte", std::string(40, 'x') + "\xE2\x82\xAC", std::nullopt},

      {"lone continuation", "ab\x80", at(2, 1)},
      {"overlong C0 80", "\xC0\x80", at(0, 1)},
      {"overlong C1", "x\xC1\xBF", at(1, 1)},
      {"overlong three-byte", "\xE0\x80\x80", at(0, 1)},
      {"overlong four-byte", "\xF0\x80\x80\x80", at(0, 1)},
      {"surrogate ED A0 80", "\xED\xA0\x80", at(0, 1)},
      {"above U+10FFFF F4 90", "\xF4\x90\x80\x80", at(0, 1)},
      {"lead F5", "\xF5\x80\x80\x80", at(0, 1)},
      {"byte FF", "abc\xFF", at(3, 1)},

      {"truncated two-byte", "ok\xC3", at(2, std::nullopt)},
      {"truncated three-byte after one", "\xE2", at(0, std::nullopt)},
      {"truncated three-byte after two", "a\xE2\x82", at(1, std::nullopt)},
      {"truncated four-byte after three", "\xF0\x9D\x84", at(0, std::nullopt)},

      {"bad second of two", "\xC3(", at(0, 1)},
      {"bad second of three", "\xE2(\xAC", at(0, 1)},
      {"bad third of three", "\xE2\x82(", at(0, 2)},
      {"bad third of four", "\xF0\x9D(\x9E", at(0, 2)},
      {"bad fourth of four", "xy\xF0\x9D\x84(", at(2, 3)},
      {"fault after eight ascii bytes", std::string(8, 'a') + "\x80", at(8, 1)},
      {"fault after a valid multibyte", "\xE2\x82\xAC\xC3", at(3, std::nullopt)},
  };
  for (const Utf8Case& c : cases) {
    const auto fault = find_utf8_fault(c.text);
    // ASSERT ends the test on a mismatch in presence, since the fields of fault or c.fault below
    // can only be read when both are set.
    ASSERT_EQ(fault.has_value(), c.fault.has_value()) << c.label;
    if (!fault) continue;
    EXPECT_EQ(fault->valid_up_to, c.fault->valid_up_to) << c.label;
    EXPECT_EQ(fault->error_len, c.fault->error_len) << c.label;
  }
}

// The byte-by-byte answer the word-at-a-time test must match.
bool ascii_bytewise(const std::string& text) {
  for (const char c : text) {
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and this test
    // would never return false.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A text of `prefix` ASCII bytes, then `inserted`, then `suffix` ASCII bytes: the word test loads
// 8 bytes at a time with an overlapping last word, and 4 or single bytes below 8, so a non-ASCII
// byte at each side of those boundaries must still be seen.
std::string placed(std::size_t prefix, const std::string& inserted, std::size_t suffix) {
  // The 'a' and 'z' padding is all ASCII, so the inserted bytes are the only non-ASCII ones and
  // any fault must start at offset prefix.
  return std::string(prefix, 'a') + inserted + std::string(suffix, 'z');
}

TEST(Utf8, QuickCheckFindsFaultsAtEveryWordBoundary) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<Utf8Fault> fault;
  };
  // Offsets 7/8 and 15/16 sit on either side of an 8-byte load boundary. The byte at 17 of a
  // 20-byte text lies only in the overlapping last word (bytes 12 to 19). Texts of 7, 5 and 3
  // bytes exercise the loads below 8 bytes.
  const std::vector<Case> cases = {
      {"lone continuation at 0", placed(0, "\x80", 20), at(0, 1)},
      {"lone continuation at 7", placed(7, "\x80", 20), at(7, 1)},
      {"lone continuation at 8", placed(8, "\x80", 20), at(8, 1)},
      {"lone continuation at 15", placed(15, "\x80", 20), at(15, 1)},
      {"lone continuation at 16", placed(16, "\x80", 20), at(16, 1)},
      {"byte FF in the tail of 21", placed(20, "\xFF", 0), at(20, 1)},
      {"byte FF in the overlapping last word", placed(17, "\xFF", 2), at(17, 1)},
      {"byte FF last of 7", placed(6, "\xFF", 0), at(6, 1)},
      {"byte FF first of 5", placed(0, "\xFF", 4), at(0, 1)},
      {"byte FF middle of 3", placed(1, "\xFF", 1), at(1, 1)},
      {"byte FF alone", "\xFF", at(0, 1)},
      {"truncated two-byte at the end of 16", placed(15, "\xC3", 0), at(15, std::nullopt)},
      {"truncated three-byte at the end of 9", placed(7, "\xE2\x82", 0), at(7, std::nullopt)},
      {"truncated four-byte at the end of 11", placed(8, "\xF0\x9D\x84", 0), at(8, std::nullopt)},
      {"overlong two-byte at 7", placed(7, "\xC0\xAF", 9), at(7, 1)},
      {"overlong three-byte at 8", placed(8, "\xE0\x80\xAF", 9), at(8, 1)},
      {"overlong four-byte at 16", placed(16, "\xF0\x80\x80\xAF", 1), at(16, 1)},
      {"surrogate at 15", placed(15, "\xED\xA0\x80", 3), at(15, 1)},
      {"surrogate at 0", placed(0, "\xED\xBF\xBF", 0), at(0, 1)},
      {"valid two-byte at 7", placed(7, "\xC3\xA9", 8), std::nullopt},
      {"valid four-byte across 16", placed(14, "\xF0\x9F\x98\x80", 5), std::nullopt},
      {"ascii of 8", placed(8, "", 0), std::nullopt},
      {"ascii of 23", placed(23, "", 0), std::nullopt},
  };
  for (const Case& c : cases) {
    // is_ascii is checked against the byte loop on every case, valid or not, so both a missed and
    // a spurious non-ASCII byte show up.
    EXPECT_EQ(is_ascii(c.text), ascii_bytewise(c.text)) << c.label;
    const auto exact = find_utf8_fault(c.text);
    const auto quick = utf8_check(c.text);
    // Both the exact scan and the quick check must agree with the expectation on presence before
    // their fields are compared.
    ASSERT_EQ(exact.has_value(), c.fault.has_value()) << c.label;
    ASSERT_EQ(quick.has_value(), c.fault.has_value()) << c.label;
    if (!c.fault) continue;
    EXPECT_EQ(quick->valid_up_to, c.fault->valid_up_to) << c.label;
    EXPECT_EQ(quick->error_len, c.fault->error_len) << c.label;
    EXPECT_EQ(exact->valid_up_to, c.fault->valid_up_to) << c.label;
    EXPECT_EQ(exact->error_len, c.fault->error_len) << c.label;
  }
}

// Every length up to three words with one non-ASCII byte at every position, within a larger
// buffer so that a load beyond the text would see bytes that are not the text's.
TEST(Utf8, QuickCheckSeesEveryPositionOfEveryShortLength) {
  // 0x80 guard bytes surround the view, so a load reaching past either end would see non-ASCII and
  // make the clean text look invalid.
  const std::string guard(32, '\x80');
  // Sizes 0 through 24 cover every remainder of an 8-byte word across up to three words, including
  // the empty text.
  for (std::size_t size = 0; size <= 24; ++size) {
    const std::string clean = guard + std::string(size, 'q') + guard;
    const std::string_view ascii(clean.data() + guard.size(), size);
    EXPECT_TRUE(is_ascii(ascii)) << size;
    EXPECT_FALSE(utf8_check(ascii).has_value()) << size;
    for (std::size_t position = 0; position < size; ++position) {
      // 0x80 is a lone continuation and 0xFF is never valid. 0xC3 is a lead byte followed either
      // by 'q' (error_len 1) or, in the last position, by nothing (error_len none).
      for (const char bad : {'\x80', '\xC3', '\xFF'}) {
        // A fresh copy for each bad byte keeps exactly one non-ASCII byte inside the view.
        std::string buffer = clean;
        buffer[guard.size() + position] = bad;
        const std::string_view text(buffer.data() + guard.size(), size);
        EXPECT_FALSE(is_ascii(text)) << size << " at " << position;
        const auto exact = find_utf8_fault(text);
        const auto quick = utf8_check(text);
        ASSERT_TRUE(quick.has_value()) << size << " at " << position;
        ASSERT_TRUE(exact.has_value()) << size << " at " << position;
        // Each bad byte starts the fault, so the valid prefix equals its position. The error
        // length depends on the byte and on what follows it, so it is matched against the exact
        // scan rather than a fixed value.
        EXPECT_EQ(quick->valid_up_to, position);
        EXPECT_EQ(quick->error_len, exact->error_len) << size << " at " << position;
      }
    }
  }
}

}  // namespace
}  // namespace dova::package
