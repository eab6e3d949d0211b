// What the tool says, run as a process: files of the wrong kind, runtime output buffers of the
// wrong length or with implausible readings, clock rates, errors that point at the item at fault,
// and counts with the right noun.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "json_form.hpp"
#include "process.hpp"
#include "profiled_app.hpp"
#include "reference.hpp"

namespace dovapkg::testing {
namespace {

namespace dp = dova::package;

class Messages : public ProfiledRunTest {
 protected:
  void SetUp() override {
    ProfiledRunTest::SetUp();
    write_record("report.dovaprof", dp::reference::profile_report());
    write_text(path("garbage.bin"), "this is neither a package nor a report");
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(profiled_app().write(bytes));
    bytes.resize(bytes.size() / 2);
    write_bytes(path("truncated.dovapkg"), bytes);
  }
};

struct Said {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* out;  // standard output, whole; or its start and end around "..."
  const char* err;  // standard error, likewise
};

void PrintTo(const Said& value, std::ostream* out) { *out << value.name; }

// Whole text, or "start...end".
void expect_text(const std::string& got, const std::string& expected) {
  const std::size_t gap = expected.find("...");
  if (gap == std::string::npos) {
    EXPECT_EQ(got, expected);
    return;
  }
  const std::string start = expected.substr(0, gap);
  const std::string end = expected.substr(gap + 3);
  EXPECT_EQ(got.rfind(start, 0), 0u) << got;
  EXPECT_TRUE(got.size() >= start.size() + end.size() &&
              got.compare(got.size() - end.size(), end.size(), end) == 0)
      << got;
}

class FileKinds : public Messages, public ::testing::WithParamInterface<Said> {};

TEST_P(FileKinds, SayWhatTheFileIs) {
  const ToolRun result = run(GetParam().args);
  EXPECT_EQ(result.status, GetParam().status);
  expect_text(result.out, GetParam().out);
  expect_text(result.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileKinds,
    ::testing::Values(
        Said{"ReportOfAPackage",
             {"report", "app.dovapkg"},
             1,
             "",
             "error: app.dovapkg is an application package, not a cycle profile report (make "
             "one with dovapkg profile)\n"},
        Said{"ReportJsonOfAPackage",
             {"report", "app.dovapkg", "--json"},
             1,
             "",
             "error: app.dovapkg is an application package, not a cycle profile report (make "
             "one with dovapkg profile)\n"},
        Said{"InspectOfAReport",
             {"inspect", "report.dovaprof"},
             1,
             "",
             "error: report.dovaprof is a cycle profile report, not an application package "
             "(look at it with dovapkg report)\n"},
        Said{"ValidateOfAReport",
             {"validate", "report.dovaprof"},
             1,
             "report.dovaprof: error: report.dovaprof is a cycle profile report, not an "
             "application package (look at it with dovapkg report)\n",
             ""},
        Said{"TileImageOfAReport",
             {"tile-image", "report.dovaprof", "--tile", "0", "-o", "t.bin"},
             1,
             "",
             "error: report.dovaprof is a cycle profile report, not an application package "
             "(look at it with dovapkg report)\n"},
        Said{"ValidateOfNeither",
             {"validate", "garbage.bin"},
             1,
             "garbage.bin: error: Capnp(...) (not a dovapkg package or report)\n",
             ""},
        Said{"ReportOfNeither",
             {"report", "garbage.bin"},
             1,
             "",
             "error: garbage.bin: Capnp(...) (not a dovapkg package or report)\n"},
        Said{"ReportOfATruncatedPackage",
             {"report", "truncated.dovapkg"},
             1,
             "",
             "error: truncated.dovapkg is an application package, not a cycle profile report "
             "(make one with dovapkg profile)\n"}),
    case_name);

// A damaged package is still a package: the library's error alone.
TEST_F(Messages, ATruncatedPackageIsNotCalledNeither) {
  const ToolRun result = run({"validate", "truncated.dovapkg"});
  EXPECT_EQ(result.out.rfind("truncated.dovapkg: error: Capnp(", 0), 0u) << result.out;
  EXPECT_EQ(result.out.find("not a dovapkg"), std::string::npos) << result.out;
}

// A file name is printed with what a terminal would act on escaped (a colour, a window title, a
// line break that starts a forged line), in errors, warnings, data lines and status lines alike.
TEST_F(Messages, FileNamesCannotDriveTheTerminal) {
  const std::string name = "a\x1b]0;title\x07\nerror: b.dovapkg";
  const std::string shown = "a\\x1b]0;title\\x07\\x0aerror: b.dovapkg";
  const ToolRun missing = run({"inspect", name});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: " + shown + ": Io(No such file or directory)\n");
  const ToolRun sample = run({"sample", "-o", name});
  EXPECT_EQ(sample.status, 0) << sample.err;
  EXPECT_EQ(sample.err, "wrote " + shown + " (1 tile, compiler 0.1.0)\n");
  const ToolRun validate = run({"validate", name});
  EXPECT_EQ(validate.out, shown + ": ok (1 tile, compiler 0.1.0)\n");
  const ToolRun demo = run({"demo", "--out", "d\x1b[31m"});
  EXPECT_EQ(demo.status, 0) << demo.err;
  EXPECT_NE(demo.out.find("Every file goes to d\\x1b[31m.\n"), std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find("   d\\x1b[31m/demo.dovapkg: ok ("), std::string::npos) << demo.out;
  EXPECT_EQ(demo.out.find('\x1b'), std::string::npos);
  const ToolRun unknown = run({"frob\x1b[2J"});
  EXPECT_EQ(unknown.err.rfind("error: unknown subcommand \"frob\\x1b[2J\"", 0), 0u) << unknown.err;
}

// Tile 3 with 40 steps; the buffer holds its 41 readings and nothing else.
dp::Application forty_steps() {
  dp::Application app = dp::reference::sample();
  app.tiles[0].physical_tile = 3;
  dp::TileProfilePlan plan{.physical_tile = 3};
  for (std::uint32_t i = 0; i < 40; ++i) {
    plan.steps.push_back(step(i, dp::ProfileStepKind::Compute, fmt::format("op{}", i)));
  }
  app.profile_tiles = {plan};
  app.outputs = {{.name = "profile.cycles",
                  .slices = {{.tile = 3, .tile_address = 0x4c000, .file_offset = 0, .size = 164}}}};
  return app;
}

// A longer buffer is refused unless padding is allowed, and then reads as the buffer of the right
// length. /dev/zero never ends: it is read only as far as the length and one byte more (reading
// it whole would take all memory), so it counts as longer, and padded it is all zero readings.
TEST_F(Messages, OutputBufferOfAnotherLengthIsRefused) {
  std::vector<std::uint8_t> longer = known_output();
  longer.insert(longer.end(), {0, 0, 0, 0});
  write_bytes(path("longer.bin"), longer);
  write_bytes(path("zero.bin"), std::vector<std::uint8_t>(44));
  struct Longer {
    const char* file;
    const char* length;  // as the error gives it
    const char* exact;   // the buffer of the right length that it pads
  };
  for (const Longer& c : {Longer{"longer.bin", "48 bytes", "output.bin"},
                          Longer{"/dev/zero", "more than 44 bytes", "zero.bin"}}) {
    SCOPED_TRACE(c.file);
    const ToolRun refused =
        run_capped({"profile", "app.dovapkg", c.file, "--clock-hz", "1GHz", "-o", "r.dovaprof"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              fmt::format("error: {}: the runtime output of app.dovapkg is 44 bytes long, but this "
                          "file has {} (its outputs end to end: \"prefix\" 16 + \"profile.cycles\" "
                          "28 bytes; --allow-trailing accepts bytes after them)\n",
                          c.file, c.length));
    EXPECT_FALSE(std::filesystem::exists(path("r.dovaprof")));

    const ToolRun padded = run_capped({"profile", "app.dovapkg", c.file, "--clock-hz", "1GHz",
                                       "--allow-trailing", "-o", "r.dovaprof"});
    ASSERT_EQ(padded.status, 0) << padded.err;
    ASSERT_EQ(run({"profile", "app.dovapkg", c.exact, "--clock-hz", "1GHz", "-o", "exact.dovaprof"})
                  .status,
              0);
    EXPECT_EQ(read_bytes(path("r.dovaprof")), read_bytes(path("exact.dovaprof")));
    std::filesystem::remove(path("r.dovaprof"));
  }
  // A shorter one is refused even so.
  std::vector<std::uint8_t> shorter = known_output();
  shorter.resize(40);
  write_bytes(path("shorter.bin"), shorter);
  const ToolRun cut = run({"profile", "app.dovapkg", "shorter.bin", "--clock-hz", "1GHz",
                           "--allow-trailing", "-o", "c.dovaprof"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("error: shorter.bin: the runtime output of app.dovapkg is 44 bytes "
                         "long, but this file has 40 bytes"),
            std::string::npos)
      << cut.err;
}

// A streamed runtime output is kept only up to its last reading and counted on to its length:
// with an output after the profile's, the two differ. The report and the length errors are
// those of the same bytes as a file.
TEST_F(Messages, AStreamedOutputGivesTheReportOfTheSameBytesAsAFile) {
  dp::Application app = profiled_app();
  app.outputs.push_back(
      dp::Binding{.name = "suffix", .slices = {{.tile = 3, .tile_address = 0x4c000, .size = 20}}});
  write_record("suffix.dovapkg", app);
  std::vector<std::uint8_t> exact = known_output();
  exact.resize(64, 0x77);
  struct Case {
    std::size_t bytes;  // of the exact buffer, or past it (filled)
    const char* error;  // the length error for a stream; none when the report is written
  };
  const Case cases[] = {
      {64, nullptr},
      {50, "this file has 50 bytes"},  // past the readings, short of the length
      {40, "this file has 40 bytes"},  // short of the readings
      {65, "this file has more than 64 bytes"},
      {4096, "this file has more than 64 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<std::uint8_t> stream = exact;
    stream.resize(c.bytes, 0x77);
    write_bytes(path("file.bin"), stream);
    const ToolRun from_file = run({"profile", "suffix.dovapkg", "file.bin", "--clock-hz", "1GHz",
                                   "--allow-trailing", "-o", "file.dovaprof"});
    const ToolRun from_pipe = run_piped({"profile", "suffix.dovapkg", "pipe", "--clock-hz", "1GHz",
                                         "--allow-trailing", "-o", "pipe.dovaprof"},
                                        stream);
    EXPECT_EQ(from_pipe.status, from_file.status) << from_pipe.err;
    if (from_file.status == 0) {
      EXPECT_EQ(read_bytes(path("pipe.dovaprof")), read_bytes(path("file.dovaprof")));
    } else {
      std::string file_error = from_file.err;
      file_error.replace(file_error.find("file.bin"), 8, "pipe");
      EXPECT_EQ(from_pipe.err, file_error);
    }
    std::filesystem::remove(path("file.dovaprof"));
    std::filesystem::remove(path("pipe.dovaprof"));
    if (c.error == nullptr) continue;
    // Without --allow-trailing every length but the exact one is refused, naming the length.
    const ToolRun strict = run_piped(
        {"profile", "suffix.dovapkg", "pipe", "--clock-hz", "1GHz", "-o", "pipe.dovaprof"}, stream);
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find(c.error), std::string::npos) << strict.err;
  }
}

// A package may place its readings a terabyte into the buffer: a stream would have to be held
// that far, so it is refused at once and a file asked for.
TEST_F(Messages, AStreamIsNotHeldFarIntoTheBuffer) {
  dp::Application app = profiled_app();
  app.outputs[0].slices[0].file_offset = (std::uint64_t{1} << 40) - 16;
  write_record("far.dovapkg", app);
  const ToolRun refused =
      run_capped({"profile", "far.dovapkg", "/dev/zero", "--clock-hz", "1GHz", "-o", "r.dovaprof"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "error: /dev/zero: Invalid(\"the readings end at byte 1099511627804 of the runtime "
            "output, past the 1073741824 bytes of a stream held in memory: read it from a "
            "file\")\n");
  EXPECT_FALSE(std::filesystem::exists(path("r.dovaprof")));
}

// A refusal of the library that a buffer of the right length would meet too (a slice of the
// wrong size) is told before the buffer's length, for a file and a stream, shorter or longer.
TEST_F(Messages, ALibraryRefusalComesBeforeTheLength) {
  dp::Application app = profiled_app();
  app.outputs[1].slices[0].size = 16;
  write_record("bad.dovapkg", app);
  const std::string refused = "cycle profile slice for tile 5 has size 16, expected 12";
  for (const std::size_t bytes : {40, 48}) {
    std::vector<std::uint8_t> output = known_output();
    output.resize(bytes);
    write_bytes(path("file.bin"), output);
    const ToolRun from_file =
        run({"profile", "bad.dovapkg", "file.bin", "--clock-hz", "1GHz", "-o", "r.dovaprof"});
    EXPECT_EQ(from_file.status, 1);
    EXPECT_NE(from_file.err.find(refused), std::string::npos) << from_file.err;
    const ToolRun from_pipe = run_piped(
        {"profile", "bad.dovapkg", "pipe", "--clock-hz", "1GHz", "-o", "r.dovaprof"}, output);
    EXPECT_EQ(from_pipe.status, 1);
    EXPECT_EQ(from_pipe.err, from_file.err) << bytes;
  }
}

TEST_F(Messages, ImplausibleReadingsAreWarnedAbout) {
  write_record("forty.dovapkg", forty_steps());
  // Random bytes: about half the steps wrap the counter.
  std::vector<std::uint8_t> random;
  std::uint64_t state = 7;
  for (int i = 0; i < 41; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    put_u32(random, static_cast<std::uint32_t>(state >> 32));
  }
  write_bytes(path("random.bin"), random);
  const ToolRun result =
      run({"profile", "forty.dovapkg", "random.bin", "--clock-hz", "1.5GHz", "-o", "r.dovaprof"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("warning: random.bin: the readings look implausible: on 1 of 1 "
                            "profiled tile more than a quarter of the steps wrap the 32-bit cycle "
                            "counter (tile 3: "),
            std::string::npos)
      << result.err;

  // Rising readings with one wrap, as a real counter gives: no warning.
  std::vector<std::uint8_t> rising;
  std::uint32_t cycle = 0xFFFF0000u;
  for (int i = 0; i < 41; ++i) {
    put_u32(rising, cycle);
    cycle += 5000;
  }
  write_bytes(path("rising.bin"), rising);
  const ToolRun clean =
      run({"profile", "forty.dovapkg", "rising.bin", "--clock-hz", "1.5GHz", "-o", "c.dovaprof"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.err, "wrote c.dovaprof (1 tile, 40 steps, clock 1.5 GHz)\n");
}

struct ClockCase {
  const char* clock;
  std::uint64_t hz;
  const char* warning;  // standard error before the status line
};

void PrintTo(const ClockCase& value, std::ostream* out) { *out << value.clock; }

class ClockRates : public Messages, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockRates, AreAcceptedWithAWarningWhenUnlikely) {
  const ToolRun result = run(
      {"profile", "app.dovapkg", "output.bin", "--clock-hz", GetParam().clock, "-o", "r.dovaprof"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.substr(0, result.err.find("wrote ")), GetParam().warning);
  auto report = dp::ProfileReport::read(read_bytes(path("r.dovaprof")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->clock_hz, GetParam().hz);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockRates,
    ::testing::Values(
        ClockCase{"1e9", 1'000'000'000, ""}, ClockCase{"1.5E9", 1'500'000'000, ""},
        ClockCase{"0", 0, ""}, ClockCase{"1kHz", 1'000, ""},
        ClockCase{"500", 500, "warning: clock rate 500 Hz is below 1 kHz; is the unit right?\n"},
        ClockCase{"200GHz", 200'000'000'000,
                  "warning: clock rate 200 GHz is above 100 GHz; is the unit right?\n"}),
    [](const auto& info) {
      std::string name = info.param.clock;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return "Rate_" + name;
    });

TEST_F(Messages, ClockHelpSaysZeroIsUnknown) {
  const ToolRun help = run({"profile", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("0 if unknown"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("1e9"), std::string::npos) << help.out;
}

TEST_F(Messages, ErrorsAboutAPackageNameItAndHelp) {
  const ToolRun unknown = run({"tile-image", "app.dovapkg", "--tile", "4", "-o", "t.bin"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err,
            "error: app.dovapkg: Invalid(\"unknown tile 4\") (the package's tiles are 0, 3, 5)\n");
  write_record("plain.dovapkg", dp::reference::sample());
  const ToolRun no_binding = run({"simulate", "plain.dovapkg", "-o", "o.bin"});
  EXPECT_EQ(no_binding.status, 1);
  EXPECT_EQ(no_binding.err,
            "error: plain.dovapkg: Invalid(\"application has no cycle profile binding\") (that "
            "is an output binding named \"profile.cycles\")\n");
}

TEST_F(Messages, OneOfAThingIsSingular) {
  write_record("sample.dovapkg", dp::reference::sample());
  EXPECT_EQ(run({"validate", "sample.dovapkg"}).out,
            "sample.dovapkg: ok (1 tile, compiler 0.1.0)\n");
  EXPECT_EQ(run({"sample", "-o", "s.dovapkg"}).err, "wrote s.dovapkg (1 tile, compiler 0.1.0)\n");

  // One tile with one step.
  dp::Application app = forty_steps();
  app.profile_tiles[0].steps.resize(1);
  app.outputs[0].slices[0].size = 8;
  write_record("one.dovapkg", app);
  write_bytes(path("one.bin"), {1, 0, 0, 0, 9, 0, 0, 0});
  const ToolRun profiled =
      run({"profile", "one.dovapkg", "one.bin", "--clock-hz", "1GHz", "-o", "one.dovaprof"});
  EXPECT_EQ(profiled.err, "wrote one.dovaprof (1 tile, 1 step, clock 1 GHz)\n");
  const ToolRun summary = run({"report", "one.dovaprof"});
  EXPECT_EQ(summary.out.rfind("Cycle profile: 1 tile, 1 step, clock 1 GHz\n", 0), 0u)
      << summary.out;
  const ToolRun simulated = run({"simulate", "one.dovapkg", "-o", "-"});
  EXPECT_EQ(simulated.err,
            "wrote standard output (8 bytes, 2 readings of 1 profiled tile, seed 1)\n");
}

}  // namespace
}  // namespace dovapkg::testing
