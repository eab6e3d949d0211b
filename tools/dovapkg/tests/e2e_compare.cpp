// dovapkg compare run as a process: deltas, the three output forms and the regression gate.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json_form.hpp"
#include "process.hpp"

namespace dovapkg::testing {
namespace {

namespace dp = dova::package;
using K = dp::ProfileStepKind;

// One step of a synthetic profile: its kind, its operation name, which also gives the kernel name,
// and how many cycles it lasts.
struct Step {
  K kind;
  std::string operation;
  std::uint32_t cycles;
};

// Two tiles running the steps back to back; the counter wraps during the first tile's steps.
// Kernels are named after their operations with a "k_" in front.
dp::ProfileReport report_of(const std::vector<std::vector<Step>>& tiles) {
  // The clock is fixed at 1 GHz and every count below is in cycles; each tile's index in `tiles`
  // becomes its tile number.
  dp::ProfileReport report{.clock_hz = 1'000'000'000, .tiles = {}};
  for (std::uint32_t t = 0; t < tiles.size(); ++t) {
    dp::TileProfile tile{t, {}};
    // Each tile restarts the counter at 0xFFFFF000, 4,096 cycles short of 2^32. A step longer than
    // that ends at a smaller end_cycle than its start: conv's 10,000 cycles run from 0xFFFFF000 to
    // 5,904. The totals checked below only come out if the tool takes lengths modulo 2^32.
    std::uint32_t now = 0xFFFFF000u;
    for (std::uint32_t i = 0; i < tiles[t].size(); ++i) {
      const Step& step = tiles[t][i];
      // local_index counts steps within one tile. Together with the tile number, it is what the
      // same-plan comparison matches steps on.
      tile.samples.push_back({.step = {.local_index = i,
                                       .operation = step.operation,
                                       .kind = step.kind,
                                       .kernel = "k_" + step.operation},
                              .start_cycle = now,
                              .end_cycle = now + step.cycles});
      // Steps follow each other with no gap, so a tile's span is the sum of its steps.
      now += step.cycles;
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

// conv 10,000 and 12,000, relu 2,000, sync 500: 24,500 cycles in all. `relu` sets relu's
// length, `conv` the first tile's conv.
dp::ProfileReport run_of(std::uint32_t relu = 2'000, std::uint32_t conv = 10'000) {
  // Tile 0 holds conv and relu, and tile 1 holds conv and sync. Only the two defaults vary, so
  // every record made here comes from the same plan.
  return report_of({{{K::Compute, "conv", conv}, {K::Compute, "relu", relu}},
                    {{K::Compute, "conv", 12'000}, {K::Synchronization, "sync", 500}}});
}

class Compare : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // In the base, relu takes 2,000 cycles; the slower record gives it 2,400 (+400). That puts its
    // total at 24,900, 1.6% above 24,500, and tile 0 grows from 12,000 to 12,400, which is 3.3%.
    write_record("base.dovaprof", run_of());
    write_record("slower.dovaprof", run_of(2'400));  // kernel k_relu 20% slower
  }
};

TEST_F(Compare, ReportWithItselfHasNoDeltas) {
  // A threshold of 0 still passes when every delta is exactly 0, because the gate message speaks
  // only of growth above the threshold.
  const ToolRun text = run({"compare", "base.dovaprof", "base.dovaprof", "--fail-above", "0"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("the same plan, steps matched by tile and local index"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Total: 24,500 → 24,500 cycles, 0 (+0.0%)"), std::string::npos)
      << text.out;
  EXPECT_EQ(text.err, "gate passed: nothing grew by more than 0%\n");
  // "-0" is 0, not shown as "-0%".
  EXPECT_EQ(run({"compare", "base.dovaprof", "base.dovaprof", "--fail-above", "-0"}).err, text.err);

  // Without --fail-above the JSON carries no "gate" key. "steps" is empty here because no step
  // changed.
  const ToolRun json = run({"compare", "base.dovaprof", "base.dovaprof", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto parsed = parse_json(json.out);
  ASSERT_TRUE(parsed) << parsed.error().text();
  // The test pins "format" as the very first key of the object, not just a key somewhere in it.
  EXPECT_EQ(parsed->begin().key(), "format");
  EXPECT_EQ((*parsed)["format"], "dova_package.compare/1");
  EXPECT_EQ((*parsed)["method"], "MatchedSteps");
  EXPECT_EQ((*parsed)["total"]["delta"], 0.0);
  for (const char* table : {"tiles", "operations", "kernels"}) {
    ASSERT_FALSE((*parsed)[table].empty()) << table;
    for (const Json& row : (*parsed)[table]) EXPECT_EQ(row["delta"], 0.0) << row.dump();
  }
  EXPECT_TRUE((*parsed)["steps"].empty());
  EXPECT_FALSE(parsed->contains("gate"));
}

// A selection that names nothing in the reports compares nothing: the gate passes, as nothing
// grew, but not silently (a mistyped tile in a gate would pass every change).
TEST_F(Compare, NothingSelectedIsWarnedAbout) {
  // Tile 99 is in neither report, so nothing is compared. The status stays 0, and the warning
  // comes before the gate line on standard error.
  const ToolRun empty =
      run({"compare", "--fail-above", "5", "--tile", "99", "base.dovaprof", "slower.dovaprof"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.err,
            "warning: no step is selected in either side's reports: nothing is compared\n"
            "gate passed: nothing grew by more than 5%\n");
  // With only tile 0 selected, the changes are relu's +20% and tile 0's +3.3%. Both are under 50,
  // so the gate passes with no warning.
  const ToolRun selected =
      run({"compare", "--fail-above", "50", "--tile", "0", "base.dovaprof", "slower.dovaprof"});
  EXPECT_EQ(selected.status, 0);
  EXPECT_EQ(selected.err, "gate passed: nothing grew by more than 50%\n");
}

TEST_F(Compare, SlowerKernelComesFirstAndTheGateDecides) {
  const ToolRun text = run({"compare", "base.dovaprof", "slower.dovaprof"});
  ASSERT_EQ(text.status, 0) << text.err;
  const std::size_t kernels = text.out.find("Kernels (cycles; largest change first)\n");
  ASSERT_NE(kernels, std::string::npos) << text.out;
  // Skips the title line and then the table's heading row; the row after them holds the largest
  // change.
  const std::size_t first_row = text.out.find('\n', text.out.find('\n', kernels) + 1) + 1;
  EXPECT_EQ(text.out.substr(first_row, text.out.find('\n', first_row) - first_row),
            "k_relu   2,000   2,400   +400   +20.0%")
      << text.out;

  // At 10%, two rows fail: kernel k_relu and operation relu, each at 20.0%. Tile 0 (3.3%) and the
  // total (1.6%) stay under the threshold, and a failed gate exits with 3.
  const ToolRun strict = run({"compare", "base.dovaprof", "slower.dovaprof", "--fail-above", "10"});
  EXPECT_EQ(strict.status, 3);
  EXPECT_NE(strict.err.find("gate failed: kernel k_relu grew 20.0% (2,000 → 2,400 cycles), above "
                            "10%\n"),
            std::string::npos)
      << strict.err;
  EXPECT_NE(strict.err.find("gate failed: operation relu grew 20.0%"), std::string::npos);

  // 30% is above every change, so the gate passes and standard error holds only its one line.
  const ToolRun lenient =
      run({"compare", "base.dovaprof", "slower.dovaprof", "--fail-above", "30"});
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  EXPECT_EQ(lenient.err, "gate passed: nothing grew by more than 30%\n");

  // Above the noise floor only: relu's 2,400 cycles are below 5,000, the total grew 1.6%.
  const ToolRun floor = run({"compare", "base.dovaprof", "slower.dovaprof", "--fail-above", "10",
                             "--min-cycles", "5000"});
  // The 5,000-cycle floor takes relu's rows out of the gate. That leaves tile 0 at 3.3% and the
  // total at 1.6%, both under 10%, so the status is 0.
  EXPECT_EQ(floor.status, 0) << floor.err;

  // The exit status of 3 holds for the JSON form too. Its "reasons" array holds the same two
  // failing rows as the text form.
  const ToolRun json =
      run({"compare", "base.dovaprof", "slower.dovaprof", "--json", "--fail-above", "10"});
  EXPECT_EQ(json.status, 3);
  const auto parsed = parse_json(json.out);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ((*parsed)["kernels"][0]["key"], "k_relu");
  EXPECT_DOUBLE_EQ((*parsed)["kernels"][0]["delta_percent"].get<double>(), 20.0);
  EXPECT_EQ((*parsed)["gate"]["passed"], false);
  EXPECT_EQ((*parsed)["gate"]["reasons"].size(), 2u);
  EXPECT_EQ((*parsed)["steps"][0]["operation"], "relu");

  // The CSV writes plain numbers without thousands separators and percents with four decimals: 400
  // / 24,500 × 100 = 1.6327. Spreads are 0 because each side has one run.
  const ToolRun csv = run({"compare", "base.dovaprof", "slower.dovaprof", "--csv"});
  ASSERT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n', csv.out.find('\n') + 1) + 1),
            "table,key,before,after,delta,delta_percent,before_spread,after_spread,in_before,"
            "in_after\n"
            "total,total,24500,24900,400,1.6327,0,0,true,true\n");
  EXPECT_NE(csv.out.find("\nkernel,k_relu,2000,2400,400,20.0000,0,0,true,true\n"),
            std::string::npos)
      << csv.out;
}

TEST_F(Compare, RepeatedRunsOnEachSide) {
  // The three base runs differ only in tile 0's conv (10,000, 10,400 and 9,000). The two new runs
  // both have relu at 2,400, with conv at 10,000 and 10,600.
  write_record("b2.dovaprof", run_of(2'000, 10'400));
  write_record("b3.dovaprof", run_of(2'000, 9'000));
  write_record("n2.dovaprof", run_of(2'400, 10'600));
  // Options come before "--": everything after it is a new run.
  const ToolRun json = run({"compare", "--json", "base.dovaprof", "b2.dovaprof", "b3.dovaprof",
                            "--", "slower.dovaprof", "n2.dovaprof"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto parsed = parse_json(json.out);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ((*parsed)["before_runs"], 3);
  EXPECT_EQ((*parsed)["after_runs"], 2);
  // relu grew 400 cycles, conv 300: medians 10,000 and 10,300 on the first tile, spreads
  // 1,400 and 600.
  EXPECT_EQ((*parsed)["operations"][0]["key"], "relu");
  // The median of two runs is the midpoint of the pair, and a spread is highest minus lowest.
  // Adding tile 1's fixed 12,000 to the tile-0 medians gives the operation totals 22,000 and
  // 22,300.
  const Json& conv = (*parsed)["operations"][1];
  EXPECT_EQ(conv["key"], "conv");
  EXPECT_EQ(conv["before"], 22'000.0);
  EXPECT_EQ(conv["after"], 22'300.0);
  EXPECT_EQ(conv["before_spread"], 1'400.0);
  EXPECT_EQ(conv["after_spread"], 600.0);

  // A selection option takes one value (or a comma list) per use: the files after it stay files.
  const ToolRun selected = run({"compare", "--tile", "0", "--kind", "compute", "base.dovaprof",
                                "b2.dovaprof", "--", "slower.dovaprof"});
  // "--tile 0" and "--kind compute" each take one value. So base.dovaprof and b2.dovaprof stay on
  // the base side, and the run succeeds.
  EXPECT_EQ(selected.status, 0) << selected.err;
  const ToolRun text = run({"compare", "base.dovaprof", "b2.dovaprof", "--", "slower.dovaprof"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The header counts the runs on each side. With two base runs, the tables gain a spread column.
  EXPECT_NE(text.out.find("Comparing 2 base runs with 1 new run"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("spread before"), std::string::npos) << text.out;
}

TEST_F(Compare, DifferentPlansCompareAggregates) {
  // The renamed record drops relu and sync and adds bias. Its steps no longer match the base's, so
  // only totals by operation, kernel and tile are compared.
  write_record("renamed.dovaprof",
               report_of({{{K::Compute, "conv", 10'000}, {K::Compute, "bias", 300}},
                          {{K::Compute, "conv", 12'000}}}));
  const ToolRun text = run({"compare", "base.dovaprof", "renamed.dovaprof"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* expected : {"different plans, totals compared by operation, kernel and tile",
                               "Added operations: bias\n", "Removed operations: relu, sync\n"}) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  }
}

// One bad invocation: its case name, its arguments, the exit status it must give and the prefix
// its standard error must start with.
struct Failure {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* error;  // the start of standard error
};

// Lets gtest name each case by `name` in its output instead of printing the struct's bytes.
void PrintTo(const Failure& value, std::ostream* out) { *out << value.name; }

class CompareFailures : public Compare, public ::testing::WithParamInterface<Failure> {};

TEST_P(CompareFailures, ExitStatusAndMessage) {
  // other.dovaprof holds a single tile with one 10-cycle conv, a plan different from base; the
  // last case relies on it.
  write_record("other.dovaprof", report_of({{{K::Compute, "conv", 10}}}));
  const ToolRun result = run(GetParam().args);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  // rfind from position 0 can only match at the start, so this checks that `error` is a prefix of
  // standard error.
  EXPECT_EQ(result.err.rfind(GetParam().error, 0), 0u) << result.err;
  // A failed run writes nothing to standard output.
  EXPECT_EQ(result.out, "");
}

// Argument errors exit with 2: a wrong file count, a bad number, a second separator or an empty
// name. A file that cannot be read, or one side mixing plans, exits with 1. "1e999" is refused
// just as "-1" and "nan" are.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareFailures,
    ::testing::Values(
        Failure{"OneFile", {"compare", "base.dovaprof"}, 2, "error: "},
        Failure{"ThreeFilesWithoutSeparator",
                {"compare", "base.dovaprof", "base.dovaprof", "base.dovaprof"},
                2,
                "error: "},
        Failure{"NegativePercent",
                {"compare", "base.dovaprof", "base.dovaprof", "--fail-above", "-1"},
                2,
                "error: --fail-above: \"-1\" is not a number of 0 or more\n"},
        // Not a number: every comparison with it is false, so every row would fail the gate.
        Failure{"PercentNotANumber",
                {"compare", "base.dovaprof", "base.dovaprof", "--fail-above", "nan"},
                2,
                "error: --fail-above: \"nan\" is not a number of 0 or more\n"},
        Failure{"PercentTooLarge",
                {"compare", "base.dovaprof", "base.dovaprof", "--fail-above", "1e999"},
                2,
                "error: --fail-above: \"1e999\" is not a number of 0 or more\n"},
        Failure{"NegativeNoiseFloor",
                {"compare", "base.dovaprof", "base.dovaprof", "--min-cycles", "-1"},
                2,
                "error: --min-cycles: \"-1\" is not a number of 0 or more\n"},
        // An unsigned count would read "-3" as a huge number: all rows.
        Failure{"NegativeTop",
                {"compare", "base.dovaprof", "base.dovaprof", "--top", "-3"},
                2,
                "error: --top: \"-3\" is not a whole number of 0 or more\n"},
        Failure{"EmptyFileName",
                {"compare", "base.dovaprof", ""},
                2,
                "error: reports: empty file name\n"},
        Failure{"EmptyNewRun",
                {"compare", "base.dovaprof", "--", ""},
                2,
                "error: reports: empty file name\n"},
        Failure{"TwoSeparators",
                {"compare", "base.dovaprof", "--", "base.dovaprof", "--", "base.dovaprof"},
                2,
                "error: compare: give BASE... -- NEW... with one --\n"},
        Failure{"MissingFile",
                {"compare", "base.dovaprof", "none.dovaprof"},
                1,
                "error: none.dovaprof: Io(No such file or directory)\n"},
        Failure{"SideOfDifferentPlans",
                {"compare", "base.dovaprof", "other.dovaprof", "--", "base.dovaprof"},
                1,
                "error: other.dovaprof: Invalid(\"base report 2 does not come from the same plan "
                "as base report 1\")\n"}),
    case_name);

}  // namespace
}  // namespace dovapkg::testing
