#include "json_stream.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>

namespace dovapkg {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr char HEX[] = "0123456789abcdef";

// The characters JSON escapes with a letter; other control characters are written as \u00XX.
struct ShortEscape {
  unsigned char byte;
  std::string_view text;
};
constexpr ShortEscape SHORT_ESCAPES[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"},
                                         {'\t', "\\t"}, {'\n', "\\n"},  {'\f', "\\f"},
                                         {'\r', "\\r"}};

// The length of the UTF-8 sequence that `lead` starts and the allowed range of its second byte
// (which excludes overlong forms, surrogates and code points beyond U+10FFFF); 0 for a byte that
// cannot start a sequence.
struct LeadByte {
  int length;
  unsigned char low;
  unsigned char high;
};

LeadByte lead_byte(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes from `at` form one valid UTF-8 sequence; otherwise the negated length of the
// ill-formed start to replace: the lead byte alone, or the lead and the continuation bytes that
// were still acceptable (the byte that broke the sequence is read again on its own).
std::ptrdiff_t utf8_sequence(std::string_view text, std::size_t at) {
  const LeadByte lead = lead_byte(static_cast<unsigned char>(text[at]));
  if (lead.length == 0) return -1;
  for (int k = 1; k < lead.length; ++k) {
    if (at + k >= text.size()) return -k;
    const auto byte = static_cast<unsigned char>(text[at + k]);
    const unsigned char low = k == 1 ? lead.low : 0x80;
    const unsigned char high = k == 1 ? lead.high : 0xBF;
    if (byte < low || byte > high) return -k;
  }
  return lead.length;
}

// Bytes that a string copies as they are.
bool plain(unsigned char byte) {
  return byte >= 0x20 && byte != '"' && byte != '\\' && byte < 0x80;
}

}  // namespace

void write_json_string(TextOutput& out, std::string_view text) {
  out.put('"');
  write_json_escaped(out, text);
  out.put('"');
}

void write_json_escaped(TextOutput& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
    out.put(text.substr(i, run - i));
    i = run;
    if (i == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::ptrdiff_t length = utf8_sequence(text, i);
      if (length > 0) {
        out.put(text.substr(i, static_cast<std::size_t>(length)));
        i += static_cast<std::size_t>(length);
      } else {
        out.put(REPLACEMENT);
        i += static_cast<std::size_t>(-length);
      }
      continue;
    }
    const auto* escape = std::find_if(std::begin(SHORT_ESCAPES), std::end(SHORT_ESCAPES),
                                      [&](const ShortEscape& entry) { return entry.byte == byte; });
    if (escape != std::end(SHORT_ESCAPES)) {
      out.put(escape->text);
    } else {
      const char escaped[] = {'\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 0xF]};
      out.put(std::string_view(escaped, sizeof escaped));
    }
    ++i;
  }
}

JsonStream::JsonStream(TextOutput& out, int indent) : out_(out), indent_(indent) {}

void JsonStream::newline_and_indent(std::size_t depth) {
  out_.put('\n');
  const std::size_t width = depth * static_cast<std::size_t>(indent_);
  if (spaces_.size() < width) spaces_.resize(width * 2, ' ');
  out_.put(std::string_view(spaces_).substr(0, width));
}

void JsonStream::next_item() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;  // the top-level value
  if (!empty_.back()) out_.put(',');
  empty_.back() = false;
  if (indent_ >= 0) newline_and_indent(empty_.size());
}

void JsonStream::open(char bracket) {
  next_item();
  out_.put(bracket);
  empty_.push_back(true);
}

void JsonStream::close(char bracket) {
  const bool was_empty = empty_.back();
  empty_.pop_back();
  if (!was_empty && indent_ >= 0) newline_and_indent(empty_.size());
  out_.put(bracket);
}

void JsonStream::key(std::string_view name) {
  next_item();
  write_json_string(out_, name);
  out_.put(indent_ >= 0 ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

template <class Integer>
void JsonStream::integer(Integer number) {
  next_item();
  char* at = out_.room(24);
  out_.commit(static_cast<std::size_t>(std::to_chars(at, at + 24, number).ptr - at));
}

void JsonStream::value(std::uint64_t number) { integer(number); }
void JsonStream::value(std::int64_t number) { integer(number); }

void JsonStream::value(double number) {
  next_item();
  if (!std::isfinite(number)) return out_.put("null");
  // The JSON library's own shortest form, so numbers keep their bytes.
  char* at = out_.room(64);
  out_.commit(static_cast<std::size_t>(nlohmann::detail::to_chars(at, at + 64, number) - at));
}

void JsonStream::value(bool flag) {
  next_item();
  out_.put(flag ? std::string_view("true") : std::string_view("false"));
}

void JsonStream::null() {
  next_item();
  out_.put("null");
}

void JsonStream::begin_string() {
  next_item();
  out_.put('"');
}

void JsonStream::string_piece(std::string_view text) { write_json_escaped(out_, text); }

void JsonStream::end_string() { out_.put('"'); }

void JsonStream::value(std::string_view text) {
  next_item();
  write_json_string(out_, text);
}

}  // namespace dovapkg
