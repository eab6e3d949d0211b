// Profile statistics checked against values worked out by hand on a small report.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <sstream>

#include "dova/package/profile_analysis.hpp"

namespace dova::package {
namespace {

using K = ProfileStepKind;

CycleSample sample(std::uint32_t index, K kind, std::string operation, std::string kernel,
                   std::uint32_t start, std::uint32_t end) {
  return CycleSample{.step = ProfileStep{.local_index = index,
                                         .operation = std::move(operation),
                                         .kind = kind,
                                         .kernel = std::move(kernel)},
                     .start_cycle = start,
                     .end_cycle = end};
}

// Step lengths and where each step starts on its tile's time line:
//   tile 4: matmul/mm_a 200 @0, gather/xchg 396 @200 (the counter wraps), matmul/mm_b 1000 @596
//   tile 9: matmul/mm_a 100 @0, gather/xchg 400 @100, wait/idle 500 @500
//   tile 2: matmul/mm_a 200 @0
// All seven lengths sorted: 100 200 200 396 400 500 1000 (total 2796).
ProfileReport small_report() {
  return ProfileReport{
      .clock_hz = 1'000'000'000,
      .tiles = {TileProfile{4,
                            {sample(0, K::Compute, "matmul", "mm_a", 4294967000u, 4294967200u),
                             sample(1, K::Exchange, "gather", "xchg", 4294967200u, 300),
                             sample(2, K::Compute, "matmul", "mm_b", 300, 1300)}},
                TileProfile{9,
                            {sample(0, K::Compute, "matmul", "mm_a", 10, 110),
                             sample(1, K::Exchange, "gather", "xchg", 110, 510),
                             sample(2, K::Idle, "wait", "idle", 510, 1010)}},
                TileProfile{2, {sample(0, K::Compute, "matmul", "mm_a", 0, 200)}}}};
}

CycleStatistics stats(std::uint64_t count, std::uint64_t total, std::uint64_t min,
                      std::uint64_t median, std::uint64_t p95, std::uint64_t max, double share) {
  return CycleStatistics{count,
                         total,
                         min,
                         median,
                         p95,
                         max,
                         count == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(count),
                         share};
}

double share(std::uint64_t part) { return static_cast<double>(part) / 2796.0; }

TEST(ProfileAnalysis, StepCyclesAreModular) {
  EXPECT_EQ(step_cycles(sample(0, K::Compute, "", "", 0xFFFFFFF5u, 7)), 18u);
  EXPECT_EQ(step_cycles(sample(0, K::Compute, "", "", 5, 5)), 0u);
  EXPECT_EQ(step_cycles(sample(0, K::Compute, "", "", 0, 0xFFFFFFFFu)), 0xFFFFFFFFu);
}

TEST(ProfileAnalysis, NearestRankPercentiles) {
  struct Case {
    std::vector<std::uint64_t> sorted;
    double percent;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {{}, 50, 0},
      {{5}, 50, 5},
      {{5}, 95, 5},
      {{1, 2, 3, 4}, 25, 1},
      {{1, 2, 3, 4}, 50, 2},  // rank ceil(2) = 2: the lower middle value
      {{1, 2, 3, 4}, 51, 3},
      {{1, 2, 3, 4}, 95, 4},
      {{1, 2, 3, 4}, 100, 4},
      {{3, 3, 3, 9}, 50, 3},  // ties
      {{3, 3, 3, 9}, 75, 3},
      {{3, 3, 3, 9}, 76, 9},
      {{3, 4}, 0, 3},
      {{3, 4}, -5, 3},
      {{3, 4}, std::nan(""), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.percent << " of " << c.sorted.size());
    EXPECT_EQ(nearest_rank(c.sorted, c.percent), c.expected);
  }
  // Twenty values 1..20: the 95th percentile is rank 19.
  std::vector<std::uint64_t> twenty;
  for (std::uint64_t v = 1; v <= 20; ++v) twenty.push_back(v);
  EXPECT_EQ(nearest_rank(twenty, 95), 19u);
  // Every whole percentage of up to 200 values gives rank ceil(p × n / 100) exactly: a rank taken
  // from p / 100 first was one too high for some (7% of 100 values gave rank 8).
  std::vector<std::uint64_t> ranks;
  for (std::uint64_t n = 1; n <= 200; ++n) {
    ranks.push_back(n);
    for (std::uint64_t p = 1; p <= 100; ++p) {
      ASSERT_EQ(nearest_rank(ranks, static_cast<double>(p)), (p * n + 99) / 100)
          << p << "% of " << n;
    }
    // And to a tenth of a percent, such as Python passes (2.2% of 1,500 values is rank 33).
    for (std::uint64_t tenths = 1; tenths <= 1000; ++tenths) {
      ASSERT_EQ(nearest_rank(ranks, static_cast<double>(tenths) / 10), (tenths * n + 999) / 1000)
          << tenths / 10.0 << "% of " << n;
    }
  }
  std::vector<std::uint64_t> many(1500);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = i + 1;
  EXPECT_EQ(nearest_rank(many, 2.2), 33u);
  EXPECT_EQ(cycle_statistics(std::vector<std::uint64_t>{20, 1, 19, 2, 18, 3, 17, 4, 16, 5,
                                                        15, 6, 14, 7, 13, 8, 12, 9, 11, 10})
                .p95,
            19u);
}

TEST(ProfileAnalysis, CycleStatisticsCases) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> values;
    CycleStatistics expected;
  };
  const Case cases[] = {
      {"none", {}, stats(0, 0, 0, 0, 0, 0, 0)},
      {"single step", {42}, stats(1, 42, 42, 42, 42, 42, 0)},
      {"ties at the median", {200, 1000, 100, 200}, stats(4, 1500, 100, 200, 1000, 1000, 0)},
      {"all seven", {200, 396, 1000, 100, 400, 500, 200}, stats(7, 2796, 100, 396, 1000, 1000, 0)},
      {"wrapped length kept whole",
       {0xFFFFFFFFu, 1},
       stats(2, 0x100000000u, 1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cycle_statistics(c.values), c.expected);
  }
  // A sum past 2^64 - 1 holds there instead of wrapping to a small total; the mean stays exact.
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  const CycleStatistics large = cycle_statistics(std::vector<std::uint64_t>{half, half, half});
  EXPECT_EQ(large.total, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(large.mean, static_cast<double>(half));
}

TEST(ProfileAnalysis, GroupsByKindOperationKernelAndTile) {
  const ProfileReport report = small_report();
  struct Case {
    StatisticsGrouping grouping;
    std::vector<GroupStatistics> expected;
  };
  const Case cases[] = {
      {StatisticsGrouping::Kind,
       {{"Compute", stats(4, 1500, 100, 200, 1000, 1000, share(1500))},
        {"Exchange", stats(2, 796, 396, 396, 400, 400, share(796))},
        {"Idle", stats(1, 500, 500, 500, 500, 500, share(500))}}},
      {StatisticsGrouping::Operation,
       {{"matmul", stats(4, 1500, 100, 200, 1000, 1000, share(1500))},
        {"gather", stats(2, 796, 396, 396, 400, 400, share(796))},
        {"wait", stats(1, 500, 500, 500, 500, 500, share(500))}}},
      // mm_a and idle both total 500: mm_a appears first in the report.
      {StatisticsGrouping::Kernel,
       {{"mm_b", stats(1, 1000, 1000, 1000, 1000, 1000, share(1000))},
        {"xchg", stats(2, 796, 396, 396, 400, 400, share(796))},
        {"mm_a", stats(3, 500, 100, 200, 200, 200, share(500))},
        {"idle", stats(1, 500, 500, 500, 500, 500, share(500))}}},
      {StatisticsGrouping::Tile,
       {{"4", stats(3, 1596, 200, 396, 1000, 1000, share(1596))},
        {"9", stats(3, 1000, 100, 400, 500, 500, share(1000))},
        {"2", stats(1, 200, 200, 200, 200, 200, share(200))}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.grouping));
    EXPECT_EQ(group_statistics(report, c.grouping), c.expected);
  }
}

TEST(ProfileAnalysis, TileTotalsWithExchangeActivities) {
  ProfileReport report = small_report();
  // 396-cycle step: a send of 50, a receive cut at the step's end (300..396), and a busy
  // partner whose end lies below its start: modulo 2^32 it runs past the step, so it is cut too.
  report.tiles[0].samples[1].step.exchange_activities = {
      {ExchangeActivityKind::Send, 10, 60},
      {ExchangeActivityKind::Receive, 300, 1000},
      {ExchangeActivityKind::PartnerBusy, 390, 5}};
  const std::vector<TileTotals> expected{
      {4, 3, 1596, {396, 1200, 0, 0}, {50, 96, 6}},
      {9, 3, 1000, {400, 100, 0, 500}, {0, 0, 0}},
      {2, 1, 200, {0, 200, 0, 0}, {0, 0, 0}},
  };
  EXPECT_EQ(tile_totals(report), expected);
  EXPECT_EQ(activity_span({ExchangeActivityKind::Send, 500, 600}, 396), (ActivitySpan{396, 0}));
}

TEST(ProfileAnalysis, ImbalanceAcrossTiles) {
  const TileImbalance imbalance = tile_imbalance(small_report());
  EXPECT_EQ(imbalance.totals, (TileSpread{3, 200, 932.0, 1596, 4, 1596.0 / 932.0}));
  // Position 2 waits 1000 - 750 = 250 cycles, position 0 about 33, position 1 two.
  const std::vector<StepSpread> expected{
      {2, 0, 0, "matmul", {2, 500, 750.0, 1000, 4, 1000.0 / 750.0}},
      {0, 0, 0, "matmul", {3, 100, 500.0 / 3, 200, 4, 200.0 / (500.0 / 3)}},
      {1, 0, 0, "gather", {2, 396, 398.0, 400, 9, 400.0 / 398.0}},
  };
  ASSERT_EQ(imbalance.steps.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(imbalance.steps[i].local_index, expected[i].local_index);
    EXPECT_EQ(imbalance.steps[i].operation, expected[i].operation);
    EXPECT_EQ(imbalance.steps[i].cycles.tiles, expected[i].cycles.tiles);
    EXPECT_EQ(imbalance.steps[i].cycles.min, expected[i].cycles.min);
    EXPECT_EQ(imbalance.steps[i].cycles.max, expected[i].cycles.max);
    EXPECT_EQ(imbalance.steps[i].cycles.slowest_tile, expected[i].cycles.slowest_tile);
    EXPECT_DOUBLE_EQ(imbalance.steps[i].cycles.mean, expected[i].cycles.mean);
    EXPECT_DOUBLE_EQ(imbalance.steps[i].cycles.max_over_mean, expected[i].cycles.max_over_mean);
  }
  // A different phase is a different position: tile 2's step no longer lines up.
  ProfileReport shifted = small_report();
  shifted.tiles[2].samples[0].step.phase = 1;
  const TileImbalance apart = tile_imbalance(shifted);
  ASSERT_EQ(apart.steps.size(), 3u);
  EXPECT_EQ(apart.steps[1].cycles, (TileSpread{2, 100, 150.0, 200, 4, 200.0 / 150.0}));
}

// A tile counts once: a step that runs three times adds up on its tile, and a tile with two report
// entries (two plans) adds up across them, its place kept where it first appears.
TEST(ProfileAnalysis, ImbalanceCountsTilesNotSamples) {
  const ProfileReport repeated{.clock_hz = 1,
                               .tiles = {TileProfile{1,
                                                     {sample(0, K::Compute, "a", "k", 0, 100),
                                                      sample(0, K::Compute, "a", "k", 100, 250),
                                                      sample(0, K::Compute, "a", "k", 250, 260)}}}};
  const TileImbalance one_tile = tile_imbalance(repeated);
  EXPECT_TRUE(one_tile.steps.empty());
  EXPECT_EQ(one_tile.totals, (TileSpread{1, 260, 260.0, 260, 1, 1.0}));

  const ProfileReport split{.clock_hz = 1,
                            .tiles = {TileProfile{7, {sample(0, K::Compute, "a", "k", 0, 100)}},
                                      TileProfile{3, {sample(0, K::Compute, "a", "k", 0, 150)}},
                                      TileProfile{7,
                                                  {sample(0, K::Compute, "a", "k", 0, 100),
                                                   sample(1, K::Compute, "b", "k", 0, 40)}}}};
  const TileImbalance two_tiles = tile_imbalance(split);
  EXPECT_EQ(two_tiles.totals, (TileSpread{2, 150, 195.0, 240, 7, 240.0 / 195.0}));
  ASSERT_EQ(two_tiles.steps.size(), 1u);  // position 1 is on tile 7 alone
  EXPECT_EQ(two_tiles.steps[0].cycles, (TileSpread{2, 150, 175.0, 200, 7, 200.0 / 175.0}));
}

TEST(ProfileAnalysis, SelectionCases) {
  const ProfileReport report = small_report();
  struct Case {
    const char* name;
    SampleSelection selection;
    std::vector<SelectedTile> expected;
  };
  const Case cases[] = {
      {"everything", {}, {{0, {0, 1, 2}}, {1, {0, 1, 2}}, {2, {0}}}},
      {"one tile", {.tiles = {9}}, {{1, {0, 1, 2}}}},
      {"unknown tile: empty", {.tiles = {77}}, {}},
      {"kind", {.kinds = {K::Exchange, K::Idle}}, {{0, {1}}, {1, {1, 2}}}},
      {"kind absent: empty", {.kinds = {K::Synchronization}}, {}},
      {"operation glob", {.operation = "mat*"}, {{0, {0, 2}}, {1, {0}}, {2, {0}}}},
      {"kernel glob", {.kernel = "mm_?"}, {{0, {0, 2}}, {1, {0}}, {2, {0}}}},
      {"kernel set", {.kernel = "[!m]*"}, {{0, {1}}, {1, {1, 2}}}},
      // Steps starting in [200, 600): tile 4 at 200 and 596, tile 9 at 500; tile 2 has none.
      {"cycle window", {.from_cycle = 200, .to_cycle = 600}, {{0, {1, 2}}, {1, {2}}}},
      {"window from", {.from_cycle = 500}, {{0, {2}}, {1, {2}}}},
      {"tiles and kind", {.tiles = {2, 4}, .kinds = {K::Compute}}, {{0, {0, 2}}, {2, {0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_samples(report, c.selection), c.expected);
  }
  // A tile chosen whole is kept without samples; with a step criterion it is not.
  ProfileReport with_empty = report;
  with_empty.tiles.push_back(TileProfile{7, {}});
  EXPECT_EQ(select_samples(with_empty, {.tiles = {7}}), (std::vector<SelectedTile>{{3, {}}}));
  EXPECT_EQ(select_samples(with_empty),
            (std::vector<SelectedTile>{{0, {0, 1, 2}}, {1, {0, 1, 2}}, {2, {0}}, {3, {}}}));
  EXPECT_TRUE(select_samples(with_empty, {.tiles = {7}, .kernel = "*"}).empty());

  // A kind outside the enumeration (only records built in memory hold one) is chosen as the
  // statistics count it: as Idle.
  ProfileReport odd = report;
  odd.tiles[2].samples[0].step.kind = static_cast<ProfileStepKind>(9);
  EXPECT_EQ(select_samples(odd, {.kinds = {K::Idle}}),
            (std::vector<SelectedTile>{{1, {2}}, {2, {0}}}));
}

TEST(ProfileAnalysis, StatisticsHonourTheSelection) {
  const ProfileReport report = small_report();
  const ProfileStatistics compute = profile_statistics(report, {.kinds = {K::Compute}});
  EXPECT_EQ(compute.all, stats(4, 1500, 100, 200, 1000, 1000, 1.0));
  ASSERT_EQ(compute.by_kind.size(), 1u);
  EXPECT_DOUBLE_EQ(compute.by_kind[0].cycles.share, 1.0);
  ASSERT_EQ(compute.by_tile.size(), 3u);
  EXPECT_EQ(compute.by_tile[0].key, "4");
  EXPECT_EQ(compute.by_tile[0].cycles.total, 1200u);
  EXPECT_DOUBLE_EQ(compute.by_tile[0].cycles.share, 0.8);
  EXPECT_EQ(compute.imbalance.totals.slowest_tile, 4u);

  // An empty selection: every statistic is zero and every list empty.
  const ProfileStatistics none = profile_statistics(report, {.tiles = {77}});
  EXPECT_EQ(none, (ProfileStatistics{.clock_hz = 1'000'000'000}));
  EXPECT_EQ(profile_statistics(ProfileReport{}), ProfileStatistics{});

  const ProfileStatistics everything = profile_statistics(report);
  EXPECT_EQ(everything.all, stats(7, 2796, 100, 396, 1000, 1000, 1.0));
  EXPECT_EQ(everything.by_kernel, group_statistics(report, StatisticsGrouping::Kernel));
  EXPECT_EQ(everything.tiles, tile_totals(report));
  EXPECT_EQ(everything.imbalance, tile_imbalance(report));
}

TEST(ProfileAnalysis, TimelineAndLongestSamples) {
  const ProfileReport report = small_report();
  EXPECT_EQ(tile_timeline(report.tiles[0]), (std::vector<std::uint64_t>{0, 200, 596, 1596}));
  EXPECT_EQ(tile_timeline(TileProfile{}), (std::vector<std::uint64_t>{0}));
  // Lengths 1000 (tile 4), 500 (tile 9), 400, 396, then 200 twice: report order breaks the tie.
  EXPECT_EQ(longest_samples(report, 6),
            (std::vector<SamplePosition>{{0, 2}, {1, 2}, {1, 1}, {0, 1}, {0, 0}, {2, 0}}));
  // Cut between the two equal ones: the earlier stays.
  EXPECT_EQ(longest_samples(report, 5),
            (std::vector<SamplePosition>{{0, 2}, {1, 2}, {1, 1}, {0, 1}, {0, 0}}));
  EXPECT_EQ(longest_samples(report, 100).size(), 7u);
  EXPECT_TRUE(longest_samples(report, 0).empty());
  EXPECT_EQ(longest_samples(report, 2, {.tiles = {9, 2}}),
            (std::vector<SamplePosition>{{1, 2}, {1, 1}}));
}

TEST(ProfileAnalysis, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*c", "abbbc", true},
      {"a*c", "abbbd", false},
      {"?", "", false},
      {"a?c", "abc", true},
      {"*/attention/*", "enc/attention/mm", true},
      {"[abc]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[]]", "]", true},
      {"[", "[", true},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"*a*a*a", "aaaa", true},
      {"*ab", "aab", true},
      {"kernel_1", "kernel_12", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

TEST(ProfileAnalysis, DebugTextNamesEveryField) {
  std::ostringstream out;
  out << GroupStatistics{"mm", stats(1, 5, 5, 5, 5, 5, 1.0)} << '\n'
      << TileTotals{3, 1, 5, {0, 5, 0, 0}, {0, 0, 0}} << '\n'
      << ComparisonRow{.key = "x"};
  EXPECT_EQ(out.str(),
            "GroupStatistics { key: \"mm\", cycles: CycleStatistics { count: 1, total: 5, min: 5, "
            "median: 5, p95: 5, max: 5, mean: 5, share: 1 } }\n"
            "TileTotals { physical_tile: 3, steps: 1, cycles: 5, by_kind: [0, 5, 0, 0], "
            "exchange_activity: [0, 0, 0] }\n"
            "ComparisonRow { key: \"x\", before: 0, after: 0, delta: 0, delta_percent: none, "
            "before_spread: 0, after_spread: 0, in_before: true, in_after: true }");
  EXPECT_EQ(group_thousands(0), "0");
  EXPECT_EQ(group_thousands(999), "999");
  EXPECT_EQ(group_thousands(186758), "186,758");
  EXPECT_EQ(group_thousands(1000000), "1,000,000");
  const std::pair<double, const char*> cycles[] = {
      // A median of two runs, shown exactly; other fractions to the nearest tenth.
      {186757.5, "186,757.5"},
      {2.0, "2"},
      {0.4, "0.4"},
      {2.0 / 3.0, "0.7"},
      {0.04, "0"},
      {9.96, "10"},
      {1234567.25, "1,234,567.3"},
      {999.95, "1,000"},
      // Past 2^53 / 10, ten times the value is no longer exact: the tenths come from the fraction.
      {9007199254740991.0, "9,007,199,254,740,991"},
      {0x1p50 + 0.5, "1,125,899,906,842,624.5"},
      {1e15 + 0.5, "1,000,000,000,000,000.5"},
      {-5, "0"},
      {std::nan(""), "0"},
      // From 2^63 on a conversion through a signed integer overflowed.
      {0x1p63, "9,223,372,036,854,775,808"},
      {0x1p64 - 2048, "18,446,744,073,709,549,568"},
      {0x1p64, "18,446,744,073,709,551,615"},
      {1e300, "18,446,744,073,709,551,615"}};
  for (const auto& [value, text] : cycles) {
    EXPECT_EQ(cycles_text(value), text) << value;
    EXPECT_EQ(cycles_text(shown_cycles(value)), text) << value;  // the value shown, as a number
  }
}

// ---- Comparison ----

struct Step {
  K kind;
  std::string operation;
  std::string kernel;
  std::uint32_t cycles;
};

// A report whose tiles run the given steps back to back from an arbitrary first reading.
ProfileReport report_of(const std::vector<std::pair<std::uint32_t, std::vector<Step>>>& tiles) {
  ProfileReport report{.clock_hz = 1'000'000'000, .tiles = {}};
  for (const auto& [id, steps] : tiles) {
    TileProfile tile{id, {}};
    std::uint32_t now = 0xFFFFF000u;  // wraps within the first steps
    for (std::uint32_t i = 0; i < steps.size(); ++i) {
      tile.samples.push_back(sample(i, steps[i].kind, steps[i].operation, steps[i].kernel, now,
                                    now + steps[i].cycles));
      now += steps[i].cycles;
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

// Tile 0: conv 10,000 (kernel k_conv), relu 2,000 (k_relu); tile 1: conv 12,000, sync 500.
ProfileReport base_run(std::uint32_t conv = 10'000, std::uint32_t jitter = 0) {
  return report_of(
      {{0, {{K::Compute, "conv", "k_conv", conv}, {K::Compute, "relu", "k_relu", 2'000}}},
       {1,
        {{K::Compute, "conv", "k_conv", 12'000 + jitter},
         {K::Synchronization, "sync", "k_sync", 500}}}});
}

TEST(ProfileComparison, ItselfGivesZeroDeltas) {
  const ProfileReport run = base_run();
  const auto comparison = compare_profiles(std::span(&run, 1), std::span(&run, 1));
  ASSERT_TRUE(comparison) << comparison.error();
  EXPECT_EQ(comparison->method, ComparisonMethod::MatchedSteps);
  EXPECT_EQ(comparison->total.before, 24'500.0);
  EXPECT_EQ(comparison->total.delta, 0.0);
  EXPECT_EQ(comparison->total.delta_percent, 0.0);
  for (const auto* rows : {&comparison->tiles, &comparison->operations, &comparison->kernels}) {
    for (const ComparisonRow& row : *rows) EXPECT_EQ(row.delta, 0.0) << row;
  }
  EXPECT_EQ(comparison->operations.size(), 3u);
  EXPECT_TRUE(comparison->steps.empty());
  EXPECT_TRUE(comparison->added_operations.empty());
  EXPECT_TRUE(gate(*comparison, {.fail_above_percent = 0}).passed);
}

TEST(ProfileComparison, SlowerKernelComesFirstAndTripsTheGate) {
  // k_relu 20% slower: 2,000 → 2,400 cycles.
  const ProfileReport before = base_run();
  ProfileReport after = report_of(
      {{0, {{K::Compute, "conv", "k_conv", 10'000}, {K::Compute, "relu", "k_relu", 2'400}}},
       {1, {{K::Compute, "conv", "k_conv", 12'000}, {K::Synchronization, "sync", "k_sync", 500}}}});
  const auto comparison = compare_profiles(std::span(&before, 1), std::span(&after, 1));
  ASSERT_TRUE(comparison) << comparison.error();
  EXPECT_EQ(comparison->method, ComparisonMethod::MatchedSteps);
  ASSERT_FALSE(comparison->kernels.empty());
  EXPECT_EQ(comparison->kernels[0].key, "k_relu");
  EXPECT_EQ(comparison->kernels[0].before, 2'000.0);
  EXPECT_EQ(comparison->kernels[0].after, 2'400.0);
  EXPECT_DOUBLE_EQ(*comparison->kernels[0].delta_percent, 20.0);
  EXPECT_EQ(comparison->operations[0].key, "relu");
  EXPECT_EQ(comparison->tiles[0].key, "0");
  EXPECT_EQ(comparison->tiles[0].delta, 400.0);
  ASSERT_EQ(comparison->steps.size(), 1u);
  EXPECT_EQ(comparison->steps[0], (StepChange{0, 1, "relu", "k_relu", 2'000, 2'400, 400}));

  struct Case {
    GateRule rule;
    bool passed;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {{.fail_above_percent = 10},
       false,
       {"operation relu grew 20.0% (2,000 → 2,400 cycles), above 10%",
        "kernel k_relu grew 20.0% (2,000 → 2,400 cycles), above 10%"}},
      {{.fail_above_percent = 30}, true, {}},
      // A bound of -0 reads as 0.
      {{.fail_above_percent = -0.0, .min_cycles = 1e9},
       false,
       {"total grew 1.6% (24,500 → 24,900 cycles), above 0%"}},
      // The total grew 400 / 24,500 = 1.6%.
      {{.fail_above_percent = 1.5, .min_cycles = 1e9},
       false,
       {"total grew 1.6% (24,500 → 24,900 cycles), above 1.5%"}},
      // A growth just over the bound is shown with the digits that tell it is above (1.63265...%
      // read "1.6%, above 1.6%"), and the bound as given, not cut to six digits.
      {{.fail_above_percent = 1.6, .min_cycles = 1e9},
       false,
       {"total grew 1.63% (24,500 → 24,900 cycles), above 1.6%"}},
      {{.fail_above_percent = 1.6326530, .min_cycles = 1e9},
       false,
       {"total grew 1.633% (24,500 → 24,900 cycles), above 1.632653%"}},
      {{.fail_above_percent = 10, .min_cycles = 2'401}, true, {}},
      // A NaN rule fails the gate once, whatever the rows.
      {{.fail_above_percent = std::nan("")}, false, {"fail_above_percent is not a number"}},
      {{.fail_above_percent = 30, .min_cycles = std::nan("")},
       false,
       {"min_cycles is not a number"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rule);
    EXPECT_EQ(gate(*comparison, c.rule), (GateDecision{c.passed, c.reasons}));
  }
}

TEST(ProfileComparison, RepeatedRunsUseMediansAndShowSpread) {
  // Base runs: tile 0's conv takes 10,000, 10,400 and 9,000 cycles: median 10,000, spread 1,400.
  const std::vector<ProfileReport> before{base_run(10'000), base_run(10'400), base_run(9'000)};
  // New runs: 11,000 and 11,500 (median 11,250), tile 1's conv 12,000 and 12,100 (12,050).
  const std::vector<ProfileReport> after{base_run(11'000, 0), base_run(11'500, 100)};
  const auto comparison = compare_profiles(before, after);
  ASSERT_TRUE(comparison) << comparison.error();
  EXPECT_EQ(comparison->before_runs, 3u);
  EXPECT_EQ(comparison->after_runs, 2u);
  const ComparisonRow& conv = comparison->operations[0];
  EXPECT_EQ(conv.key, "conv");
  EXPECT_EQ(conv.before, 22'000.0);
  EXPECT_EQ(conv.after, 11'250.0 + 12'050.0);
  EXPECT_EQ(conv.before_spread, 1'400.0);
  EXPECT_EQ(conv.after_spread, 600.0);
  EXPECT_EQ(comparison->total.before_spread, 1'400.0);
}

TEST(ProfileComparison, ACycleWindowIsJudgedOnEachRunsOwnTimeLine) {
  // Steps a, b, c on one tile. In the first base run b starts at 100, before the window; in the
  // second at 300, inside it. c is inside in every run.
  const auto run = [](std::uint32_t a_cycles) {
    return report_of({{0,
                       {{K::Compute, "a", "k_a", a_cycles},
                        {K::Compute, "b", "k_b", 100},
                        {K::Compute, "c", "k_c", 100}}}});
  };
  const std::vector<ProfileReport> base{run(100), run(300)};
  const std::vector<ProfileReport> reversed{base[1], base[0]};
  const ProfileReport next = run(100);
  const SampleSelection window{.from_cycle = 150};
  const auto comparison = compare_profiles(base, std::span(&next, 1), window);
  ASSERT_TRUE(comparison) << comparison.error();
  // c counts 100 in both runs; b 100 in the run that keeps it and 0 in the other: median 50. The
  // runs' totals are 100 and 200.
  EXPECT_EQ(comparison->total.before, 150.0);
  EXPECT_EQ(comparison->total.before_spread, 100.0);
  EXPECT_EQ(comparison->total.after, 100.0);
  EXPECT_EQ(comparison->removed_operations, (std::vector<std::string>{"b"}));
  // The step kept on one side only is listed against 0, so the steps add up to the change.
  EXPECT_EQ(comparison->steps, (std::vector<StepChange>{{0, 1, "b", "k_b", 50, 0, -50}}));
  const auto backwards = compare_profiles(std::span(&next, 1), base, window);
  ASSERT_TRUE(backwards) << backwards.error();
  EXPECT_EQ(backwards->steps, (std::vector<StepChange>{{0, 1, "b", "k_b", 0, 50, 50}}));
  const auto other_order = compare_profiles(reversed, std::span(&next, 1), window);
  ASSERT_TRUE(other_order) << other_order.error();
  EXPECT_EQ(*other_order, *comparison);

  // Two runs that each keep one different step of 100 cycles in [100, 200): b (starting at 100)
  // in the first, c (starting at 150) in the second. Each run spent 100 cycles in the window, and
  // so does the side.
  const SampleSelection middle{.from_cycle = 100, .to_cycle = 200};
  const std::vector<ProfileReport> shifted{run(100), run(50)};
  const auto split = compare_profiles(shifted, shifted, middle);
  ASSERT_TRUE(split) << split.error();
  EXPECT_EQ(split->total.before, 100.0);
  EXPECT_EQ(split->total.before_spread, 0.0);
}

TEST(ProfileComparison, AGrowthFromZeroCyclesFailsTheGate) {
  const ProfileReport before =
      report_of({{0, {{K::Compute, "conv", "k_conv", 0}, {K::Compute, "relu", "k_relu", 0}}}});
  const ProfileReport after =
      report_of({{0, {{K::Compute, "conv", "k_conv", 5'000}, {K::Compute, "relu", "k_relu", 0}}}});
  const auto comparison = compare_profiles(std::span(&before, 1), std::span(&after, 1));
  ASSERT_TRUE(comparison) << comparison.error();
  EXPECT_EQ(comparison->total.delta_percent, std::nullopt);
  EXPECT_EQ(gate(*comparison, {.fail_above_percent = 10, .min_cycles = 0}),
            (GateDecision{false,
                          {"total grew from 0 (0 → 5,000 cycles), above 10%",
                           "operation conv grew from 0 (0 → 5,000 cycles), above 10%",
                           "kernel k_conv grew from 0 (0 → 5,000 cycles), above 10%"}}));
  // Below the noise floor only the total is judged.
  EXPECT_EQ(gate(*comparison, {.fail_above_percent = 10, .min_cycles = 5'001}).reasons,
            (std::vector<std::string>{"total grew from 0 (0 → 5,000 cycles), above 10%"}));
  // Nothing grew: 0 → 0 passes.
  EXPECT_TRUE(gate(*compare_profiles(std::span(&before, 1), std::span(&before, 1)), {}).passed);
}

TEST(ProfileComparison, DifferentPlansCompareAggregates) {
  const ProfileReport before = base_run();
  // relu is gone, a new bias operation runs; tile 1 has no sync.
  const ProfileReport after =
      report_of({{0, {{K::Compute, "conv", "k_conv", 10'000}, {K::Compute, "bias", "k_bias", 300}}},
                 {1, {{K::Compute, "conv", "k_conv", 12'000}}}});
  const auto comparison = compare_profiles(std::span(&before, 1), std::span(&after, 1));
  ASSERT_TRUE(comparison) << comparison.error();
  EXPECT_EQ(comparison->method, ComparisonMethod::Aggregates);
  EXPECT_TRUE(comparison->steps.empty());
  EXPECT_EQ(comparison->added_operations, (std::vector<std::string>{"bias"}));
  EXPECT_EQ(comparison->removed_operations, (std::vector<std::string>{"relu", "sync"}));
  ASSERT_EQ(comparison->operations.size(), 4u);
  EXPECT_EQ(comparison->operations[0].key, "relu");
  EXPECT_FALSE(comparison->operations[0].in_after);
  EXPECT_EQ(comparison->operations[0].delta, -2'000.0);
  const ComparisonRow& bias = comparison->operations[2];
  EXPECT_EQ(bias.key, "bias");
  EXPECT_FALSE(bias.in_before);
  EXPECT_EQ(bias.delta_percent, std::nullopt);
  // An added operation has no percentage to judge; the total shrank.
  EXPECT_TRUE(gate(*comparison, {.fail_above_percent = 0, .min_cycles = 0}).passed);
}

TEST(ProfileComparison, Errors) {
  const ProfileReport run = base_run();
  const ProfileReport other = report_of({{0, {{K::Compute, "conv", "k_conv", 10}}}});
  const std::vector<ProfileReport> mixed{run, other};
  struct Case {
    std::span<const ProfileReport> before;
    std::span<const ProfileReport> after;
    const char* message;
  };
  const Case cases[] = {
      {{}, std::span(&run, 1), "comparison needs at least one base report"},
      {std::span(&run, 1), {}, "comparison needs at least one new report"},
      {mixed, std::span(&run, 1),
       "base report 2 does not come from the same plan as base report 1"},
      {std::span(&run, 1), mixed, "new report 2 does not come from the same plan as new report 1"},
  };
  for (const Case& c : cases) {
    const auto result = compare_profiles(c.before, c.after);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PackageError::invalid(c.message));
  }
}

TEST(ProfileComparison, SelectionLimitsBothSides) {
  const ProfileReport before = base_run();
  ProfileReport after = base_run(20'000);
  const auto only_tile_1 =
      compare_profiles(std::span(&before, 1), std::span(&after, 1), {.tiles = {1}});
  ASSERT_TRUE(only_tile_1);
  EXPECT_EQ(only_tile_1->total.delta, 0.0);
  EXPECT_EQ(only_tile_1->tiles.size(), 1u);
}

}  // namespace
}  // namespace dova::package
