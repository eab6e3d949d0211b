// The statistics views: steps grouped by kind, operation, kernel or tile, and the imbalance
// across tiles.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "clock.hpp"
#include "plural.hpp"
#include "report_views.hpp"
#include "table.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

// Turns a fraction into a percentage with one decimal: 0.1234 gives 12.3%.
std::string percent(double fraction) { return fmt::format("{:.1f}%", 100.0 * fraction); }

// max / mean, which a mean of 0 leaves undefined (the library gives 0 there).
std::string ratio(const dp::TileSpread& spread) {
  // For example a max of 150 over a mean of 100 prints 1.50.
  return spread.mean == 0 ? "-" : fmt::format("{:.2f}", spread.max_over_mean);
}

// Builds the text in parentheses after both views' titles: the clock, then the selection only when
// describe_selection reports a filter.
std::string heading(const dp::ProfileReport& report, const ViewOptions& options) {
  std::string out = fmt::format("clock {}", format_clock(report.clock_hz));
  if (const std::string selected = describe_selection(options.selection); !selected.empty()) {
    out += fmt::format("; selected: {}", selected);
  }
  return out;
}

}  // namespace

// Names each active filter in a fixed order (tiles, kinds, operation, kernel, cycle window) and
// joins them with "; ". An empty selection yields an empty string, which heading and the summary
// take as nothing selected.
std::string describe_selection(const dp::SampleSelection& selection) {
  std::vector<std::string> parts;
  if (!selection.tiles.empty())
    parts.push_back(fmt::format("tiles {}", fmt::join(selection.tiles, ", ")));
  if (!selection.kinds.empty()) {
    std::vector<std::string_view> names;
    for (dp::ProfileStepKind kind : selection.kinds) names.push_back(dp::to_string(kind));
    parts.push_back(fmt::format("kinds {}", fmt::join(names, ", ")));
  }
  if (!selection.operation.empty()) {
    parts.push_back(fmt::format("operation \"{}\"", printable(selection.operation)));
  }
  if (!selection.kernel.empty()) {
    parts.push_back(fmt::format("kernel \"{}\"", printable(selection.kernel)));
  }
  // A from_cycle of 0 with no to_cycle is the unbounded window and prints nothing. Setting either
  // bound prints the window, with the upper bound only when to_cycle holds a value.
  if (selection.from_cycle != 0 || selection.to_cycle) {
    parts.push_back(selection.to_cycle ? fmt::format("steps starting from cycle {} to {}",
                                                     dp::group_thousands(selection.from_cycle),
                                                     dp::group_thousands(*selection.to_cycle))
                                       : fmt::format("steps starting from cycle {}",
                                                     dp::group_thousands(selection.from_cycle)));
  }
  // fmt::join over no parts formats as nothing, which gives the empty result.
  return fmt::format("{}", fmt::join(parts, "; "));
}

// Prints one row per group that group_statistics returns for this grouping and selection, in the
// library's order, with the cycle statistics of the steps in that group. Rows go through add_rows
// together with options.all.
std::string report_groups(const dp::ProfileReport& report, dp::StatisticsGrouping grouping,
                          const ViewOptions& options) {
  const std::vector<dp::GroupStatistics> groups =
      dp::group_statistics(report, grouping, options.selection);
  // A clock of 0 means the rate is unknown, so the total time column and its cell are left out.
  const bool timed = report.clock_hz != 0;
  std::string out =
      fmt::format("Cycles by {} ({})\n", dp::to_string(grouping), heading(report, options));
  // The title line is kept even when nothing matches, so the selection stays visible.
  if (groups.empty()) return out + "No steps selected.\n";
  std::vector<Column> columns{{std::string(dp::to_string(grouping))},
                              {"steps", Align::Right},
                              {"total cycles", Align::Right},
                              {"share", Align::Right},
                              {"min", Align::Right},
                              {"median", Align::Right},
                              {"p95", Align::Right},
                              {"max", Align::Right},
                              {"mean", Align::Right}};
  // This column and the cell pushed in the row lambda both depend on timed; otherwise rows would
  // not match the header.
  if (timed) columns.push_back({"total time", Align::Right});
  Table table(std::move(columns));
  // Shares of no cycles at all are undefined, as in the summary (the library gives 0 there).
  const bool no_cycles = std::all_of(groups.begin(), groups.end(),
                                     [](const auto& group) { return group.cycles.total == 0; });
  add_rows(table, groups.size(), options.all, "", [&](std::size_t row) {
    const dp::GroupStatistics& group = groups[row];
    const dp::CycleStatistics& c = group.cycles;
    // Cells follow the column order above. The mean is a double and goes through cycles_text,
    // while the integer statistics use group_thousands.
    std::vector<std::string> cells{printable(group.key),         dp::group_thousands(c.count),
                                   dp::group_thousands(c.total), no_cycles ? "-" : percent(c.share),
                                   dp::group_thousands(c.min),   dp::group_thousands(c.median),
                                   dp::group_thousands(c.p95),   dp::group_thousands(c.max),
                                   dp::cycles_text(c.mean)};
    if (timed) {
      cells.push_back(format_microseconds(cycles_to_microseconds(c.total, report.clock_hz)));
    }
    return cells;
  });
  out += table.render();
  out += "Median and p95 are nearest-rank values of the step lengths, in cycles.\n";
  return out;
}

