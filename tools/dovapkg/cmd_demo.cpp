// `dovapkg demo`: the whole workflow on a built-in application, explained step by step, for
// someone who has never seen a package.

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "application_document.hpp"
#include "clock.hpp"
#include "commands.hpp"
#include "demo_app.hpp"
#include "files.hpp"
#include "output_checks.hpp"
#include "package_files.hpp"
#include "package_summary.hpp"
#include "plural.hpp"
#include "report_views.hpp"
#include "simulate.hpp"
#include "table.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

// Passed to simulate_output and echoed in step 5's text.
constexpr std::uint64_t DEMO_SEED = 1;
// Used both as the rate the report is computed at and as the rate step 6 prints. At 1.5 GHz it
// falls inside clock.hpp's likely range.
constexpr std::uint64_t DEMO_CLOCK_HZ = 1'500'000'000;

// Prints one step: what was made and where, then the command that does it on one's own files.
// The results name files under the directory the user gave: escaped as every name is.
void step(int number, std::string_view title, std::vector<std::string> results,
          std::string_view command) {
  fmt::print("{}. {}\n", number, title);
  for (const std::string& result : results) fmt::print("   {}\n", terminal_text(result));
  fmt::print("   yours: {}\n\n", command);
}

// Overload for steps that make one file: the result is wrapped in a one-element list.
void step(int number, std::string_view title, std::string result, std::string_view command) {
  step(number, title, std::vector<std::string>{std::move(result)}, command);
}

}  // namespace

