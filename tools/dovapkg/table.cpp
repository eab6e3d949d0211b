#include "table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <clocale>
#include <cwchar>
#include <utility>

namespace dovapkg {

void Table::add_row(std::vector<std::string> cells) {
  cells.resize(columns_.size());
  rows_.push_back(Row{std::move(cells), std::nullopt});
}

void Table::add_note(std::string note) { rows_.push_back(Row{{}, std::move(note)}); }

namespace {

// The code point of the UTF-8 sequence at `text[at]` and its length. A byte that starts no whole
// sequence (package texts are checked UTF-8, file names need not be) is `raw`: it stands alone.
struct CodePoint {
  char32_t value;
  std::size_t length;
  bool raw;
};

CodePoint code_point_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, false};
  const std::size_t length = lead < 0xC2   ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
  if (length == 0 || at + length > text.size()) return {lead, 1, true};
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {lead, 1, true};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // An overlong form, a surrogate or a value past U+10FFFF is no character: its bytes stand
  // alone, so two different names never show alike.
  constexpr char32_t SHORTEST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < SHORTEST[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    return {lead, 1, true};
  }
  return {value, length, false};
}

// A character a terminal acts on rather than shows: C0 and C1 controls, DEL, and the marks that
// reorder or break the text around them (bidirectional controls, line and paragraph separators).
bool acts_on_terminal(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// "\xNN" for a byte, "\uNNNN" for a code point.
void append_escape(std::string& out, CodePoint c) {
  const auto value = static_cast<unsigned>(c.value);
  out +=
      c.value < 0x80 || c.raw ? fmt::format("\\x{:02x}", value) : fmt::format("\\u{:04x}", value);
}

// The terminal's own table of character widths (wcwidth) for a UTF-8 locale, which every C
// library here carries as C.UTF-8; null where there is none.
locale_t utf8_locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

}  // namespace

std::size_t display_width(std::string_view text) {
  const locale_t locale = utf8_locale();
  const locale_t previous = locale ? ::uselocale(locale) : locale_t{};
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    at += c.length;
    const int columns = locale && !c.raw ? ::wcwidth(static_cast<wchar_t>(c.value)) : 1;
    width += columns < 0 ? 1 : static_cast<std::size_t>(columns);
  }
  if (locale) ::uselocale(previous);
  return width;
}

std::string Table::render(std::string_view indent) const {
  std::vector<std::size_t> widths;
  for (const Column& column : columns_) widths.push_back(display_width(column.heading));
  for (const Row& row : rows_) {
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      widths[i] = std::max(widths[i], display_width(row.cells[i]));
    }
  }
  std::string out;
  const auto line = [&](const std::vector<std::string>& cells) {
    std::string text(indent);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::string padding(widths[i] - display_width(cells[i]), ' ');
      if (i != 0) text += "  ";
      text += columns_[i].align == Align::Right ? padding + cells[i] : cells[i] + padding;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  };
  std::vector<std::string> headings;
  for (const Column& column : columns_) headings.push_back(column.heading);
  line(headings);
  for (const Row& row : rows_) {
    if (row.note) {
      out += std::string(indent) + *row.note + "\n";
    } else {
      line(row.cells);
    }
  }
  return out;
}

namespace {

// Characters a terminal acts on escaped; with `marks`, a backslash and a double quote too, so that
// an escape or "" in a name cannot pass for one made here.
std::string escaped(std::string_view text, bool marks) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    if (marks && (c.value == '\\' || c.value == '"')) {
      out += '\\';
      out += static_cast<char>(c.value);
    } else if (c.raw || acts_on_terminal(c.value)) {
      append_escape(out, c);
    } else {
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) {
  return text.empty() ? std::string("\"\"") : escaped(text, true);
}

std::string terminal_text(std::string_view text) { return escaped(text, false); }

std::string csv_text(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::vector<std::optional<std::size_t>> rows_to_show(std::size_t count, bool all) {
  constexpr std::size_t head = 16;
  constexpr std::size_t tail = 4;
  std::vector<std::optional<std::size_t>> rows;
  if (all || count <= CONDENSE_ABOVE) {
    for (std::size_t i = 0; i < count; ++i) rows.emplace_back(i);
    return rows;
  }
  for (std::size_t i = 0; i < head; ++i) rows.emplace_back(i);
  rows.emplace_back(std::nullopt);
  for (std::size_t i = count - tail; i < count; ++i) rows.emplace_back(i);
  return rows;
}

std::string left_out_note(std::size_t count, std::string_view what) {
  const std::size_t shown = rows_to_show(count, false).size() - 1;
  return fmt::format("... {} more {}{}(--all lists every row)", count - shown, what,
                     what.empty() ? "" : " ");
}

}  // namespace dovapkg
