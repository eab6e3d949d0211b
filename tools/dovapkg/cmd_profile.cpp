// The profiling subcommands: simulate, profile and report.

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "clock.hpp"
#include "commands.hpp"
#include "error_hints.hpp"
#include "files.hpp"
#include "json_form.hpp"
#include "json_format.hpp"
#include "json_stream.hpp"
#include "output_checks.hpp"
#include "package_files.hpp"
#include "plausibility.hpp"
#include "plural.hpp"
#include "report_views.hpp"
#include "simulate.hpp"
#include "status_lines.hpp"
#include "table.hpp"

namespace dovapkg {

namespace dp = dova::package;

namespace {

// Outputs listed by name in the explanation of the buffer's length; the rest are summed up.
constexpr std::size_t LISTED_OUTPUTS = 8;

// How the buffer's length is made up: "\"prefix\" 16 + \"profile.cycles\" 28 bytes".
std::string output_layout(const dp::Application& app) {
  std::vector<std::string> parts;
  std::uint64_t rest = 0;
  for (std::size_t i = 0; i < app.outputs.size(); ++i) {
    const std::uint64_t size = dp::binding_size(app.outputs[i]);
    if (i < LISTED_OUTPUTS) {
      parts.push_back(fmt::format("\"{}\" {}", printable(app.outputs[i].name), size));
    } else {
      rest += size;
    }
  }
  if (app.outputs.size() > LISTED_OUTPUTS) {
    parts.push_back(fmt::format("{} more {}", app.outputs.size() - LISTED_OUTPUTS, rest));
  }
  if (parts.empty()) return "the package has no outputs";
  return fmt::format("its outputs end to end: {} bytes", fmt::join(parts, " + "));
}

// The length of the runtime output, or the largest length when the sum overflows.
std::uint64_t length_expected(const dp::Application& app) {
  return dp::runtime_output_size(app).value_or(std::numeric_limits<std::uint64_t>::max());
}

// The runtime output buffer is the output bindings end to end, so its length is known; a buffer
// of another length belongs to another package or was cut or padded.
// A stream read only as far as the buffer's length is longer than `length` when it had more.
ToolResult<void> check_output_length(const dp::Application& app, const std::string& file,
                                     const std::string& output, const dp::MappedFile& buffer,
                                     bool allow_trailing) {
  auto expected = dp::runtime_output_size(app);
  if (!expected) return tl::unexpected(file_error(file, expected.error()));
  const std::uint64_t length = buffer.length();
  const bool longer = length > *expected || !buffer.whole();
  if (length == *expected && !longer) return {};
  if (allow_trailing && longer) return {};
  return tl::unexpected(file_error(
      output,
      fmt::format("the runtime output of {} is {} long, but this file has {}{}{}", file,
                  plural(*expected, "byte", "bytes"), buffer.whole() ? "" : "more than ",
                  plural(length, "byte", "bytes"),
                  fmt::format(" ({}{})", output_layout(app),
                              longer ? "; --allow-trailing accepts bytes after them" : ""))));
}

}  // namespace

ToolResult<int> run_simulate(const std::string& file, const std::string& out, std::uint64_t seed) {
  if (auto checked = check_outputs({file}, {out}); !checked) return tl::unexpected(checked.error());
  auto app = load_application(file);
  if (!app) return tl::unexpected(app.error());
  auto buffer = simulate_output(*app, seed);
  if (!buffer) {
    return tl::unexpected(file_error(file, buffer.error().message));
  }
  if (auto written = write_file(out, *buffer); !written) return tl::unexpected(written.error());
  std::size_t readings = 0;
  for (const dp::TileProfilePlan& plan : app->profile_tiles) readings += plan.steps.size() + 1;
  print_status("wrote {} ({}, {} of {}, seed {})\n", shown_output(out),
               plural(buffer->size(), "byte", "bytes"), plural(readings, "reading", "readings"),
               plural(app->profile_tiles.size(), "profiled tile", "profiled tiles"), seed);
  return 0;
}

ToolResult<int> run_profile(const ProfileOptions& options) {
  const std::string& file = options.file;
  const std::string& output = options.output;
  const std::string& out = options.out;
  const std::uint64_t clock_hz = options.clock_hz;
  if (auto checked = check_outputs({file, output}, {out}); !checked) {
    return tl::unexpected(checked.error());
  }
  if (auto doubt = clock_rate_doubt(clock_hz)) print_status("warning: {}\n", *doubt);
  auto app = load_application(file);
  if (!app) return tl::unexpected(app.error());
  // Of a stream, only the bytes up to the last reading are kept, and it is read on no further
  // than the buffer's length that the package declares (and a byte to tell whether it goes on):
  // an endless one, such as /dev/zero, is read only that far, and a long one is not held.
  auto read = read_file(output, dp::runtime_output_extent(*app));
  if (!read) return tl::unexpected(read.error());
  std::optional<InputBytes> output_file(std::move(*read));
  const std::span<const std::uint8_t> buffer = output_file->bytes();
  auto report = app->profile_report(buffer, clock_hz);
  auto length = check_output_length(*app, file, output, output_file->file, options.allow_trailing);
  // A refusal of the library that a buffer of the right length would meet too (no profile
  // binding, a slice of the wrong size) comes first, as that buffer would meet it, for a file and
  // a stream alike; a buffer too short for the readings is best explained by its length.
  if (!report) {
    if (auto layout = dp::profile_readings(*app, length_expected(*app)); !layout) {
      return tl::unexpected(file_error(file, explain_error(*app, layout.error())));
    }
    if (length) return tl::unexpected(file_error(file, explain_error(*app, report.error())));
  }
  if (!length) return tl::unexpected(length.error());
  if (auto doubt = implausible_readings(*report)) {
    print_status("warning: {}: {}\n", terminal_text(output), *doubt);
  }
  // The report holds what it needs of the package; the two need not be held while it is written.
  *app = dp::Application{};
  output_file.reset();
  if (auto saved = save_report(*report, out); !saved) return tl::unexpected(saved.error());
  std::size_t samples = 0;
  for (const dp::TileProfile& tile : report->tiles) samples += tile.samples.size();
  print_status("wrote {} ({}, {}, clock {})\n", shown_output(out),
               plural(report->tiles.size(), "tile", "tiles"), plural(samples, "step", "steps"),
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
  std::vector<std::string> outputs;
  if (options.trace) outputs.push_back(*options.trace);
  if (options.perfetto) outputs.push_back(*options.perfetto);
  if (options.svg) outputs.push_back(*options.svg);
  // A file sent to standard output leaves no room for a view there.
  const bool file_on_stdout = std::ranges::any_of(
      outputs, [](const std::string& path) { return is_standard_output(path); });
  // A view printed on standard output is an output too: it must not land on the input, and a
  // file sent there would mix with it. Only the summary, which nobody asked for by name, gives
  // way to a file there.
  const bool view_on_stdout = options.json || options.csv || options.by || options.imbalance ||
                              (!file_on_stdout && !options.quiet);
  if (view_on_stdout) outputs.push_back(std::string(STANDARD_OUTPUT));
  if (auto checked = check_outputs({options.file}, outputs); !checked) {
    return tl::unexpected(checked.error());
  }
  auto report = load_report(options.file);
  if (!report) return tl::unexpected(report.error());
  if (options.perfetto) {
    if (auto overflow = perfetto_time_overflow(*report, options.selection)) {
      return tl::unexpected(file_error(*options.perfetto, *overflow));
    }
  }
  const ViewOptions view{options.selection, options.all, options.top};
  // The files all or none, each streamed into its temporary file when its turn comes: a failure
  // to write one leaves standard output empty.
  OutputSet files;
  if (options.trace) {
    files.add(*options.trace,
              [&](TextOutput& out) { write_report_trace(*report, out, options.selection); });
  }
  if (options.perfetto) {
    files.add(*options.perfetto,
              [&](TextOutput& out) { write_report_perfetto(*report, out, options.selection); });
  }
  if (options.svg) {
    files.add(*options.svg, [&](TextOutput& out) { out.put(report_svg(*report, view)); });
  }
  // The view on standard output is written once the files are ready, before they replace their
  // targets: a view that fails (a full device, a closed pipe) leaves every file as it was.
  const auto print_view = [&]() -> ToolResult<void> {
    if (options.json) {
      StdoutSink sink;
      TextOutput out(sink);
      JsonStream json(out, 2);
      // A selection writes the report cut down to the samples it keeps.
      std::optional<dp::ProfileReport> selected;
      if (!(options.selection == dp::SampleSelection{})) {
        selected = selected_report(*report, options.selection);
      }
      json.begin_object();
      json.member("format", REPORT_FORMAT);
      write_json_members(json, selected ? *selected : *report);
      json.end_object();
      out.put('\n');
    } else if (options.csv) {
      StdoutSink sink;
      TextOutput out(sink);
      write_report_csv(*report, out, options.selection);
    } else if (file_on_stdout) {
      return {};
    } else if (options.by || options.imbalance) {
      if (options.by) fmt::print("{}", report_groups(*report, *options.by, view));
      if (options.by && options.imbalance) fmt::print("\n");
      if (options.imbalance) fmt::print("{}", report_imbalance(*report, view));
    } else if (!options.quiet) {
      fmt::print("{}", report_summary(*report, view));
    }
    return flush_standard_output();
  };
  if (auto written = files.commit(print_view); !written) return tl::unexpected(written.error());
  if (options.trace) print_status("wrote trace {}\n", shown_output(*options.trace));
  if (options.perfetto) print_status("wrote trace {}\n", shown_output(*options.perfetto));
  if (options.svg) print_status("wrote timeline {}\n", shown_output(*options.svg));
  return 0;
}

}  // namespace dovapkg
