#pragma once

// Arithmetic on cycle profile reports shared by every view. The readings are raw 32-bit counter
// values that may wrap, so a step lasts end - start modulo 2^32, and a tile's time line is the
// running sum of its step lengths from 0 at its first reading.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dova/package/fields.hpp"
#include "dova/package/profile.hpp"

namespace dovapkg {

// The views' name for the library's list of step kinds, in value order.
inline constexpr const auto& STEP_KINDS = dova::package::PROFILE_STEP_KINDS;

// Position of a kind in STEP_KINDS.
std::size_t kind_index(dova::package::ProfileStepKind kind);

// Cycles between the step's two readings, modulo 2^32.
inline std::uint32_t step_cycles(const dova::package::CycleSample& sample) {
  return sample.end_cycle - sample.start_cycle;
}

struct TileTotals {
  std::uint64_t cycles = 0;
  std::array<std::uint64_t, STEP_KINDS.size()> by_kind{};
};

TileTotals tile_totals(const dova::package::TileProfile& tile);

// Start of every sample on the tile's unwrapped time line, in cycles from its first reading,
// followed by the end of the last one: samples.size() + 1 entries.
std::vector<std::uint64_t> tile_timeline(const dova::package::TileProfile& tile);

// An exchange activity on its step's time line: cycles from the step's start. Activities nest
// inside their step, so an interval reaching past the step is cut at its end.
struct ActivitySpan {
  std::uint64_t begin = 0;
  std::uint64_t length = 0;
};

inline ActivitySpan activity_span(const dova::package::ProfileExchangeActivity& activity,
                                  std::uint32_t step_cycles) {
  const std::uint64_t begin = std::min<std::uint64_t>(activity.start_cycle, step_cycles);
  const std::uint32_t length = activity.end_cycle - activity.start_cycle;  // modulo 2^32
  return {begin, std::min<std::uint64_t>(length, step_cycles - begin)};
}

// Where a sample sits in a report: tile position and sample position.
struct SampleRef {
  std::size_t tile = 0;
  std::size_t sample = 0;
};

// The `count` longest samples across all tiles, longest first; ties in report order.
std::vector<SampleRef> longest_samples(const dova::package::ProfileReport& report,
                                       std::size_t count);

}  // namespace dovapkg
