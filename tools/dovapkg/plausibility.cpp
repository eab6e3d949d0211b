/*
 * Counts, per tile, the samples whose end cycle lies below their start, and flags the report when
 * some tile has too many such wraps. The returned sentence gives the number of flagged tiles and
 * describes the first one.
 */
#include "plausibility.hpp"

#include <fmt/format.h>

#include "plural.hpp"

namespace dovapkg {

namespace dp = dova::package;

std::optional<std::string> implausible_readings(const dp::ProfileReport& report) {
  std::size_t implausible = 0;
  std::string first;
  for (const dp::TileProfile& tile : report.tiles) {
    std::size_t wrapped = 0;
    for (const dp::CycleSample& sample : tile.samples) {
      if (sample.end_cycle < sample.start_cycle) ++wrapped;
    }
    // A tile counts only with at least two wraps that are also more than a quarter of its steps.
    // With 8 steps, 2 wraps give 8 <= 8 and the tile passes; 3 wraps give 12 > 8 and it counts.
    if (wrapped < 2 || wrapped * 4 <= tile.samples.size()) continue;
    // The post-increment tests the old count, so only the first flagged tile is described.
    if (implausible++ == 0) {
      first = fmt::format("tile {}: {} of {} wrap", tile.physical_tile, wrapped,
                          plural(tile.samples.size(), "step", "steps"));
    }
  }
  if (implausible == 0) return std::nullopt;
  return fmt::format(
      "the readings look implausible: on {} of {} more than a quarter of the steps wrap the "
      "32-bit cycle counter ({}); is this a run of this package?",
      implausible, plural(report.tiles.size(), "profiled tile", "profiled tiles"), first);
}

}  // namespace dovapkg
