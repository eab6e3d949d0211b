// The profiling workflow run as processes: simulate, profile, report and demo.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "demo_app.hpp"
#include "json_form.hpp"
#include "process.hpp"
#include "profiled_app.hpp"
#include "reference.hpp"
#include "xml_check.hpp"

namespace dovapkg::testing {
namespace {

namespace dp = dova::package;

class ProfileWorkflow : public ProfiledRunTest {};

// Runs report in three forms on one profile at 1 GHz: the JSON form is read back into a report to
// check the tile order and the cycle bounds, then the summary and CSV text are searched for known
// lines.
TEST_F(ProfileWorkflow, KnownReadingsGiveTheExpectedTotals) {
  profile("1GHz");
  const ToolRun json = run({"report", "report.dovaprof", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto parsed = parse_json(json.out);
  ASSERT_TRUE(parsed) << parsed.error().text();
  const auto report = report_from_json(*parsed);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->clock_hz, 1'000'000'000u);
  ASSERT_EQ(report->tiles.size(), 2u);
  EXPECT_EQ(report->tiles[0].physical_tile, 3u);  // plan order
  ASSERT_EQ(report->tiles[0].samples.size(), 3u);
  // Each sample runs from one reading to the next, so sample k spans TILE3[k] to TILE3[k + 1], and
  // three samples use four readings.
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(report->tiles[0].samples[k].start_cycle, TILE3[k]);
    EXPECT_EQ(report->tiles[0].samples[k].end_cycle, TILE3[k + 1]);
  }
  EXPECT_EQ(report->tiles[0].samples[1].step.operation, "gather");

  const ToolRun summary = run({"report", "report.dovaprof"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  // The expected figures come from the step lengths: tile 3 has 100 + 206 + 100 = 406 cycles and
  // tile 5 has 250 + 1,000 = 1,250, so the total is 1,656. The shares are 206 / 406 = 50.7%, 100 /
  // 406 = 24.6% and 1,100 / 1,656 = 66.4%.
  for (const char* expected :
       {"Cycle profile: 2 tiles, 5 steps, clock 1 GHz", "Longest tile: 5, 1,250 cycles, 1.25 µs",
        // tile 3: 406 cycles; exchange 206 across the wrap
        "3      3           406", "206 (50.7%)", "100 (24.6%)",
        // tile 5, and all tiles with the longest tile's wall time
        "5      2         1,250", "all      5         1,656    1.25 µs", "1,100 (66.4%)"}) {
    EXPECT_NE(summary.out.find(expected), std::string::npos) << expected << "\n" << summary.out;
  }

  const ToolRun csv = run({"report", "report.dovaprof", "--csv"});
  ASSERT_EQ(csv.status, 0);
  // The gather step ends at a smaller reading than it starts because the counter wrapped: 2^32 -
  // 4294967140 = 156, plus 50 gives 206 cycles, which is 0.206 µs at 1 GHz.
  EXPECT_NE(csv.out.find("3,1,Exchange,gather,kernel.gather,0,0,4294967140,50,206,0.206000\n"),
            std::string::npos)
      << csv.out;
  // mm2 runs from 350 to 1350, which is 1,000 cycles or exactly 1 µs at 1 GHz.
  EXPECT_NE(csv.out.find("5,1,Compute,mm2,kernel.mm2,0,0,350,1350,1000,1.000000\n"),
            std::string::npos);
}

// The line of a text that starts with `start` (after leading blanks), or "" when none does.
std::string line_starting(const std::string& text, std::string_view start) {
  // Walks the text one line at a time; min() clamps a missing final newline (npos) to the text's
  // end, so the last line is still checked.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    // An all-blank line gives npos here; the clamp empties the view instead of removing past its
    // end.
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    // The returned line has its leading blanks removed but keeps any trailing ones, so expected
    // rows must match the padding exactly.
    if (line.starts_with(start)) return std::string(line);
    at = end + 1;
  }
  // An empty result makes a failing EXPECT_EQ print both the missing row and the whole output.
  return "";
}

TEST_F(ProfileWorkflow, GroupedStatisticsAndImbalance) {
  profile("1GHz");
  // In the Compute row, the mean 550 is 1,100 / 2 and the share 66.4% is 1,100 / 1,656.
  const ToolRun by_kind = run({"report", "report.dovaprof", "--by", "kind"});
  ASSERT_EQ(by_kind.status, 0) << by_kind.err;
  // Compute: 100 and 1,000 cycles; the nearest-rank median of two is the lower one.
  EXPECT_EQ(line_starting(by_kind.out, "Compute"),
            "Compute              2         1,100  66.4%  100     100  1,000  1,000   550     "
            "1.10 µs")
      << by_kind.out;
  // Longest total first.
  EXPECT_LT(by_kind.out.find("Synchronization      1           250"),
            by_kind.out.find("\nExchange"))
      << by_kind.out;

  // With two tiles the mean total is (406 + 1,250) / 2 = 828. Then max / mean is 1,250 / 828 ≈
  // 1.51, and 1,250 - 828 = 422 cycles above the mean.
  const ToolRun imbalance = run({"report", "report.dovaprof", "--imbalance"});
  ASSERT_EQ(imbalance.status, 0) << imbalance.err;
  // Shared positions are step indices that both tiles have: tile 3 has three steps and tile 5 has
  // two, giving 2 positions.
  for (const char* expected :
       {"Tile totals: min 406, mean 828, max 1,250 cycles; max / mean 1.51",
        "Critical tile: 5, 1,250 cycles, 1.25 µs (422 cycles above the mean)",
        "Most imbalanced steps (2 of 2 shared positions"}) {
    // In the row checked next, 603 is (206 + 1,000) / 2 and 1.66 is 1,000 / 603.
    EXPECT_NE(imbalance.out.find(expected), std::string::npos) << expected << "\n" << imbalance.out;
  }
  // Position 1 (gather on tile 3, mm2 on tile 5) waits 1,000 - 603 cycles: first.
  EXPECT_EQ(line_starting(imbalance.out, "1      0"),
            "1      0      0  gather         2  206   603  1,000             5        1.66")
      << imbalance.out;

  // --top 1 keeps only the single longest step, mm2 at 1,000 cycles, under its own heading.
  const ToolRun top = run({"report", "report.dovaprof", "--top", "1"});
  ASSERT_EQ(top.status, 0);
  EXPECT_NE(
      top.out.find("Longest steps\ntile  step  kind     operation  kernel      cycles     time\n"
                   "   5     1  Compute  mm2        kernel.mm2   1,000  1.00 µs\n"),
      std::string::npos)
      << top.out;
}

// For each selection, every output form must keep the same samples: the CSV rows, the JSON
// samples, the trace's complete events and the SVG's step rectangles.
TEST_F(ProfileWorkflow, SelectionAppliesToEveryView) {
  profile("1GHz");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> csv_lines;  // without the heading
  };
  // Kind names match regardless of case ("IDLE"). Operation and kernel patterns must both hold: m*
  // matches mm and mm2, but *.mm2 leaves only mm2. A tile that does not exist selects nothing and
  // still succeeds.
  const Case cases[] = {
      {{"--tile", "5"},
       {"5,0,Synchronization,sync,kernel.sync,0,0,100,350,250,0.250000",
        "5,1,Compute,mm2,kernel.mm2,0,0,350,1350,1000,1.000000"}},
      {{"--kind", "compute,IDLE"},
       {"3,0,Compute,mm,kernel.mm,0,0,4294967040,4294967140,100,0.100000",
        "3,2,Idle,wait,kernel.wait,0,0,50,150,100,0.100000",
        "5,1,Compute,mm2,kernel.mm2,0,0,350,1350,1000,1.000000"}},
      {{"--operation", "m*", "--kernel", "*.mm2"},
       {"5,1,Compute,mm2,kernel.mm2,0,0,350,1350,1000,1.000000"}},
      // Steps starting in [100, 300) of their tile's time line: gather at 100, mm2 at 250.
      {{"--from-cycle", "100", "--to-cycle", "300"},
       {"3,1,Exchange,gather,kernel.gather,0,0,4294967140,50,206,0.206000",
        "5,1,Compute,mm2,kernel.mm2,0,0,350,1350,1000,1.000000"}},
      {{"--tile", "77"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    std::vector<std::string> args{"report", "report.dovaprof", "--csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun csv = run(args);
    ASSERT_EQ(csv.status, 0) << csv.err;
    // The heading is printed even when no row is selected, as in the tile 77 case.
    std::string expected =
        "tile,local_index,kind,operation,kernel,phase,epoch,start_cycle,end_cycle,cycles,"
        "microseconds\n";
    for (const std::string& line : c.csv_lines) expected += line + "\n";
    EXPECT_EQ(csv.out, expected);

    // The JSON form keeps the same samples; the trace has one step event per sample.
    args[2] = "--json";
    // args[2] held "--csv"; replacing only that slot changes the output form and keeps the
    // selection arguments after it.
    const ToolRun json = run(args);
    ASSERT_EQ(json.status, 0) << json.err;
    const auto report = report_from_json(*parse_json(json.out));
    ASSERT_TRUE(report) << report.error().text();
    std::size_t samples = 0;
    for (const dp::TileProfile& tile : report->tiles) samples += tile.samples.size();
    EXPECT_EQ(samples, c.csv_lines.size());
    // "--quiet" takes the form's slot so that only the trace and SVG files are produced.
    args[2] = "--quiet";
    args.insert(args.end(), {"--trace", "selected.json", "--svg", "selected.svg"});
    ASSERT_EQ(run(args).status, 0);
    const auto trace = parse_json(read_text(path("selected.json")));
    ASSERT_TRUE(trace) << trace.error().text();
    std::size_t events = 0;
    for (const Json& event : (*trace)["traceEvents"]) {
      // Only complete ("X") events are step events; the metadata ("M") events that name the tracks
      // are not counted.
      events += event["ph"] == "X" ? 1 : 0;
    }
    EXPECT_EQ(events, c.csv_lines.size());
    const std::string svg = read_text(path("selected.svg"));
    EXPECT_EQ(xml_error(svg), std::nullopt);
    EXPECT_EQ(count_of(svg, "<rect class=\"s"), c.csv_lines.size());
  }
  // The summary names the selection it used. The one Idle step is 100 cycles, shown as 100 ns at 1
  // GHz.
  const ToolRun summary = run({"report", "report.dovaprof", "--tile", "3", "--kind", "idle"});
  ASSERT_EQ(summary.status, 0);
  EXPECT_NE(summary.out.find("Cycle profile: 1 tile, 1 step, clock 1 GHz\n"
                             "Selected: tiles 3; kinds Idle\n"
                             "Longest tile: 3, 100 cycles, 100 ns\n"),
            std::string::npos)
      << summary.out;
  // Status 2 is given for an unknown kind, an unknown grouping, and --by combined with --csv; this
  // is distinct from status 1, which ProfileErrors expects for failures while running.
  EXPECT_EQ(run({"report", "report.dovaprof", "--kind", "busy"}).status, 2);
  EXPECT_EQ(run({"report", "report.dovaprof", "--by", "colour"}).status, 2);
  EXPECT_EQ(run({"report", "report.dovaprof", "--by", "kind", "--csv"}).status, 2);
}

// With a clock rate of 0 no times can be derived: the summary says so, and the CSV's microseconds
// field is left empty after the 206 cycles.
TEST_F(ProfileWorkflow, ClockRateZeroGivesCyclesOnly) {
  profile("0");
  const ToolRun summary = run({"report", "report.dovaprof"});
  ASSERT_EQ(summary.status, 0);
  EXPECT_NE(summary.out.find("cycles only"), std::string::npos);
  const ToolRun csv = run({"report", "report.dovaprof", "--csv"});
  EXPECT_NE(csv.out.find(",206,\n"), std::string::npos) << csv.out;
}

TEST_F(ProfileWorkflow, TraceEventsMatchTheSamples) {
  profile("1GHz");
  const ToolRun trace = run({"report", "report.dovaprof", "--trace", "trace.json"});
  ASSERT_EQ(trace.status, 0) << trace.err;
  // The summary still goes to standard output; what was written is said on standard error.
  EXPECT_EQ(trace.err, "wrote trace trace.json\n");
  // The summary printed with --trace is byte for byte the one printed without it.
  EXPECT_EQ(trace.out, run({"report", "report.dovaprof"}).out);
  // --quiet silences standard output but leaves the trace file identical.
  const ToolRun quiet = run({"report", "report.dovaprof", "--trace", "quiet.json", "--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(read_text(path("quiet.json")), read_text(path("trace.json")));
  const auto json = parse_json(read_text(path("trace.json")));
  ASSERT_TRUE(json) << json.error().text();
  std::vector<Json> steps;
  std::map<int, std::string> tracks;
  for (const Json& event : (*json)["traceEvents"]) {
    if (event["ph"] == "X") steps.push_back(event);
    if (event["ph"] == "M" && event["name"] == "thread_name") {
      tracks[event["tid"].get<int>()] = event["args"]["name"];
    }
  }
  // Track ids follow plan order: tile 3 gets tid 0 and tile 5 gets tid 1.
  EXPECT_EQ(tracks, (std::map<int, std::string>{{0, "tile 3"}, {1, "tile 5"}}));
  struct Expected {
    int tid;
    const char* name;
    const char* kind;
    double ts;
    double dur;
  };
  // 1 GHz: a cycle is a thousandth of a microsecond, and the wrapped step lasts 206 cycles.
  const Expected expected[] = {{0, "mm", "Compute", 0, 0.1},
                               {0, "gather", "Exchange", 0.1, 0.206},
                               {0, "wait", "Idle", 0.306, 0.1},
                               {1, "sync", "Synchronization", 0, 0.25},
                               {1, "mm2", "Compute", 0.25, 1.0}};
  // Events are compared in file order, which here is by tile, then by step.
  ASSERT_EQ(steps.size(), std::size(expected));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i]["tid"], expected[i].tid);
    EXPECT_EQ(steps[i]["name"], expected[i].name);
    EXPECT_EQ(steps[i]["cat"], expected[i].kind);
    EXPECT_NEAR(steps[i]["ts"].get<double>(), expected[i].ts, 1e-9);
    EXPECT_NEAR(steps[i]["dur"].get<double>(), expected[i].dur, 1e-9);
    // In this profile each kernel name is "kernel." followed by the operation name.
    EXPECT_EQ(steps[i]["args"]["kernel"], std::string("kernel.") + expected[i].name);
  }
}

TEST_F(ProfileWorkflow, SvgHasOneRectanglePerSample) {
  profile("1GHz");
  const ToolRun svg = run({"report", "report.dovaprof", "--svg", "timeline.svg"});
  ASSERT_EQ(svg.status, 0) << svg.err;
  const std::string text = read_text(path("timeline.svg"));
  EXPECT_EQ(xml_error(text), std::nullopt);
  // Five rectangles: three samples on tile 3 and two on tile 5.
  EXPECT_EQ(count_of(text, "<rect class=\"s"), 5u);
  EXPECT_NE(text.find(">tile 5<"), std::string::npos);
}

TEST_F(ProfileWorkflow, SimulateIsDeterministicAndProfilesCleanly) {
  const ToolRun first = run({"simulate", "app.dovapkg", "-o", "a.bin", "--seed", "7"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  // The 44 bytes are the 16-byte prefix output plus the 28-byte profile.cycles output, seven
  // 4-byte readings. That is four readings for tile 3's three steps and three for tile 5's two.
  EXPECT_EQ(first.err, "wrote a.bin (44 bytes, 7 readings of 2 profiled tiles, seed 7)\n");
  ASSERT_EQ(run({"simulate", "app.dovapkg", "-o", "b.bin", "--seed", "7"}).status, 0);
  ASSERT_EQ(run({"simulate", "app.dovapkg", "-o", "c.bin", "--seed", "8"}).status, 0);
  // A leading zero is not octal: 010 is seed 10, not 8.
  ASSERT_EQ(run({"simulate", "app.dovapkg", "-o", "d.bin", "--seed", "010"}).status, 0);
  ASSERT_EQ(run({"simulate", "app.dovapkg", "-o", "e.bin", "--seed", "10"}).status, 0);
  const std::vector<std::uint8_t> a = read_bytes(path("a.bin"));
  // The same seed must give the same bytes, and a different seed (c.bin) different ones.
  EXPECT_EQ(a, read_bytes(path("b.bin")));
  EXPECT_EQ(read_bytes(path("d.bin")), read_bytes(path("e.bin")));
  EXPECT_NE(a, read_bytes(path("c.bin")));
  // The other output stays zero.
  EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.begin() + 16), std::vector<std::uint8_t>(16));

  // "850MHz" is parsed to 850,000,000 Hz, as checked below.
  const ToolRun report_run =
      run({"profile", "app.dovapkg", "a.bin", "--clock-hz", "850MHz", "-o", "report.dovaprof"});
  ASSERT_EQ(report_run.status, 0) << report_run.err;
  auto report = dp::ProfileReport::read(read_bytes(path("report.dovaprof")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->clock_hz, 850'000'000u);
  ASSERT_EQ(report->tiles.size(), 2u);
  for (const dp::TileProfile& tile : report->tiles) {
    for (const dp::CycleSample& sample : tile.samples) {
      // Unsigned 32-bit subtraction wraps, so a sample whose counter wrapped still gets its true
      // length, as 4294967140 to 50 gives 206.
      const std::uint32_t cycles = sample.end_cycle - sample.start_cycle;
      // For seed 7, every simulated step lies between 150 and 25,000 cycles.
      EXPECT_GE(cycles, 150u);
      EXPECT_LE(cycles, 25000u);
    }
  }
}

// One failing command: its arguments, its exact standard error, and an output file it must not
// leave behind.
struct ProfileError {
  const char* name;
  std::vector<std::string> args;
  const char* error;      // standard error, whole
  const char* not_there;  // a file that must not have been written
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const ProfileError& value, std::ostream* out) { *out << value.name; }

class ProfileErrors : public ProfileWorkflow, public ::testing::WithParamInterface<ProfileError> {};

// Every case gets all the inputs written first: a package without a profile binding, one whose
// output would be too large, an output one byte short, and a garbage report. Each case then uses
// the ones it needs.
TEST_P(ProfileErrors, ExitOneWithTheMessage) {
  write_record("plain.dovapkg", dp::reference::extended_sample());
  // A file offset of 2^31 = 2,147,483,648 puts the output past the 1,073,741,824-byte limit that
  // simulate refuses.
  dp::Application huge = dp::reference::extended_sample();
  // Four bytes placed 2 GiB into the output buffer.
  huge.outputs.push_back(dp::Binding{
      .name = "far",
      .slices = {{.tile = 0, .tile_address = 0x4C000, .file_offset = 1ull << 31, .size = 4}}});
  write_record("huge.dovapkg", huge);
  // Dropping one byte from the 44-byte output gives the 43 bytes named in the ProfileShortOutput
  // message.
  std::vector<std::uint8_t> short_output = known_output();
  short_output.pop_back();
  write_bytes(path("short.bin"), short_output);
  write_text(path("garbage.dovaprof"), "not a report");
  const ToolRun result = run(GetParam().args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, GetParam().error);
  // A failing command must leave no output file behind, not even a partial one.
  EXPECT_FALSE(std::filesystem::exists(path(GetParam().not_there)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileErrors,
    ::testing::Values(
        ProfileError{"SimulateWithoutProfileBinding",
                     {"simulate", "plain.dovapkg", "-o", "out.bin"},
                     "error: plain.dovapkg: Invalid(\"application has no cycle profile binding\") "
                     "(that is an output binding named \"profile.cycles\")\n",
                     "out.bin"},
        ProfileError{
            "SimulateTooLarge",
            {"simulate", "huge.dovapkg", "-o", "out.bin"},
            "error: huge.dovapkg: the runtime output would be larger than 1073741824 bytes; "
            "simulate refuses to build it\n",
            "out.bin"},
        ProfileError{"SimulateMissingPackage",
                     {"simulate", "none.dovapkg", "-o", "out.bin"},
                     "error: none.dovapkg: Io(No such file or directory)\n",
                     "out.bin"},
        ProfileError{"ProfileShortOutput",
                     {"profile", "app.dovapkg", "short.bin", "--clock-hz", "1GHz", "-o", "r"},
                     "error: short.bin: the runtime output of app.dovapkg is 44 bytes long, but "
                     "this file has 43 bytes (its outputs end to end: \"prefix\" 16 + "
                     "\"profile.cycles\" 28 bytes)\n",
                     "r"},
        ProfileError{"ProfileWithoutProfileBinding",
                     {"profile", "plain.dovapkg", "output.bin", "--clock-hz", "1GHz", "-o", "r"},
                     "error: plain.dovapkg: Invalid(\"application has no cycle profile binding\") "
                     "(that is an output binding named \"profile.cycles\")\n",
                     "r"},
        ProfileError{"ProfileMissingOutput",
                     {"profile", "app.dovapkg", "none.bin", "--clock-hz", "1GHz", "-o", "r"},
                     "error: none.bin: Io(No such file or directory)\n",
                     "r"},
        ProfileError{"ReportOfADirectory",
                     {"report", ".", "--svg", "t.svg"},
                     "error: .: Io(Is a directory)\n",
                     "t.svg"}),
    case_name);

TEST_F(ProfileWorkflow, ReportOfGarbageNamesTheFile) {
  write_text(path("garbage.dovaprof"), "not a report at all");
  const ToolRun result = run({"report", "garbage.dovaprof"});
  EXPECT_EQ(result.status, 1);
  // rfind from position 0 only matches at the start, so this checks the message's prefix; the
  // decoder's own detail after "Capnp(" is left unchecked.
  EXPECT_EQ(result.err.rfind("error: garbage.dovaprof: Capnp(", 0), 0u) << result.err;
  EXPECT_EQ(result.out, "");
}

// The demo fixture builds on ToolTest alone, without the profiled run, since demo writes its own
// package and report.
class Demo : public ToolTest {};

// The demo writes nine files, names each path on standard output with nothing on standard error,
// and lists the commands that reproduce them. The test then checks that the files agree with one
// another.
TEST_F(Demo, WritesEveryFileAndSaysWhere) {
  const ToolRun demo = run({"demo", "--out", "demo"});
  ASSERT_EQ(demo.status, 0) << demo.err;
  EXPECT_EQ(demo.err, "");
  for (const char* name : {"demo.dovapkg", "demo.json", "inspect.txt", "tile0.bin", "output.bin",
                           "report.dovaprof", "summary.txt", "trace.json", "timeline.svg"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = path("demo") / name;
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_GT(std::filesystem::file_size(file), 0u);
    // The expected path is joined with std::filesystem so that its separator matches what the tool
    // prints on this platform.
    EXPECT_NE(demo.out.find((std::filesystem::path("demo") / name).string()), std::string::npos);
  }
  for (const char* command : {"dovapkg validate", "dovapkg inspect", "dovapkg tile-image",
                              "dovapkg simulate", "dovapkg profile", "dovapkg report"}) {
    EXPECT_NE(demo.out.find(command), std::string::npos) << command;
  }

  auto app = dp::Application::read(read_bytes(path("demo/demo.dovapkg")));
  ASSERT_TRUE(app) << app.error();
  // The package read back must equal the in-process demo application, and tile 0's image must
  // equal tile0.bin byte for byte.
  EXPECT_EQ(*app, demo_application());
  auto image = app->tile_image(0);
  ASSERT_TRUE(image);
  EXPECT_EQ(read_bytes(path("demo/tile0.bin")), *image);
  auto report = dp::ProfileReport::read(read_bytes(path("demo/report.dovaprof")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->tiles.size(), app->profile_tiles.size());
  // summary.txt must be exactly what report prints for the demo report.
  EXPECT_EQ(read_text(path("demo/summary.txt")), run({"report", "demo/report.dovaprof"}).out);
  EXPECT_TRUE(parse_json(read_text(path("demo/trace.json"))));
  EXPECT_EQ(xml_error(read_text(path("demo/timeline.svg"))), std::nullopt);

  // The JSON form of the richer application packs back into the same bytes.
  ASSERT_EQ(run({"pack", "demo/demo.json", "-o", "repacked.dovapkg"}).status, 0);
  // Packing the JSON form back must reproduce the original package bytes exactly.
  EXPECT_EQ(read_bytes(path("repacked.dovapkg")), read_bytes(path("demo/demo.dovapkg")));
}

// The demo's files are written all or none: one that cannot be written (here a directory is in
// the way of the trace) leaves none of the others.
TEST_F(Demo, WritesNoFileWhenOneCannotBeWritten) {
  // A directory at the trace's path makes writing that one file fail.
  std::filesystem::create_directories(path("demo/trace.json"));
  const ToolRun demo = run({"demo", "--out", "demo"});
  EXPECT_EQ(demo.status, 1);
  EXPECT_EQ(demo.err, "error: demo/trace.json: Io(Is a directory)\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(path("demo"))) {
    left.push_back(entry.path().filename().string());
  }
  // Only the directory put there beforehand remains; none of the other eight files were left.
  EXPECT_EQ(left, std::vector<std::string>{"trace.json"});
}

}  // namespace
}  // namespace dovapkg::testing
