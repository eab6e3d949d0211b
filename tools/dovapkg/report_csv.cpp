#include <fmt/format.h>

#include <iterator>

#include "clock.hpp"
#include "report_views.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

// A text field, quoted when it holds a separator, a quote or a line break.
void put_csv_text(TextOutput& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return out.put(text);
  out.put('"');
  for (char c : text) {
    if (c == '"') out.put('"');
    out.put(c);
  }
  out.put('"');
}

// Appends formatted text through a small buffer of its own.
template <class... Args>
void put_format(TextOutput& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer buffer;
  fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
  out.put(std::string_view(buffer.data(), buffer.size()));
}

}  // namespace

void write_report_csv(const dp::ProfileReport& report, TextOutput& out,
                      const dp::SampleSelection& selection) {
  out.put(
      "tile,local_index,kind,operation,kernel,phase,epoch,start_cycle,end_cycle,cycles,"
      "microseconds\n");
  for (const dp::SelectedTile& selected : dp::select_samples(report, selection)) {
    const dp::TileProfile& tile = report.tiles[selected.tile];
    for (std::size_t s : selected.samples) {
      const dp::CycleSample& sample = tile.samples[s];
      const dp::ProfileStep& step = sample.step;
      const std::uint32_t cycles = dp::step_cycles(sample);
      put_format(out, "{},{},{},", tile.physical_tile, step.local_index, dp::to_string(step.kind));
      put_csv_text(out, step.operation);
      out.put(',');
      put_csv_text(out, step.kernel);
      put_format(out, ",{},{},{},{},{},", step.phase, step.epoch, sample.start_cycle,
                 sample.end_cycle, cycles);
      // Without a clock rate there is no time to give: the field stays empty.
      if (report.clock_hz != 0) {
        put_format(out, "{:.6f}", cycles_to_microseconds(cycles, report.clock_hz));
      }
      out.put('\n');
    }
  }
}

std::string report_csv(const dp::ProfileReport& report, const dp::SampleSelection& selection) {
  return written_text([&](TextOutput& out) { write_report_csv(report, out, selection); });
}

}  // namespace dovapkg
