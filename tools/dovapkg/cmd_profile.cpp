// The profiling subcommands: simulate, profile and report.

#include <fmt/format.h>

#include "clock.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "json_form.hpp"
#include "json_stream.hpp"
#include "package_files.hpp"
#include "report_views.hpp"
#include "simulate.hpp"

namespace dovapkg {

namespace dp = dova::package;

ToolResult<int> run_simulate(const std::string& file, const std::string& out, std::uint64_t seed) {
  auto app = load_application(file);
  if (!app) return tl::unexpected(app.error());
  auto buffer = simulate_output(*app, seed);
  if (!buffer) return tl::unexpected(buffer.error());
  if (auto written = write_file(out, *buffer); !written) return tl::unexpected(written.error());
  std::size_t readings = 0;
  for (const dp::TileProfilePlan& plan : app->profile_tiles) readings += plan.steps.size() + 1;
  fmt::print("wrote {} ({} bytes, {} readings of {} profiled tiles, seed {})\n", out,
             buffer->size(), readings, app->profile_tiles.size(), seed);
  return 0;
}

ToolResult<int> run_profile(const std::string& file, const std::string& output,
                            std::uint64_t clock_hz, const std::string& out) {
  auto app = load_application(file);
  if (!app) return tl::unexpected(app.error());
  auto buffer = read_file(output);
  if (!buffer) return tl::unexpected(buffer.error());
  auto report = app->profile_report(*buffer, clock_hz);
  if (!report) return tl::unexpected(tool_error(report.error()));
  if (auto saved = save_report(*report, out); !saved) return tl::unexpected(saved.error());
  std::size_t samples = 0;
  for (const dp::TileProfile& tile : report->tiles) samples += tile.samples.size();
  fmt::print("wrote {} ({} tiles, {} steps, clock {})\n", out, report->tiles.size(), samples,
             format_clock(clock_hz));
  return 0;
}

namespace {

// The report cut down to the selected samples, for the JSON form.
dp::ProfileReport selected_report(const dp::ProfileReport& report,
                                  const dp::SampleSelection& selection) {
  dp::ProfileReport out{report.clock_hz, {}};
  for (const dp::SelectedTile& selected : dp::select_samples(report, selection)) {
    const dp::TileProfile& tile = report.tiles[selected.tile];
    dp::TileProfile& kept = out.tiles.emplace_back(dp::TileProfile{tile.physical_tile, {}});
    kept.samples.reserve(selected.samples.size());
    for (std::size_t s : selected.samples) kept.samples.push_back(tile.samples[s]);
  }
  return out;
}

}  // namespace

ToolResult<int> run_report(const ReportOptions& options) {
  auto report = load_report(options.file);
  if (!report) return tl::unexpected(report.error());
  const ViewOptions view{options.selection, options.all, options.top};
  // Write the files first: a failure then leaves standard output empty.
  if (options.trace) {
    const auto write = [&](TextOutput& out) {
      write_report_trace(*report, out, options.selection);
    };
    if (auto written = write_text_file(*options.trace, write); !written) {
      return tl::unexpected(written.error());
    }
  }
  if (options.perfetto) {
    const auto write = [&](TextOutput& out) {
      write_report_perfetto(*report, out, options.selection);
    };
    if (auto written = write_text_file(*options.perfetto, write); !written) {
      return tl::unexpected(written.error());
    }
  }
  if (options.svg) {
    if (auto written = write_text_file(*options.svg, report_svg(*report, view)); !written) {
      return tl::unexpected(written.error());
    }
  }
  if (options.trace) fmt::print(stderr, "wrote trace {}\n", *options.trace);
  if (options.perfetto) fmt::print(stderr, "wrote trace {}\n", *options.perfetto);
  if (options.svg) fmt::print(stderr, "wrote timeline {}\n", *options.svg);
  if (options.json) {
    StdoutSink sink;
    TextOutput out(sink);
    JsonStream json(out, 2);
    // A selection writes the report cut down to the samples it keeps.
    if (options.selection == dp::SampleSelection{}) {
      write_json(json, *report);
    } else {
      write_json(json, selected_report(*report, options.selection));
    }
    out.put('\n');
  } else if (options.csv) {
    StdoutSink sink;
    TextOutput out(sink);
    write_report_csv(*report, out, options.selection);
  } else if (options.by || options.imbalance) {
    if (options.by) fmt::print("{}", report_groups(*report, *options.by, view));
    if (options.by && options.imbalance) fmt::print("\n");
    if (options.imbalance) fmt::print("{}", report_imbalance(*report, view));
  } else if (!options.quiet) {
    fmt::print("{}", report_summary(*report, view));
  }
  return 0;
}

}  // namespace dovapkg
