#include <gtest/gtest.h>

#include "compare_views.hpp"
#include "diff_views.hpp"
#include "json_form.hpp"
#include "log_sink.hpp"
#include "profile_math.hpp"
#include "reference.hpp"
#include "report_views.hpp"
#include "table.hpp"
#include "xml_check.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;
using dovapkg::testing::count_of;
using dovapkg::testing::xml_error;

dp::CycleSample sample(std::uint32_t index, dp::ProfileStepKind kind, std::uint32_t start,
                       std::uint32_t end, std::string operation = "op") {
  return dp::CycleSample{.step = dp::ProfileStep{.local_index = index,
                                                 .operation = std::move(operation),
                                                 .kind = kind,
                                                 .kernel = std::string(1, 'k')},
                         .start_cycle = start,
                         .end_cycle = end};
}

// Two tiles; tile 4's middle step wraps the counter.
dp::ProfileReport small_report(std::uint64_t clock_hz) {
  using K = dp::ProfileStepKind;
  return dp::ProfileReport{
      .clock_hz = clock_hz,
      .tiles = {dp::TileProfile{.physical_tile = 4,
                                .samples = {sample(0, K::Compute, 4294967000u, 4294967200u),
                                            sample(1, K::Exchange, 4294967200u, 300),
                                            sample(2, K::Compute, 300, 1300)}},
                dp::TileProfile{.physical_tile = 9,
                                .samples = {sample(0, K::Idle, 10, 60),
                                            sample(1, K::Synchronization, 60, 1060)}}}};
}

TEST(ProfileMath, StepLengthsAreModular) {
  EXPECT_EQ(dp::step_cycles(sample(0, {}, 0xFFFFFFF5u, 7)), 18u);
  EXPECT_EQ(dp::step_cycles(sample(0, {}, 5, 5)), 0u);
  EXPECT_EQ(dp::step_cycles(sample(0, {}, 0, 0xFFFFFFFFu)), 0xFFFFFFFFu);
  // Every reference sample wraps: 18 cycles each, on a time line from 0.
  const dp::ProfileReport report = dp::reference::profile_report();
  const dp::TileProfile& tile = report.tiles[0];
  EXPECT_EQ(dp::tile_timeline(tile), (std::vector<std::uint64_t>{0, 18, 36, 54, 72}));
  const dp::TileTotals totals = dp::tile_totals(report)[0];
  EXPECT_EQ(totals.cycles, 72u);
  EXPECT_EQ(totals.by_kind, (std::array<std::uint64_t, 4>{18, 18, 18, 18}));
}

TEST(ProfileMath, TileTotalsByKind) {
  const dp::TileTotals totals = dp::tile_totals(small_report(0))[0];
  EXPECT_EQ(totals.cycles, 200u + 396u + 1000u);
  EXPECT_EQ(totals.by_kind, (std::array<std::uint64_t, 4>{396, 1200, 0, 0}));
}

TEST(ProfileMath, LongestSamplesLongestFirstTiesInReportOrder) {
  const dp::ProfileReport report = small_report(0);
  const auto refs = dp::longest_samples(report, 3);
  ASSERT_EQ(refs.size(), 3u);
  // Tile 4 step 2 and tile 9 step 1 both last 1000 cycles: report order breaks the tie.
  EXPECT_EQ(refs[0].tile, 0u);
  EXPECT_EQ(refs[0].sample, 2u);
  EXPECT_EQ(refs[1].tile, 1u);
  EXPECT_EQ(refs[1].sample, 1u);
  EXPECT_EQ(refs[2].tile, 0u);
  EXPECT_EQ(refs[2].sample, 1u);
  EXPECT_EQ(dp::longest_samples(report, 10).size(), 5u);
  EXPECT_TRUE(dp::longest_samples(report, 0).empty());
}

