#include <fmt/format.h>

#include "clock.hpp"
#include "report_views.hpp"
#include "table.hpp"

namespace dovapkg {
namespace dp = dova::package;

std::string report_csv(const dp::ProfileReport& report, const dp::SampleSelection& selection) {
  std::string out =
      "tile,local_index,kind,operation,kernel,phase,epoch,start_cycle,end_cycle,cycles,"
      "microseconds\n";
  for (const dp::SelectedTile& selected : dp::select_samples(report, selection)) {
    const dp::TileProfile& tile = report.tiles[selected.tile];
    for (std::size_t s : selected.samples) {
      const dp::CycleSample& sample = tile.samples[s];
      const dp::ProfileStep& step = sample.step;
      const std::uint32_t cycles = dp::step_cycles(sample);
      // Without a clock rate there is no time to give: the field stays empty.
      const std::string microseconds =
          report.clock_hz == 0
              ? std::string()
              : fmt::format("{:.6f}", cycles_to_microseconds(cycles, report.clock_hz));
      out += fmt::format("{},{},{},{},{},{},{},{},{},{},{}\n", tile.physical_tile, step.local_index,
                         dp::to_string(step.kind), csv_text(step.operation), csv_text(step.kernel),
                         step.phase, step.epoch, sample.start_cycle, sample.end_cycle, cycles,
                         microseconds);
    }
  }
  return out;
}

}  // namespace dovapkg
