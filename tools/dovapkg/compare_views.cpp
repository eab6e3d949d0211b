/*
 * Renders a profile comparison three ways: a text report with tables of kernels, operations and
 * tiles plus the most changed steps, a JSON object, and CSV lines. The text helpers turn signed
 * cycle deltas, optional percentages and presence flags into cells. Spread columns appear only
 * when either side has more than one run. The JSON form carries a gate object only when both a
 * rule and a decision are supplied.
 */
#include "compare_views.hpp"

#include <fmt/format.h>

#include <cmath>

#include "json_format.hpp"
#include "json_records.hpp"
#include "json_stream.hpp"
#include "report_views.hpp"
#include "table.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

std::string signed_cycles(double delta) {
  // The negated comparison also sends NaN here; any delta under 0.05 in magnitude prints as "0",
  // so 0.04 gives "0" while -1.2 gives "-" followed by the cycles text of 1.2.
  if (!(std::fabs(delta) >= 0.05)) return "0";  // shown as 0
  return (delta > 0 ? "+" : "-") + dp::cycles_text(std::fabs(delta));
}

// A change from 0 cycles has no percentage.
std::string percent_text(const std::optional<double>& percent) {
  if (!percent) return "-";
  // The sign is always shown with one decimal: 12.345 gives "+12.3%", -3 gives "-3.0%".
  return fmt::format("{:+.1f}%", *percent);
}

std::string row_state(const dp::ComparisonRow& row) {
  // Presence in before is checked first, so a row missing from both sides reads "added".
  if (!row.in_before) return "added";
  if (!row.in_after) return "removed";
  return "";
}

bool several_runs(const dp::ProfileComparison& c) { return c.before_runs > 1 || c.after_runs > 1; }

void rows_table(std::string& out, std::string_view title, std::string_view what,
                const std::vector<dp::ComparisonRow>& rows, bool spread, bool all) {
  // An empty list prints neither its title nor its table.
  if (rows.empty()) return;
  std::vector<Column> columns{{std::string(what)},
                              {"before", Align::Right},
                              {"after", Align::Right},
                              {"delta", Align::Right},
                              {"delta %", Align::Right}};
  if (spread) {
    columns.push_back({"spread before", Align::Right});
    columns.push_back({"spread after", Align::Right});
  }
  // This untitled last column carries the added or removed state from row_state.
  columns.push_back({""});
  Table table(std::move(columns));
  add_rows(table, rows.size(), all, "", [&](std::size_t index) {
    const dp::ComparisonRow& row = rows[index];
    // A side the row is missing from shows "-", and a row absent from before shows "new" in place
    // of a percentage.
    std::vector<std::string> cells{
        printable(row.key), row.in_before ? dp::cycles_text(row.before) : "-",
        row.in_after ? dp::cycles_text(row.after) : "-", signed_cycles(row.delta),
        row.in_before ? percent_text(row.delta_percent) : "new"};
    if (spread) {
      cells.push_back(dp::cycles_text(row.before_spread));
      cells.push_back(dp::cycles_text(row.after_spread));
    }
    cells.push_back(row_state(row));
    return cells;
  });
  out += fmt::format("\n{} (cycles; largest change first)\n{}", title, table.render());
}

}  // namespace

