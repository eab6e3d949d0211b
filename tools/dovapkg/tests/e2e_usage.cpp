// Usage, help, version and logging of the tool run as a process.

#include <gtest/gtest.h>

#include "process.hpp"
#include "reference.hpp"

namespace dovapkg::testing {
namespace {

namespace dp = dova::package;

class Usage : public ToolTest {};

// The version flag exits 0 and prints exactly "0.1.0" and a newline on standard output, with
// nothing else around it.
TEST_F(Usage, VersionPrintsTheLibraryVersion) {
  const ToolRun version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "0.1.0\n");
}

// Each of these nine subcommands must exit 0 on --help and print a usage line naming itself;
// compare and diff, used among the usage errors below, are not in this list.
TEST_F(Usage, EverySubcommandHasHelp) {
  for (const char* sub : {"sample", "validate", "inspect", "pack", "tile-image", "simulate",
                          "profile", "report", "demo"}) {
    // Failures inside the loop are tagged with the subcommand, so a single test still tells which
    // help text broke.
    SCOPED_TRACE(sub);
    const ToolRun help = run({sub, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(std::string("Usage: dovapkg ") + sub), std::string::npos) << help.out;
  }
  // Top-level help must list the global --log-level option as well as the subcommands.
  const ToolRun top = run({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("--log-level"), std::string::npos);
}

// "--" ends the options: the words after it are files, also after files that came before it
// (the parser refused `validate A -- B`). A file named like a subcommand is a file: "--" after it
// does not start compare's new runs (which once cut the line short and validated "compare" alone).
TEST_F(Usage, FilesMayFollowTheEndOfOptions) {
  // The leading dash makes "-odd.dovapkg" look like an option, so it can only be named after "--";
  // both records hold the same reference sample.
  write_record("-odd.dovapkg", dp::reference::sample());
  write_record("plain.dovapkg", dp::reference::sample());
  const std::string ok = "-odd.dovapkg: ok (1 tile, compiler 0.1.0)\n";
  // "--" placed after a file and "--" placed before every file must give the same output: one ok
  // line per file, in command-line order.
  for (const auto& args :
       {std::vector<std::string>{"validate", "plain.dovapkg", "--", "-odd.dovapkg"},
        std::vector<std::string>{"validate", "--", "plain.dovapkg", "-odd.dovapkg"}}) {
    const ToolRun both = run(args);
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, "plain.dovapkg: ok (1 tile, compiler 0.1.0)\n" + ok);
  }
  // Here "compare" is only a file name; both missing files get their own Io error on standard
  // output, validation goes on past the first failure, and the exit status is 1.
  const ToolRun named = run({"validate", "compare", "--", "missing.dovapkg"});
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.out.find("compare: error: Io(No such file or directory)"), std::string::npos)
      << named.out;
  EXPECT_NE(named.out.find("missing.dovapkg: error: Io(No such file or directory)"),
            std::string::npos)
      << named.out;
  // An empty word after "--" is still checked as a file name: a usage error with status 2.
  // rfind(prefix, 0) == 0 tests that standard error starts with the message.
  const ToolRun empty = run({"validate", "plain.dovapkg", "--", ""});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err.rfind("error: files: empty file name\n", 0), 0u) << empty.err;
}

