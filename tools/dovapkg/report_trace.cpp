#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "clock.hpp"
#include "json_stream.hpp"
#include "report_views.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

constexpr int PROCESS_ID = 1;

// Trace times are microseconds. Without a clock rate one cycle counts as one microsecond, so the
// picture keeps its proportions; otherData says which unit applies.
double trace_time(std::uint64_t cycles, std::uint64_t clock_hz) {
  return clock_hz == 0 ? static_cast<double>(cycles) : cycles_to_microseconds(cycles, clock_hz);
}

// A step's metadata as one object: a name that appears once maps to its value, a repeated one to
// the list of its values in order; names in the order of their first appearance. Positions
// sorted by name keep it at m log m for m entries (a step may carry thousands: looking back for
// each name made 100,000 entries take 27 s).
void write_metadata(JsonStream& out, const std::vector<dp::ProfileMetadata>& metadata) {
  std::vector<std::size_t> by_name(metadata.size());
  std::iota(by_name.begin(), by_name.end(), std::size_t{0});
  const auto name_at = [&](std::size_t i) -> const std::string& { return metadata[i].name; };
  std::ranges::stable_sort(by_name, {}, name_at);
  // Each name's run [first, end) in by_name, in the order of the name's first appearance.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t first = 0; first < by_name.size();) {
    std::size_t end = first + 1;
    while (end < by_name.size() && name_at(by_name[end]) == name_at(by_name[first])) ++end;
    runs.emplace_back(first, end);
    first = end;
  }
  std::ranges::sort(runs, {}, [&](const auto& run) { return by_name[run.first]; });
  out.begin_object();
  for (const auto& [first, end] : runs) {
    out.key(name_at(by_name[first]));
    if (end - first == 1) {
      out.value(metadata[by_name[first]].value);
      continue;
    }
    out.begin_array();
    for (std::size_t k = first; k < end; ++k) out.value(metadata[by_name[k]].value);
    out.end_array();
  }
  out.end_object();
}

void write_thread_metadata(JsonStream& out, std::size_t track, std::string_view name,
                           std::string_view arg, auto arg_value) {
  out.begin_object();
  out.member("name", name);
  out.member("ph", "M");
  out.member("pid", PROCESS_ID);
  out.member("tid", track);
  out.key("args");
  out.begin_object();
  out.member(arg, arg_value);
  out.end_object();
  out.end_object();
}

// One complete event: name, category, track and times, then `args` filled by `write_args`.
template <class Args>
void write_slice(JsonStream& out, std::string_view name, std::string_view category,
                 std::size_t track, double ts, double dur, Args&& write_args) {
  out.begin_object();
  out.member("name", name);
  out.member("cat", category);
  out.member("ph", "X");
  out.member("pid", PROCESS_ID);
  out.member("tid", track);
  out.member("ts", ts);
  out.member("dur", dur);
  out.key("args");
  out.begin_object();
  write_args();
  out.end_object();
  out.end_object();
}

}  // namespace

void write_report_trace(const dp::ProfileReport& report, TextOutput& text,
                        const dp::SampleSelection& selection) {
  // One line: traces of large reports stay compact.
  JsonStream out(text, -1);
  out.begin_object();
  out.key("traceEvents");
  out.begin_array();
  out.begin_object();
  out.member("name", "process_name");
  out.member("ph", "M");
  out.member("pid", PROCESS_ID);
  out.key("args");
  out.begin_object();
  out.member("name", "cycle profile");
  out.end_object();
  out.end_object();
  for (const dp::SelectedTile& selected : dp::select_samples(report, selection)) {
    const std::size_t track = selected.tile;
    const dp::TileProfile& tile = report.tiles[track];
    // Tracks are numbered by report position, so two plans for one tile stay apart.
    write_thread_metadata(out, track, "thread_name", "name",
                          fmt::format("tile {}", tile.physical_tile));
    write_thread_metadata(out, track, "thread_sort_index", "sort_index", track);
    const std::vector<std::uint64_t> starts = dp::tile_timeline(tile);
    for (std::size_t i : selected.samples) {
      const dp::CycleSample& sample = tile.samples[i];
      const dp::ProfileStep& step = sample.step;
      const std::uint32_t cycles = dp::step_cycles(sample);
      write_slice(out, step.operation, dp::to_string(step.kind), track,
                  trace_time(starts[i], report.clock_hz), trace_time(cycles, report.clock_hz), [&] {
                    out.member("kernel", step.kernel);
                    out.member("local_index", step.local_index);
                    out.member("phase", step.phase);
                    out.member("epoch", step.epoch);
                    out.member("cycles", cycles);
                    out.member("start_cycle", sample.start_cycle);
                    out.member("end_cycle", sample.end_cycle);
                    out.member("exchange_event_cycles", step.exchange_event_cycles);
                    out.key("metadata");
                    write_metadata(out, step.metadata);
                  });
      for (const dp::ProfileExchangeActivity& activity : step.exchange_activities) {
        const dp::ActivitySpan span = dp::activity_span(activity, cycles);
        write_slice(out, dp::to_string(activity.kind), "exchange activity", track,
                    trace_time(starts[i] + span.begin, report.clock_hz),
                    trace_time(span.length, report.clock_hz), [&] {
                      out.member("start_cycle", activity.start_cycle);
                      out.member("end_cycle", activity.end_cycle);
                    });
      }
    }
  }
  out.end_array();
  out.member("displayTimeUnit", "ns");
  out.key("otherData");
  out.begin_object();
  out.member("clock_hz", report.clock_hz);
  out.member("time_unit", report.clock_hz == 0 ? "cycles (clock rate unknown)" : "microseconds");
  out.end_object();
  out.end_object();
  text.put('\n');
}

std::string report_trace(const dp::ProfileReport& report, const dp::SampleSelection& selection) {
  return written_text([&](TextOutput& out) { write_report_trace(report, out, selection); });
}

}  // namespace dovapkg