// Every text in a table cell reads back as one text: nothing in a name passes for an escape, an
// empty name or a line break made by the table.
TEST(ReportTables, PrintableTextsAreUnambiguous) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "\"\""},
      {"\"\"", "\\\"\\\""},
      {"a\nb", "a\\x0ab"},
      {"a\\x0ab", "a\\\\x0ab"},
      {std::string_view("nul\0", 4), "nul\\x00"},
      {"\x7f\x1b[31m", "\\x7f\\x1b[31m"},
      {"matmul \u00e9", "matmul \u00e9"},
      // C1 controls (U+009B starts a sequence on some terminals), bidirectional marks and line
      // separators act on the terminal too; a byte outside UTF-8 stands for itself.
      {"a\u009b31mb", "a\\u009b31mb"},
      {"x\u202ey\u2066z\u2028", "x\\u202ey\\u2066z\\u2028"},
      {"\xff\xc3", "\\xff\\xc3"},
      {"\u5377\u79ef\U0001f600", "\u5377\u79ef\U0001f600"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(printable(text), shown) << text;
}

// The tool's own lines keep their quotes and backslashes, and escape the rest as printable() does:
// a file name cannot start a line that passes for one of the tool's.
TEST(ReportTables, TerminalTextEscapesWhatATerminalActsOn) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"error: \"a\\b\"", "error: \"a\\b\""},
      {"no\nerror: forged", "no\\x0aerror: forged"},
      {"no\x1b[31mfile\r\t", "no\\x1b[31mfile\\x0d\\x09"},
      {"out\x1b]0;title\x07.dovapkg", "out\\x1b]0;title\\x07.dovapkg"},
      {"\u0085\u202e\xfe\u00e9", "\\u0085\\u202e\\xfe\u00e9"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(terminal_text(text), shown) << text;
}

// Overlong forms, surrogates and values past U+10FFFF are no characters: their bytes are shown
// one by one, so a name never shows as another (an overlong U+001B as the escaped ESC).
TEST(ReportTables, BytesThatAreNoCharacterAreShownOneByOne) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\xe0\x80\x9b"
       "b",
       "a\\xe0\\x80\\x9bb"},
      {"\xc1\x81", "\\xc1\\x81"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(terminal_text(text), shown) << text;
}

// The log lines and the diff's text carry package texts to the terminal: escaped there too.
TEST(ReportTables, LogLinesAndDiffTextEscapeWhatATerminalActsOn) {
  const dp::LogField fields[] = {{"compiler", std::string_view("0.1\u009b31m\u202e")},
                                 {"name", std::string_view("a \"b\"\n")},
                                 {"plain", std::string_view("x")},
                                 {"tiles", std::uint64_t{3}}};
  const dp::LogEvent event{dp::LogLevel::Info, "dova_package", "read \x1b[2J", fields};
  EXPECT_EQ(format_event(event),
            "INFO dova_package: read \\x1b[2J compiler=\"0.1\\u009b31m\\u202e\" "
            "name=\"a \\\"b\\\"\\n\" plain=x tiles=3");

  dp::ApplicationDiff diff;
  diff.entries.push_back(dp::DiffEntry{.kind = dp::DiffItemKind::HostCall,
                                       .change = dp::DiffChange::Changed,
                                       .item = "host call \"b\u009b2J\"",
                                       .fields = {{"name", "\"x\u202e\"", "\"y\x1b\""}}});
  std::string text;
  StringSink sink(text);
  TextOutput out(sink);
  write_diff_text(out, diff);
  out.flush();
  EXPECT_NE(text.find("host call \"b\\u009b2J\""), std::string::npos) << text;
  EXPECT_NE(text.find("    name: \"x\\u202e\" -> \"y\\x1b\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\u009b"), std::string::npos) << text;
}

// Columns line up on a terminal: a wide character takes two, a combining one none.
TEST(ReportTables, WideCharactersTakeTwoColumns) {
  EXPECT_EQ(display_width("relu2"), 5u);
  EXPECT_EQ(display_width("\u5377\u79ef\U0001f600"), 6u);
  EXPECT_EQ(display_width("e\u0301"), 1u);
  EXPECT_EQ(display_width("\u00e9"), 1u);
  Table table({{"name", Align::Left}, {"n", Align::Right}});
  table.add_row({"\u5377\u79ef", "1"});
  table.add_row({"relu2", "22"});
  EXPECT_EQ(table.render(""), "name    n\n\u5377\u79ef    1\nrelu2  22\n");
}

// The imbalance view lists as many shared positions as asked, and none at all for --top 0.
TEST(ReportImbalance, TopLimitsTheStepList) {
  const dp::ProfileReport report = small_report(0);
  const std::string listed = report_imbalance(report, ViewOptions{.top = 1});
  EXPECT_NE(listed.find("Most imbalanced steps (1 of 2 shared positions"), std::string::npos)
      << listed;
  const std::string none = report_imbalance(report, ViewOptions{.top = 0});
  EXPECT_EQ(none.find("Most imbalanced"), std::string::npos) << none;
  EXPECT_NE(none.find("Critical tile: 4"), std::string::npos) << none;
}

