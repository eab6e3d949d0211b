/*
 * Builds the summary view. tile_totals gives one TileTotals per selected tile. report_summary sums
 * them into an overall row and keeps a pointer to the tile with the most cycles. It then prints a
 * header, a per-tile table (with an "all" row when there are several tiles) and a table of the
 * longest single steps from longest_samples. tile_columns and tile_row must agree on column order
 * and take the same timed and activity flags, and a clock of 0 drops every time column and cell.
 */
#include <fmt/format.h>

#include <algorithm>

#include "clock.hpp"
#include "plural.hpp"
#include "profile_math.hpp"
#include "report_views.hpp"
#include "table.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

// A whole of 0 gives "-" instead of dividing by zero; otherwise one decimal, so 250 of 1000 gives
// 25.0%.
std::string share(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return "-";
  return fmt::format("{:.1f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// A kind's cycles, followed in parentheses by their share of the row's own total.
std::string kind_cell(std::uint64_t cycles, std::uint64_t total) {
  return fmt::format("{} ({})", dp::group_thousands(cycles), share(cycles, total));
}

std::string time_of(std::uint64_t cycles, std::uint64_t clock_hz) {
  return format_microseconds(cycles_to_microseconds(cycles, clock_hz));
}

// True as soon as any counter of any tile is non-zero. One such counter adds the activity columns
// to every row, so the table stays rectangular.
bool any_activity(const std::vector<dp::TileTotals>& tiles) {
  return std::any_of(tiles.begin(), tiles.end(), [](const dp::TileTotals& t) {
    return std::any_of(t.exchange_activity.begin(), t.exchange_activity.end(),
                       [](std::uint64_t c) { return c != 0; });
  });
}

// Column order must match tile_row: tile, steps, total, optional wall time, one column per
// STEP_KINDS entry, then the optional exchange activity kinds.
std::vector<Column> tile_columns(bool timed, bool activity) {
  std::vector<Column> columns{
      {"tile", Align::Right}, {"steps", Align::Right}, {"total cycles", Align::Right}};
  if (timed) columns.push_back({"wall time", Align::Right});
  for (dp::ProfileStepKind kind : STEP_KINDS) {
    columns.push_back({std::string(dp::to_string(kind)), Align::Right});
  }
  if (activity) {
    for (dp::ExchangeActivityKind kind : dp::EXCHANGE_ACTIVITY_KINDS) {
      columns.push_back({std::string(dp::to_string(kind)), Align::Right});
    }
  }
  return columns;
}

// `wall_cycles` is the time the row takes: a tile's own total, or for all tiles, which run side
// by side, the longest tile's.
std::vector<std::string> tile_row(std::string label, const dp::TileTotals& totals,
                                  std::uint64_t wall_cycles, std::uint64_t clock_hz,
                                  bool activity) {
  std::vector<std::string> row{std::move(label), dp::group_thousands(totals.steps),
                               dp::group_thousands(totals.cycles)};
  // For the "all" row totals.cycles sums every tile, which is why the time comes from wall_cycles
  // instead.
  if (clock_hz != 0) row.push_back(time_of(wall_cycles, clock_hz));
  // Shares are of this row's own total, so in the "all" row they are of the summed cycles.
  for (std::uint64_t cycles : totals.by_kind) row.push_back(kind_cell(cycles, totals.cycles));
  if (activity) {
    for (std::uint64_t cycles : totals.exchange_activity) {
      row.push_back(dp::group_thousands(cycles));
    }
  }
  return row;
}

}  // namespace

std::string report_summary(const dp::ProfileReport& report, const ViewOptions& options) {
  const bool timed = report.clock_hz != 0;
  const std::vector<dp::TileTotals> tiles = dp::tile_totals(report, options.selection);
  dp::TileTotals overall;
  // Points into tiles, which is not changed after this loop, so the pointer stays valid until the
  // function returns.
  const dp::TileTotals* longest = nullptr;
  for (const dp::TileTotals& tile : tiles) {
    overall.steps += tile.steps;
    overall.cycles += tile.cycles;
    for (std::size_t k = 0; k < STEP_KINDS.size(); ++k) overall.by_kind[k] += tile.by_kind[k];
    for (std::size_t k = 0; k < overall.exchange_activity.size(); ++k) {
      overall.exchange_activity[k] += tile.exchange_activity[k];
    }
    // The strict comparison keeps the first of equally long tiles.
    if (longest == nullptr || tile.cycles > longest->cycles) longest = &tile;
  }

  std::string out = fmt::format(
      "Cycle profile: {}, {}, clock {}\n", plural_grouped(tiles.size(), "tile", "tiles"),
      plural_grouped(overall.steps, "step", "steps"), format_clock(report.clock_hz));
  if (const std::string selected = describe_selection(options.selection); !selected.empty()) {
    out += fmt::format("Selected: {}\n", selected);
  }
  // Null only when no tile was selected.
  if (longest != nullptr) {
    out += fmt::format("Longest tile: {}, {}", longest->physical_tile,
                       plural_grouped(longest->cycles, "cycle", "cycles"));
    out += timed ? fmt::format(", {}\n", time_of(longest->cycles, report.clock_hz)) : "\n";
  }
  if (!timed) out += "The clock rate is 0 (unknown): lengths are in cycles only.\n";
  // With no tile there is neither a table nor a list of longest steps.
  if (tiles.empty()) return out;

  const bool activity = any_activity(tiles);
  Table table(tile_columns(timed, activity));
  add_rows(table, tiles.size(), options.all, "tiles", [&](std::size_t row) {
    const dp::TileTotals& tile = tiles[row];
    return tile_row(std::to_string(tile.physical_tile), tile, tile.cycles, report.clock_hz,
                    activity);
  });
  // With one tile the "all" row would repeat it. longest is non-null here because tiles is not
  // empty.
  if (tiles.size() > 1) {
    table.add_row(tile_row("all", overall, longest->cycles, report.clock_hz, activity));
  }
  out += '\n';
  out += table.render();
  if (activity) {
    out += "Send, Receive and PartnerBusy: cycles of exchange activity within the steps.\n";
  }

  // Each position indexes report.tiles and that tile's samples. options.top is passed as the
  // limit, and an empty result ends the view.
  const std::vector<dp::SamplePosition> steps =
      dp::longest_samples(report, options.top, options.selection);
  if (steps.empty()) return out;
  std::vector<Column> columns{
      {"tile", Align::Right},  {"step", Align::Right}, {"kind"}, {"operation"}, {"kernel"},
      {"cycles", Align::Right}};
  if (timed) columns.push_back({"time", Align::Right});
  Table longest_steps(std::move(columns));
  for (const dp::SamplePosition& at : steps) {
    // at.tile is an index into report.tiles, not a tile id, so the printed tile is looked up
    // through physical_tile.
    const dp::CycleSample& sample = report.tiles[at.tile].samples[at.sample];
    std::vector<std::string> row{std::to_string(report.tiles[at.tile].physical_tile),
                                 std::to_string(sample.step.local_index),
                                 std::string(dp::to_string(sample.step.kind)),
                                 printable(sample.step.operation),
                                 printable(sample.step.kernel),
                                 dp::group_thousands(dp::step_cycles(sample))};
    if (timed) row.push_back(time_of(dp::step_cycles(sample), report.clock_hz));
    longest_steps.add_row(std::move(row));
  }
  out += fmt::format("\nLongest steps\n{}", longest_steps.render());
  return out;
}

}  // namespace dovapkg