// Reports how unevenly the selected tiles are loaded. It prints first the spread of per-tile
// totals with the slowest tile, then the step positions shared by two or more tiles, in the order
// tile_imbalance returns them.
std::string report_imbalance(const dp::ProfileReport& report, const ViewOptions& options) {
  const dp::TileImbalance imbalance = dp::tile_imbalance(report, options.selection);
  const dp::TileSpread& totals = imbalance.totals;
  // Singular only for exactly one tile; 0 and larger counts take the plural.
  std::string out = fmt::format("Imbalance across {} {} ({})\n", dp::group_thousands(totals.tiles),
                                totals.tiles == 1 ? "tile" : "tiles", heading(report, options));
  if (totals.tiles == 0) return out + "No tiles selected.\n";
  out += fmt::format("Tile totals: min {}, mean {}, max {} cycles; max / mean {}\n",
                     dp::group_thousands(totals.min), dp::cycles_text(totals.mean),
                     dp::group_thousands(totals.max), ratio(totals));
  out += fmt::format("Critical tile: {}, {}", totals.slowest_tile,
                     plural_grouped(totals.max, "cycle", "cycles"));
  if (report.clock_hz != 0) {
    out += fmt::format(", {}",
                       format_microseconds(cycles_to_microseconds(totals.max, report.clock_hz)));
  }
  // Subtracts dp::shown_cycles of the mean rather than the raw mean; a max of 120 against a mean
  // of 100 is a difference of 20.
  const std::string above =
      dp::cycles_text(static_cast<double>(totals.max) - dp::shown_cycles(totals.mean));
  // Singular only when the formatted difference is exactly the text 1.
  out += fmt::format(" ({} {} above the mean)\n", above, above == "1" ? "cycle" : "cycles");
  // Checked before options.top, so this message appears even when the table is turned off.
  if (imbalance.steps.empty()) return out + "No step position is shared by two or more tiles.\n";
  // A top of 0 keeps only the tile totals.
  if (options.top == 0) return out;

  // Caps the table at the available positions: top 10 with 4 shared positions shows 4 of 4.
  const std::size_t shown = std::min(options.top, imbalance.steps.size());
  out += fmt::format("\nMost imbalanced steps ({} of {}; max - mean, largest first)\n", shown,
                     plural_grouped(imbalance.steps.size(), "shared position", "shared positions"));
  Table table({{"step", Align::Right},
               {"phase", Align::Right},
               {"epoch", Align::Right},
               {"operation"},
               {"tiles", Align::Right},
               {"min", Align::Right},
               {"mean", Align::Right},
               {"max", Align::Right},
               {"slowest tile", Align::Right},
               {"max / mean", Align::Right}});
  for (std::size_t i = 0; i < shown; ++i) {
    const dp::StepSpread& step = imbalance.steps[i];
    // The position is identified by local index, phase and epoch; the spread cells come from
    // step.cycles and use the same mean-0 rule as the totals.
    table.add_row({std::to_string(step.local_index), std::to_string(step.phase),
                   std::to_string(step.epoch), printable(step.operation),
                   dp::group_thousands(step.cycles.tiles), dp::group_thousands(step.cycles.min),
                   dp::cycles_text(step.cycles.mean), dp::group_thousands(step.cycles.max),
                   std::to_string(step.cycles.slowest_tile), ratio(step.cycles)});
  }
  out += table.render();
  return out;
}

}  // namespace dovapkg