// Where nothing ran, shares and max / mean are undefined: "-", as in the summary, not 0. A mean
// shows its fraction, so that the line's figures agree with each other.
TEST(ReportImbalance, UndefinedRatiosAndFractionalMeans) {
  using K = dp::ProfileStepKind;
  const auto tiles = [](std::vector<std::uint32_t> lengths) {
    dp::ProfileReport report{.clock_hz = 0, .tiles = {}};
    for (std::uint32_t t = 0; t < lengths.size(); ++t) {
      report.tiles.push_back(dp::TileProfile{
          .physical_tile = t, .samples = {sample(0, K::Compute, 100, 100 + lengths[t])}});
    }
    return report;
  };
  const std::string idle = report_imbalance(tiles({0, 0}), ViewOptions{.top = 5});
  EXPECT_NE(idle.find("min 0, mean 0, max 0 cycles; max / mean -\n"), std::string::npos) << idle;
  EXPECT_NE(idle.find("  2    0     0    0             0           -\n"), std::string::npos)
      << idle;
  const std::string groups =
      report_groups(tiles({0, 0}), dp::StatisticsGrouping::Kind, ViewOptions{});
  EXPECT_NE(groups.find("Compute      2             0      -    0"), std::string::npos) << groups;

  const std::string uneven = report_imbalance(tiles({0, 2, 0}), ViewOptions{.top = 5});
  EXPECT_NE(uneven.find("min 0, mean 0.7, max 2 cycles; max / mean 3.00\n"), std::string::npos)
      << uneven;
  EXPECT_NE(uneven.find("(1.3 cycles above the mean)"), std::string::npos) << uneven;
  // Mean 0.75 is shown as 0.8: the gap to the max is taken from the mean as shown.
  const std::string quarter = report_imbalance(tiles({0, 0, 1, 2}), ViewOptions{.top = 5});
  EXPECT_NE(quarter.find("mean 0.8, max 2 cycles"), std::string::npos) << quarter;
  EXPECT_NE(quarter.find("(1.2 cycles above the mean)"), std::string::npos) << quarter;
  EXPECT_NE(report_imbalance(tiles({0, 1}), ViewOptions{}).find("Critical tile: 1, 1 cycle ("),
            std::string::npos);
  EXPECT_NE(report_summary(tiles({0, 1})).find("Longest tile: 1, 1 cycle\n"), std::string::npos)
      << report_summary(tiles({0, 1}));
  const std::string pair = report_imbalance(tiles({1, 3}), ViewOptions{.top = 5});
  EXPECT_NE(pair.find("Most imbalanced steps (1 of 1 shared position;"), std::string::npos) << pair;
  const std::string one = report_imbalance(tiles({1, 3, 2}), ViewOptions{.top = 5});
  EXPECT_NE(one.find("(1 cycle above the mean)"), std::string::npos) << one;
}

// Medians of two runs end in .5: the table shows them and their difference exactly, so that
// before + delta = after on every row (rounded each on its own, 10.5 -> 12 read "11 12 +2").
TEST(CompareViews, HalfCycleMediansAddUp) {
  using K = dp::ProfileStepKind;
  const auto run = [](std::uint32_t first, std::uint32_t second) {
    return dp::ProfileReport{
        .clock_hz = 0,
        .tiles = {
            dp::TileProfile{.physical_tile = 0,
                            .samples = {sample(0, K::Compute, 0, first, "op0"),
                                        sample(1, K::Compute, first, first + second, "op1")}}}};
  };
  const std::vector<dp::ProfileReport> before{run(10, 10), run(11, 9)};
  const std::vector<dp::ProfileReport> after{run(12, 8), run(12, 8)};
  const auto comparison = dp::compare_profiles(before, after);
  ASSERT_TRUE(comparison) << comparison.error();
  const std::string text = comparison_text(*comparison, 10, false);
  EXPECT_NE(text.find("op0          10.5     12   +1.5   +14.3%"), std::string::npos) << text;
  EXPECT_NE(text.find("op1           9.5      8   -1.5   -15.8%"), std::string::npos) << text;
}

