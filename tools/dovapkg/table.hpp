#pragma once

// Plain-text tables for the readable views, and the rule that condenses long ones.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovapkg {

enum class Align { Left, Right };

struct Column {
  std::string heading;
  Align align = Align::Left;
};

class Table {
 public:
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}
  void add_row(std::vector<std::string> cells);
  // A line of its own between rows, such as "... 980 more tiles".
  void add_note(std::string note);
  // Every line starts with `indent`; columns are two spaces apart; trailing blanks are dropped.
  std::string render(std::string_view indent = "") const;

 private:
  struct Row {
    std::vector<std::string> cells;
    std::optional<std::string> note;
  };
  std::vector<Column> columns_;
  std::vector<Row> rows_;
};

// Columns a text takes on a terminal: two for a wide character, none for a combining one.
std::size_t display_width(std::string_view text);

// A text from a package made safe for one table cell: characters a terminal acts on (controls,
// bidirectional marks, line separators) are escaped as \xNN or \uNNNN, a backslash and a double
// quote with a backslash, and an empty text shows as "".
std::string printable(std::string_view text);

// A line of the tool's own text holding names from outside (files, package texts), made safe to
// print: characters a terminal acts on, line breaks included, are escaped as printable() does;
// quotes and backslashes are the line's own.
std::string terminal_text(std::string_view text);

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string csv_text(std::string_view text);

// The rows of a long listing worth printing: every row when `all` is set or there are few;
// otherwise the first and last few, with one empty entry where the rest are left out.
inline constexpr std::size_t CONDENSE_ABOVE = 24;
std::vector<std::optional<std::size_t>> rows_to_show(std::size_t count, bool all);

// "... 980 more tiles (--all lists every row)" for the rows rows_to_show leaves out of `count`;
// `what` names the rows, or is empty.
std::string left_out_note(std::size_t count, std::string_view what);

// Adds the rows chosen by rows_to_show, `fill(i)` giving row i's cells, with a note where rows
// are left out.
template <class Fill>
void add_rows(Table& table, std::size_t count, bool all, std::string_view what, Fill fill) {
  for (const auto& row : rows_to_show(count, all)) {
    if (row) {
      table.add_row(fill(*row));
    } else {
      table.add_note(left_out_note(count, what));
    }
  }
}

}  // namespace dovapkg
