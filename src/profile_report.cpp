// The cycle profile report of a profiled run: each planned step paired with the counter readings
// that bound it, read from the profile binding of the runtime output buffer.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "dova/package/records.hpp"
#include "dova/package/runtime_output.hpp"
#include "dova/package/wire.hpp"

namespace dova::package {

Result<ProfileReport> Application::profile_report(std::span<const std::uint8_t> output,
                                                  std::uint64_t clock_hz) const {
  auto layout = profile_readings(*this, output.size());
  if (!layout) return tl::unexpected(std::move(layout.error()));

  ProfileReport report{clock_hz, {}};
  report.tiles.reserve(profile_tiles.size());
  for (std::size_t p = 0; p < profile_tiles.size(); ++p) {
    const TileProfilePlan& plan = profile_tiles[p];
    const std::uint8_t* readings = output.data() + (*layout)[p].offset;
    TileProfile tile{plan.physical_tile, {}};
    tile.samples.reserve(plan.steps.size());
    std::uint32_t start_cycle = load_le32(readings);
    for (std::size_t k = 0; k < plan.steps.size(); ++k) {
      const std::uint32_t end_cycle = load_le32(readings + (k + 1) * PROFILE_READING_BYTES);
      tile.samples.push_back(CycleSample{plan.steps[k], start_cycle, end_cycle});
      start_cycle = end_cycle;
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

}  // namespace dova::package