ToolResult<int> run_demo(const std::string& directory) {
  auto made = OutputDirectory::create(directory);
  if (!made) return tl::unexpected(made.error());
  // Joins a file name onto the user's directory. Every output path below is built with it.
  const auto path = [&](std::string_view name) {
    return (std::filesystem::path(directory) / name).string();
  };
  const std::string package = path("demo.dovapkg");
  const std::string output = path("output.bin");
  const std::string report_file = path("report.dovaprof");
  const std::string summary_file = path("inspect.txt");
  const std::string json_file = path("demo.json");
  const std::string image_file = path("tile0.bin");
  const std::string report_summary_file = path("summary.txt");
  const std::string trace_file = path("trace.json");
  const std::string svg_file = path("timeline.svg");

  // Every file is made in memory first and then written all or none: a failure part-way leaves
  // no half-finished set. The files are small.
  std::vector<std::uint8_t> package_bytes;
  // Packed into bytes first; everything afterwards starts from those bytes, not from `built`.
  const dp::Application built = demo_application();
  if (auto w = built.write(package_bytes); !w)
    return tl::unexpected(file_error(package, w.error()));
  // Read back as a reader would, from the package's bytes: reading validates.
  auto view = dp::PackageView::open(package_bytes);
  if (!view) return tl::unexpected(file_error(package, view.error()));
  auto records = view->to_application();
  if (!records) return tl::unexpected(file_error(package, records.error()));
  // `app` points into `records`, which must outlive every use of `app` below.
  const dp::Application* app = &*records;

  ToolResult<void> documented;
  // written_text returns the text, so the error is passed out through `documented` and checked on
  // the next line.
  std::string document = written_text(
      [&](TextOutput& out) { documented = write_application_document(out, *app, package_bytes); });
  if (!documented) return tl::unexpected(documented.error());
  // Step 4 prints this image's size and load base.
  auto image = app->tile_memory(0);
  if (!image) return tl::unexpected(tool_error(image.error()));
  // This one buffer is both saved as output.bin and profiled below.
  auto buffer = simulate_output(*app, DEMO_SEED);
  if (!buffer) return tl::unexpected(buffer.error());
  // The report's bytes, summary, trace and SVG all come from this one report.
  auto report = app->profile_report(*buffer, DEMO_CLOCK_HZ);
  if (!report) return tl::unexpected(tool_error(report.error()));
  std::vector<std::uint8_t> report_bytes;
  if (auto w = report->write(report_bytes); !w) {
    return tl::unexpected(file_error(report_file, w.error()));
  }
  // Kept as a string because it is both saved to summary.txt and printed at the end.
  const std::string summary = report_summary(*report);

  // Nine files are queued here; none is written before commit().
  OutputSet files;
  files.add(package, package_bytes);
  files.add(summary_file, inspect_text(*app, false));
  // Moved in, since the document is not used again.
  files.add(json_file, std::move(document));
  files.add(image_file, image->bytes);
  files.add(output, *buffer);
  files.add(report_file, report_bytes);
  files.add(report_summary_file, summary);
  files.add(trace_file, report_trace(*report));
  files.add(svg_file, report_svg(*report));
  // The walkthrough is printed once the files are written: standard output must not be one.
  std::vector<std::string> outputs = files.paths();
  outputs.emplace_back(STANDARD_OUTPUT);
  // The check comes before commit(), so a refused path means no file of the set is written.
  if (auto checked = check_outputs({}, outputs); !checked) return tl::unexpected(checked.error());
  if (auto written = files.commit(); !written) return tl::unexpected(written.error());
  // Reached only after a successful commit; every earlier return skips keep().
  made->keep();

  // The directory is escaped like every file name, because it is the user's text.
  fmt::print(
      "dovapkg demo: a compiled application's package, from file to cycle profile.\n"
      "Every file goes to {}.\n\n",
      terminal_text(directory));

  // Steps 1 to 9 follow the order the files were made in. Each one ends with the command that does
  // the same for the user's own files.
  step(1, "Write a package",
       fmt::format("{}: the self-check's extended reference application, grown to 16 tiles "
                   "with bindings and a profile plan on every tile",
                   package),
       "dovapkg sample -o sample.dovapkg   (the plain reference), or "
       "dovapkg pack APP.json -o APP.dovapkg");
  // The tile count comes from the read-back copy, so it shows what a reader of the package sees.
  step(2, "Read it back; reading validates",
       fmt::format("{}: ok ({}, compiler {})", package, plural(app->tiles.size(), "tile", "tiles"),
                   app->compiler_version),
       "dovapkg validate APP.dovapkg...");
  step(
      3, "Summarise it",
      {fmt::format("{}: tiles, bindings, host exchange, profile plans, debug map", summary_file),
       fmt::format("{}: every field as JSON; edit it and pack it into a package again", json_file)},
      "dovapkg inspect APP.dovapkg   (--json for every field, --all for every row)");
  step(4, "Rebuild tile 0's memory image",
       fmt::format("{}: {} bytes from load base {:#x}, segment data in place, zero elsewhere",
                   image_file, image->bytes.size(), image->load_base),
       "dovapkg tile-image APP.dovapkg --tile N -o tileN.bin");
  step(5, "Simulate a profiled run",
       fmt::format("{}: {} bytes, the outputs end to end with made-up cycle counter readings "
                   "in \"profile.cycles\" (seed {})",
                   output, buffer->size(), DEMO_SEED),
       "dovapkg simulate APP.dovapkg -o output.bin --seed N   (or take a real run's output)");
  step(6, "Compute the cycle profile report",
       fmt::format("{}: every planned step with its start and end readings, clock {}", report_file,
                   format_clock(DEMO_CLOCK_HZ)),
       "dovapkg profile APP.dovapkg output.bin --clock-hz 1.5GHz -o report.dovaprof");
  step(7, "Summarise the report", fmt::format("{} (printed below)", report_summary_file),
       "dovapkg report report.dovaprof   (--csv for a spreadsheet, --json for every field)");
  step(8, "Trace for a timeline viewer",
       fmt::format("{}: open it in Perfetto or chrome://tracing, one track per tile", trace_file),
       "dovapkg report report.dovaprof --trace trace.json");
  step(9, "Timeline picture",
       fmt::format("{}: open it in a web browser; hover a step for its details", svg_file),
       "dovapkg report report.dovaprof --svg timeline.svg");

  // The report summary printed at the end is the "printed below" that step 7 promises.
  fmt::print("{}", summary);
  return 0;
}

}  // namespace dovapkg