TEST_F(Usage, HelpSubcommandPrintsTheHelp) {
  const ToolRun top = run({"help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("Usage: dovapkg"), std::string::npos) << top.out;
  EXPECT_NE(top.out.find("tile-image"), std::string::npos) << top.out;
  for (const char* sub : {"report", "tile-image", "profile"}) {
    SCOPED_TRACE(sub);
    const ToolRun help = run({"help", sub});
    EXPECT_EQ(help.status, 0);
    // `help <sub>` must print byte for byte what `<sub> --help` prints.
    EXPECT_EQ(help.out, run({sub, "--help"}).out);
    EXPECT_NE(help.out.find(std::string("Usage: dovapkg ") + sub), std::string::npos);
  }
}

// One bad command line: name labels the test, args is the argument list without the program name,
// and message must start standard error.
struct UsageError {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // the start of standard error
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const UsageError& value, std::ostream* out) { *out << value.name; }

// Runs one ExitTwo test for each UsageError listed in the instantiation below.
class UsageErrors : public ToolTest, public ::testing::WithParamInterface<UsageError> {};

// Every case exits 2, its standard error starts with the case's message and contains the hint "Run
// with --help" somewhere.
TEST_P(UsageErrors, ExitTwo) {
  const ToolRun result = run(GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.rfind(GetParam().message, 0), 0u) << result.err;
  EXPECT_NE(result.err.find("Run with --help"), std::string::npos);
}

// Cases whose message is just "error: " pin only the exit status and the hint, not the wording.
// 18446744073709551616 is 2^64, one past the largest 64-bit unsigned value, and 4294967296 is
// 2^32, so the tile case tests just past 32 bits. The --tile check rejects a repeat even when
// other tiles come between the two copies.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(
        UsageError{"NoSubcommand", {}, "error: A subcommand is required"},
        UsageError{
            "UnknownSubcommand", {"frobnicate"}, "error: unknown subcommand \"frobnicate\"\n"},
        UsageError{"MisspelledSubcommand",
                   {"inspcet", "x.dovapkg"},
                   "error: unknown subcommand \"inspcet\"; did you mean inspect?\n"},
        UsageError{"PrefixOfASubcommand",
                   {"-v", "tile", "x.dovapkg"},
                   "error: unknown subcommand \"tile\"; did you mean tile-image?\n"},
        UsageError{"HelpOnAnUnknownSubcommand",
                   {"help", "reprot"},
                   "error: unknown subcommand \"reprot\"; did you mean report?\n"},
        UsageError{"NegativeSeed",
                   {"simulate", "p", "-o", "o", "--seed", "-3"},
                   "error: --seed: \"-3\" is not a whole number of 0 or more"},
        UsageError{"NegativeTile", {"tile-image", "p", "--tile", "-1", "-o", "o"}, "error: "},
        // An unsigned count would read "-3" as a huge number: all rows.
        UsageError{"SeedTooLarge",
                   {"simulate", "p", "-o", "o", "--seed", "18446744073709551616"},
                   "error: --seed: \"18446744073709551616\" is too large\n"},
        UsageError{"NegativeTop",
                   {"report", "r", "--top", "-3"},
                   "error: --top: \"-3\" is not a whole number of 0 or more\n"},
        UsageError{"EmptyOut", {"sample", "-o", ""}, "error: --out: empty file name"},
        UsageError{"EmptyTrace", {"report", "r", "--trace", ""}, "error: --trace: empty file name"},
        UsageError{"EmptyFile", {"inspect", ""}, "error: file: empty file name"},
        UsageError{"EmptyDiffFile", {"diff", "", "p"}, "error: before: empty file name"},
        // An empty $TILES in a script must not select tile 0.
        UsageError{"EmptyTileSelection",
                   {"report", "r", "--tile", ""},
                   "error: --tile: \"\" is not a whole number of 0 or more\n"},
        UsageError{"HexTileSelection",
                   {"compare", "--tile", "0x3", "r", "r"},
                   "error: --tile: \"0x3\" is not a whole number of 0 or more\n"},
        // A noise floor without the gate it belongs to would be taken and do nothing.
        UsageError{"NoiseFloorWithoutAGate",
                   {"compare", "r", "r", "--min-cycles", "5"},
                   "error: --min-cycles requires --fail-above\n"},
        UsageError{"MissingOut", {"sample"}, "error: --out is required"},
        UsageError{"MissingFile", {"validate"}, "error: files is required"},
        UsageError{"TileTwice",
                   {"tile-image", "p", "--tile", "3", "--tile", "0", "--tile", "3", "-o", "d"},
                   "error: --tile: tile 3 is given twice\n"},
        UsageError{"TileNotANumber", {"tile-image", "p", "--tile", "x", "-o", "o"}, "error: "},
        UsageError{
            "TileTooLarge", {"tile-image", "p", "--tile", "4294967296", "-o", "o"}, "error: "},
        UsageError{"BadClock",
                   {"profile", "p", "o", "--clock-hz", "fast", "-o", "r"},
                   "error: --clock-hz: invalid clock rate \"fast\""},
        UsageError{"JsonAndCsv", {"report", "r", "--json", "--csv"}, "error: "},
        UsageError{"BadLogLevel", {"--log-level", "loud", "validate", "p"}, "error: "}),
    case_name);

// Calls the base SetUp first, then writes the reference sample, so every logging test has a
// package to read.
class Logging : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    write_record("sample.dovapkg", dp::reference::sample());
  }
};

// Without -v or --log-level, standard error holds only tile-image's one status line, compared
// whole, with no log events.
TEST_F(Logging, QuietByDefault) {
  const ToolRun quiet = run({"tile-image", "sample.dovapkg", "--tile", "0", "-o", "t.bin"});
  EXPECT_EQ(quiet.status, 0);
  // Status only.
  EXPECT_EQ(quiet.err,
            "tile 0: load base 0x4c000, 8 bytes, sha256 "
            "e25f9f0a2c2664632d1be5e2f25b2794c371091b61eb762ad98861da3a2221ee, written to t.bin\n");
}

// -v sets the info level: validating the sample writes exactly the two INFO events, prefixed with
// their target dova_package.
TEST_F(Logging, VerbosePrintsTheLibraryEvents) {
  const ToolRun info = run({"-v", "validate", "sample.dovapkg"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.err,
            "INFO dova_package: reading application package\n"
            "INFO dova_package: application package read tiles=1 compiler=0.1.0\n");
  // Global options may also follow the subcommand; info hides trace events.
  const ToolRun after = run({"tile-image", "sample.dovapkg", "--tile", "0", "-o", "t.bin", "-v"});
  EXPECT_EQ(after.err.find("TRACE"), std::string::npos);
  EXPECT_NE(after.err.find("INFO dova_package: application package read"), std::string::npos);
}

// Level names are taken in either case, "TRACE" as well as "error". The trace level adds the tile
// reconstruction event with its fields.
TEST_F(Logging, LogLevelSelectsFromThatLevelUp) {
  const ToolRun trace =
      run({"--log-level", "TRACE", "tile-image", "sample.dovapkg", "--tile", "0", "-o", "t.bin"});
  EXPECT_EQ(trace.status, 0);
  EXPECT_NE(trace.err.find("TRACE dova_package: reconstructing tile image physical_tile=0 "
                           "load_base=0x4c000 image_bytes=8\n"),
            std::string::npos)
      << trace.err;
  // At error level a successful validate leaves standard error empty; its ok line goes to standard
  // output.
  const ToolRun error_only = run({"--log-level", "error", "validate", "sample.dovapkg"});
  EXPECT_EQ(error_only.err, "");
}

}  // namespace
}  // namespace dovapkg::testing