TEST(ReportCsv, OneRowPerSampleWithQuotedTexts) {
  dp::ProfileReport report = small_report(1'000'000'000);
  report.tiles[1].samples[0].step.operation = "a,b";
  report.tiles[1].samples[0].step.kernel = "say \"hi\"";
  const std::string csv = report_csv(report);
  EXPECT_EQ(csv,
            "tile,local_index,kind,operation,kernel,phase,epoch,start_cycle,end_cycle,cycles,"
            "microseconds\n"
            "4,0,Compute,op,k,0,0,4294967000,4294967200,200,0.200000\n"
            "4,1,Exchange,op,k,0,0,4294967200,300,396,0.396000\n"
            "4,2,Compute,op,k,0,0,300,1300,1000,1.000000\n"
            "9,0,Idle,\"a,b\",\"say \"\"hi\"\"\",0,0,10,60,50,0.050000\n"
            "9,1,Synchronization,op,k,0,0,60,1060,1000,1.000000\n");
  // Without a clock rate the time field stays empty.
  EXPECT_NE(report_csv(small_report(0)).find("4,1,Exchange,op,k,0,0,4294967200,300,396,\n"),
            std::string::npos);
}

TEST(ReportSummary, PerKindSharesAndLongestSteps) {
  const std::string text = report_summary(small_report(1'000'000'000));
  EXPECT_NE(text.find("Cycle profile: 2 tiles, 5 steps, clock 1 GHz"), std::string::npos) << text;
  // Tile 4: 1596 cycles, 396 exchange (24.8%) and 1200 compute (75.2%).
  EXPECT_NE(text.find("396 (24.8%)"), std::string::npos) << text;
  EXPECT_NE(text.find("1,200 (75.2%)"), std::string::npos) << text;
  EXPECT_NE(text.find("1.60 µs"), std::string::npos) << text;
  EXPECT_NE(text.find("Longest steps"), std::string::npos);
  const std::string untimed = report_summary(small_report(0));
  EXPECT_NE(untimed.find("cycles only"), std::string::npos);
  EXPECT_EQ(untimed.find("wall time"), std::string::npos);
}

TEST(ReportSummary, CondensesThousandsOfTilesUnlessAll) {
  dp::ProfileReport report{.clock_hz = 0, .tiles = {}};
  for (std::uint32_t t = 0; t < 3000; ++t) {
    report.tiles.push_back(
        {.physical_tile = t, .samples = {sample(0, dp::ProfileStepKind::Compute, 0, t + 1)}});
  }
  const std::string condensed = report_summary(report);
  EXPECT_NE(condensed.find("more tiles (--all lists every row)"), std::string::npos);
  EXPECT_LT(count_of(condensed, "\n"), 60u);
  EXPECT_GT(count_of(report_summary(report, {.all = true}), "\n"), 3000u);
}

// Many metadata entries on one step: every name once, in the order of its first appearance, a
// repeated one with its values in order.
TEST(ReportTrace, ManyMetadataEntriesKeepTheirNamesOrderAndValues) {
  dp::ProfileReport report = small_report(1'000'000'000);
  std::vector<dp::ProfileMetadata>& metadata = report.tiles[0].samples[0].step.metadata;
  constexpr int NAMES = 2'000;
  // Names in descending order, so that their sorted order is not the order they came in; every
  // third one repeated after the others.
  for (int i = NAMES - 1; i >= 0; --i) metadata.push_back({"m" + std::to_string(i), "first"});
  for (int i = 0; i < NAMES; i += 3) metadata.push_back({"m" + std::to_string(i), "again"});
  const auto trace = parse_json(report_trace(report));
  ASSERT_TRUE(trace) << trace.error().text();
  // The first step's event: the trace's first complete event.
  const Json* written = nullptr;
  for (const Json& event : (*trace)["traceEvents"]) {
    if (event["ph"] == "X") {
      written = &event["args"]["metadata"];
      break;
    }
  }
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(written->size(), std::size_t{NAMES});
  int expected = NAMES - 1;
  for (const auto& [name, value] : written->items()) {
    ASSERT_EQ(name, "m" + std::to_string(expected));
    if (expected % 3 == 0) {
      EXPECT_EQ(value, Json::array({"first", "again"})) << name;
    } else {
      EXPECT_EQ(value, "first") << name;
    }
    --expected;
  }
}

TEST(ReportTrace, EventsFollowTheUnwrappedTimeLine) {
  dp::ProfileReport report = small_report(2'000'000'000);
  report.tiles[0].samples[1].step.exchange_activities = {
      {dp::ExchangeActivityKind::Send, 10, 50},
      // Reaches past the step's 396 cycles: cut at its end.
      {dp::ExchangeActivityKind::Receive, 300, 1000}};
  report.tiles[0].samples[1].step.metadata = {{"a", "1"}, {"a", "2"}, {"b", "3"}};
  const auto trace = parse_json(report_trace(report));
  ASSERT_TRUE(trace) << trace.error().text();
  std::vector<Json> steps;
  std::vector<Json> activities;
  std::vector<std::string> threads;
  for (const Json& event : (*trace)["traceEvents"]) {
    if (event["ph"] == "M" && event["name"] == "thread_name") {
      threads.push_back(event["args"]["name"]);
    } else if (event["ph"] == "X" && event["cat"] == "exchange activity") {
      activities.push_back(event);
    } else if (event["ph"] == "X") {
      steps.push_back(event);
    }
  }
  EXPECT_EQ(threads, (std::vector<std::string>{"tile 4", "tile 9"}));
  ASSERT_EQ(steps.size(), 5u);
  // At 2 GHz a cycle is 0.0005 µs; the wrapped step starts after the first's 200 cycles.
  EXPECT_EQ(steps[1]["name"], "op");
  EXPECT_EQ(steps[1]["cat"], "Exchange");
  EXPECT_DOUBLE_EQ(steps[1]["ts"].get<double>(), 0.1);
  EXPECT_DOUBLE_EQ(steps[1]["dur"].get<double>(), 0.198);
  EXPECT_EQ(steps[1]["tid"], 0);
  EXPECT_EQ(steps[1]["args"]["cycles"], 396);
  EXPECT_EQ(steps[1]["args"]["local_index"], 1);
  EXPECT_EQ(steps[1]["args"]["metadata"]["a"], Json::array({"1", "2"}));
  EXPECT_EQ(steps[1]["args"]["metadata"]["b"], "3");
  EXPECT_DOUBLE_EQ(steps[2]["ts"].get<double>(), 0.298);
  EXPECT_EQ(steps[3]["tid"], 1);
  EXPECT_DOUBLE_EQ(steps[3]["ts"].get<double>(), 0.0);
  ASSERT_EQ(activities.size(), 2u);
  EXPECT_EQ(activities[0]["name"], "Send");
  EXPECT_DOUBLE_EQ(activities[0]["ts"].get<double>(), 0.105);
  EXPECT_DOUBLE_EQ(activities[0]["dur"].get<double>(), 0.02);
  EXPECT_DOUBLE_EQ(activities[1]["ts"].get<double>(), 0.25);
  EXPECT_DOUBLE_EQ(activities[1]["dur"].get<double>(), 0.048);
}

TEST(ReportSvg, OneRectanglePerSampleAndWellFormed) {
  dp::ProfileReport report = small_report(1'000'000'000);
  report.tiles[0].samples[0].step.operation = "<a & \"b\">\x01";
  // Characters XML does not allow, though valid UTF-8: U+FFFE and U+FFFF.
  report.tiles[1].samples[0].step.kernel = "k\uFFFEk\uFFFF\uFFFD";
  const std::string svg = report_svg(report);
  EXPECT_EQ(xml_error(svg), std::nullopt);
  EXPECT_NE(svg.find("k?k?\uFFFD"), std::string::npos);
  EXPECT_EQ(svg.find("\uFFFF"), std::string::npos);
  EXPECT_EQ(count_of(svg, "<rect class=\"s"), 5u);
  EXPECT_EQ(count_of(svg, "<rect class=\"s1\""), 2u);  // the compute steps
  EXPECT_NE(svg.find("&lt;a &amp; &quot;b&quot;&gt;?"), std::string::npos);
  EXPECT_NE(svg.find(">tile 9<"), std::string::npos);
  EXPECT_EQ(xml_error(report_svg(dp::ProfileReport{})), std::nullopt);
  EXPECT_EQ(xml_error(report_svg(small_report(0))), std::nullopt);
  EXPECT_NE(svg.find(">2 tiles, 5 steps, clock"), std::string::npos);
  // One of each, counted in the singular (the imbalance heading too).
  dp::ProfileReport one = small_report(1'000'000'000);
  one.tiles.resize(1);
  one.tiles[0].samples.resize(1);
  EXPECT_NE(report_svg(one).find(">1 tile, 1 step, clock"), std::string::npos);
  EXPECT_EQ(report_imbalance(one).rfind("Imbalance across 1 tile (", 0), 0u)
      << report_imbalance(one);
}

TEST(ReportSvg, WideBarsCarryTheirOperationAndTheLongestTileIsMarked) {
  dp::ProfileReport report = small_report(1'000'000'000);
  report.tiles[0].samples[2].step.operation = "matmul";  // 1000 of tile 4's 1596 cycles
  report.tiles[0].samples[0].step.operation = "a rather long operation name";  // 200 cycles
  const std::string svg = report_svg(report);
  EXPECT_EQ(xml_error(svg), std::nullopt);
  EXPECT_NE(svg.find("class=\"bar\""), std::string::npos);
  EXPECT_NE(svg.find(">matmul</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">a rather long operation name</text>"), std::string::npos);
  // Tile 4 is the longest: its label is marked and the subtitle names it.
  EXPECT_NE(svg.find("class=\"row longest\">tile 4<"), std::string::npos);
  EXPECT_NE(svg.find("class=\"row\">tile 9<"), std::string::npos);
  EXPECT_NE(svg.find("longest tile 4, 1,596 cycles"), std::string::npos);
}

TEST(ReportSvg, ThousandsOfTilesMergeIntoReadableRows) {
  dp::ProfileReport report{.clock_hz = 1'000'000'000, .tiles = {}};
  for (std::uint32_t t = 0; t < 3000; ++t) {
    dp::TileProfile tile{.physical_tile = t, .samples = {}};
    std::uint32_t cycle = t * 7919;
    for (std::uint32_t s = 0; s < 20; ++s) {
      const std::uint32_t next = cycle + 100 + (s * 37 + t) % 400;
      tile.samples.push_back(sample(s, static_cast<dp::ProfileStepKind>(s % 4), cycle, next));
      cycle = next;
    }
    report.tiles.push_back(std::move(tile));
  }
  const std::string svg = report_svg(report);
  EXPECT_EQ(xml_error(svg), std::nullopt);
  EXPECT_NE(svg.find("Condensed"), std::string::npos);
  EXPECT_NE(svg.find(">tiles 0–46<"), std::string::npos);  // 3000 tiles in 64 rows
  // Merged rectangles keep tooltips: the row, the stretch of time and the kinds' shares.
  EXPECT_NE(svg.find("<title>tiles 0–46, 0 s to "), std::string::npos);
  // With a window, on the axis's time line, which starts at the window.
  const std::string windowed =
      report_svg(report, {.selection = {.from_cycle = 2000, .to_cycle = 5000}});
  EXPECT_NE(windowed.find("<title>tiles 0–46, 2.00 µs to "), std::string::npos)
      << windowed.substr(0, 3000);
  EXPECT_EQ(count_of(svg, "<rect class=\"s"), count_of(svg, "<title>tiles "));
  // Every line of text stays inside the picture's height.
  const std::size_t height_at = svg.find("height=\"") + 8;
  const double height = std::stod(svg.substr(height_at));
  std::size_t at = 0;
  while ((at = svg.find("<text x=\"", at)) != std::string::npos) {
    const std::size_t y_at = svg.find("y=\"", at) + 3;
    EXPECT_LT(std::stod(svg.substr(y_at)), height);
    ++at;
  }
  // --all draws every tile and every step.
  dp::ProfileReport few = report;
  few.tiles.resize(200);
  const std::string every = report_svg(few, {.all = true});
  EXPECT_EQ(every.find("Condensed"), std::string::npos);
  EXPECT_EQ(count_of(every, "<rect class=\"s"), 200u * 20u);
  // Not a rectangle per sample, yet every row is drawn.
  const std::size_t rects = count_of(svg, "<rect class=\"s");
  EXPECT_GT(rects, 120u);
  EXPECT_LT(rects, 100000u);
  EXPECT_LT(svg.size(), 8u << 20);
}

}  // namespace
}  // namespace dovapkg