std::string comparison_text(const dp::ProfileComparison& c, std::size_t top, bool all) {
  // Pluralises by count: 1 gives "1 base run", 2 gives "2 base runs".
  const auto runs = [](std::uint64_t n, std::string_view side) {
    return fmt::format("{} {} run{}", n, side, n == 1 ? "" : "s");
  };
  std::string out = fmt::format("Comparing {} with {}: {}\n", runs(c.before_runs, "base"),
                                runs(c.after_runs, "new"),
                                c.method == dp::ComparisonMethod::MatchedSteps
                                    ? "the same plan, steps matched by tile and local index"
                                    : "different plans, totals compared by operation, kernel "
                                      "and tile");
  if (several_runs(c)) {
    out +=
        "Each side's step lengths are the medians over its runs; spread is max - min of a "
        "total over the runs.\n";
  }
  out += fmt::format("Total: {} → {} cycles, {}", dp::cycles_text(c.total.before),
                     dp::cycles_text(c.total.after), signed_cycles(c.total.delta));
  // The percentage is appended only when the comparison supplies one, which per percent_text it
  // does not for a change from 0 cycles.
  if (c.total.delta_percent) out += fmt::format(" ({})", percent_text(c.total.delta_percent));
  out += '\n';
  const bool spread = several_runs(c);
  rows_table(out, "Kernels", "kernel", c.kernels, spread, all);
  rows_table(out, "Operations", "operation", c.operations, spread, all);
  rows_table(out, "Tiles", "tile", c.tiles, spread, all);
  // A top of 0 hides the step table; otherwise at most top rows are shown, so top 5 with 3 changed
  // steps shows 3, reported as "3 of 3".
  if (!c.steps.empty() && top != 0) {
    Table table({{"tile", Align::Right},
                 {"step", Align::Right},
                 {"operation"},
                 {"kernel"},
                 {"before", Align::Right},
                 {"after", Align::Right},
                 {"delta", Align::Right}});
    const std::size_t shown = std::min(top, c.steps.size());
    for (std::size_t i = 0; i < shown; ++i) {
      const dp::StepChange& step = c.steps[i];
      table.add_row({std::to_string(step.physical_tile), std::to_string(step.local_index),
                     printable(step.operation), printable(step.kernel),
                     dp::cycles_text(step.before), dp::cycles_text(step.after),
                     signed_cycles(step.delta)});
    }
    out += fmt::format("\nMost changed steps ({} of {} that changed)\n{}", shown,
                       dp::group_thousands(c.steps.size()), table.render());
  }
  const auto names = [](const std::vector<std::string>& list) {
    std::vector<std::string> shown;
    for (const std::string& name : list) shown.push_back(printable(name));
    return fmt::format("{}", fmt::join(shown, ", "));
  };
  if (!c.added_operations.empty())
    out += fmt::format("\nAdded operations: {}\n", names(c.added_operations));
  if (!c.removed_operations.empty()) {
    // The blank separator is added only when no Added line came first, so both lists share one
    // preceding blank line.
    out += fmt::format("{}Removed operations: {}\n", c.added_operations.empty() ? "\n" : "",
                       names(c.removed_operations));
  }
  return out;
}

void write_comparison_json(JsonStream& out, const dp::ProfileComparison& c,
                           const std::optional<dp::GateRule>& rule,
                           const std::optional<dp::GateDecision>& decision) {
  out.begin_object();
  out.member("format", COMPARE_FORMAT);
  write_members(out, c);
  // Both must be present; a rule without a decision writes no gate at all.
  if (rule && decision) {
    out.key("gate");
    out.begin_object();
    write_members(out, *rule);
    write_members(out, *decision);
    out.end_object();
  }
  out.end_object();
}

std::string comparison_csv(const dp::ProfileComparison& c) {
  // The header names the ten fields the line lambda writes, in the same order; fmt prints the two
  // presence flags as true or false.
  std::string out =
      "table,key,before,after,delta,delta_percent,before_spread,after_spread,in_before,in_after\n";
  const auto line = [&](std::string_view table, const dp::ComparisonRow& row) {
    // Cycle values are written as raw numbers, not the grouped text of the table, and a missing
    // percentage leaves an empty field rather than "-".
    out += fmt::format("{},{},{},{},{},{},{},{},{},{}\n", table, csv_text(row.key), row.before,
                       row.after, row.delta,
                       row.delta_percent ? fmt::format("{:.4f}", *row.delta_percent) : "",
                       row.before_spread, row.after_spread, row.in_before, row.in_after);
  };
  // The total comes first, then tiles, operations and kernels, the reverse of the table order in
  // the text view.
  line("total", c.total);
  for (const dp::ComparisonRow& row : c.tiles) line("tile", row);
  for (const dp::ComparisonRow& row : c.operations) line("operation", row);
  for (const dp::ComparisonRow& row : c.kernels) line("kernel", row);
  return out;
}

}  // namespace dovapkg
