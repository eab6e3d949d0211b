// The field lists of fields.hpp against the debug text form: the same names in the same order, so
// whatever walks the lists (the JSON form, the Python classes) agrees with the records.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dova/package.hpp"

namespace dp = dova::package;

namespace {

// The names of the outermost record's fields in a debug text: `name: ` at brace depth 1, outside
// quotes.
std::vector<std::string> text_field_names(const std::string& text) {
  std::vector<std::string> names;
  // Depth counts open braces and brackets, so the outermost record's fields are at depth 1 and the
  // fields of nested records or list elements are deeper and get skipped.
  int depth = 0;
  bool quoted = false;
  std::size_t word_start = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Nothing inside quotes counts. A backslash skips the next character, so an escaped quote does
    // not end the string, and a value such as a: { adds neither a name nor any depth.
    if (quoted) {
      if (c == '\\') ++i;
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    // Digits too: a field may be named p95.
    const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (word && word_start == std::string::npos) word_start = i;
    // A word ends at the first character outside the word set, and it counts as a name only if
    // that character is a colon at depth 1. In Segment { data: [1, 2] }, data is kept, while
    // egment, which ends at a space, and the numbers at depth 2 are dropped.
    if (!word && word_start != std::string::npos) {
      if (depth == 1 && c == ':') names.push_back(text.substr(word_start, i - word_start));
      word_start = std::string::npos;
    }
  }
  return names;
}

template <class T>
void expect_fields_match_text(const T& record) {
  std::vector<std::string> visited;
  // The visitor ignores each value and records only the name, in the order fields visits them.
  auto collect = [&](std::string_view name, const auto&) { visited.emplace_back(name); };
  dp::fields(collect, record);
  std::ostringstream text;
  text << record;
  EXPECT_EQ(visited, text_field_names(text.str())) << text.str();
}

}  // namespace

TEST(Fields, ListsMatchTheDebugTextOfEveryRecord) {
  // Nested lists are given elements, so nested records show up at depth 2 or more and their names
  // must be left out. Binding's name a: { checks that a quoted colon and brace are ignored.
  expect_fields_match_text(dp::Segment{.data = {1, 2}});
  expect_fields_match_text(dp::TileImage{.segments = {{}, {}}});
  expect_fields_match_text(dp::RegionSlice{});
  expect_fields_match_text(dp::Binding{.name = "a: {", .shape = {1}, .slices = {{}}});
  expect_fields_match_text(dp::HostPage{});
  expect_fields_match_text(dp::HostSlice{});
  expect_fields_match_text(dp::HostCall{.inputs = {{}}});
  expect_fields_match_text(dp::HostExchange{.pages = {{}}, .calls = {{}}});
  expect_fields_match_text(dp::EntryPoint{});
  expect_fields_match_text(dp::DeviceConfigWrite{});
  expect_fields_match_text(dp::DebugSymbol{});
  expect_fields_match_text(dp::DebugRegion{});
  expect_fields_match_text(dp::ProfileMetadata{});
  expect_fields_match_text(dp::ProfileExchangeActivity{});
  expect_fields_match_text(dp::ProfileStep{.metadata = {{}}, .exchange_activities = {{}}});
  expect_fields_match_text(dp::TileProfilePlan{.steps = {{}}});
  expect_fields_match_text(dp::Application{.tiles = {{}}});
  expect_fields_match_text(dp::CycleSample{});
  expect_fields_match_text(dp::TileProfile{.samples = {{}}});
  expect_fields_match_text(dp::ProfileReport{.tiles = {{}}});
}

TEST(Fields, ListsMatchTheDebugTextOfEveryAnalysisRecord) {
  expect_fields_match_text(dp::ActivitySpan{});
  expect_fields_match_text(dp::SampleSelection{.tiles = {1}, .kinds = {dp::ProfileStepKind::Idle}});
  expect_fields_match_text(dp::SelectedTile{.samples = {1}});
  expect_fields_match_text(dp::SamplePosition{});
  expect_fields_match_text(dp::CycleStatistics{});
  expect_fields_match_text(dp::GroupStatistics{});
  expect_fields_match_text(dp::TileTotals{});
  expect_fields_match_text(dp::TileSpread{});
  expect_fields_match_text(dp::StepSpread{});
  expect_fields_match_text(dp::TileImbalance{.steps = {{}}});
  expect_fields_match_text(dp::ProfileStatistics{.by_kind = {{}}, .tiles = {{}}});
  expect_fields_match_text(dp::ComparisonRow{.delta_percent = 1.5});
  expect_fields_match_text(dp::StepChange{});
  dp::ProfileComparison comparison;
  comparison.tiles.emplace_back();
  comparison.added_operations.emplace_back("a");
  expect_fields_match_text(comparison);
  expect_fields_match_text(dp::GateRule{});
  expect_fields_match_text(dp::GateDecision{.reasons = {"x: {"}});
  // Each list must hold the enumeration's values in order, each value equal to its index from 0.
  for (std::size_t i = 0; i < dp::STATISTICS_GROUPINGS.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(dp::STATISTICS_GROUPINGS[i]), i);
  }
  for (std::size_t i = 0; i < dp::COMPARISON_METHODS.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(dp::COMPARISON_METHODS[i]), i);
  }
}

TEST(Fields, ListsMatchTheDebugTextOfEveryDiffRecord) {
  const dp::FieldChange change{"data", "a", "b: {"};
  expect_fields_match_text(change);
  // Two equal changes make fields a list of two nested records whose names sit below depth 1.
  const dp::DiffEntry entry{.item = "tile 1", .fields = {change, change}, .size_after = 3};
  expect_fields_match_text(entry);
  expect_fields_match_text(dp::ApplicationDiff{.entries = {entry}});
  expect_fields_match_text(dp::DiffCount{.changed = 2});
  std::ostringstream text;
  text << entry;
  // The exact text pins the defaults left unset here, kind application, change changed and
  // size_before 0, and it shows string values keeping their quotes, colons and braces.
  EXPECT_EQ(text.str(),
            "DiffEntry { kind: application, change: changed, item: \"tile 1\", fields: "
            "[FieldChange { field: \"data\", before: \"a\", after: \"b: {\" }, FieldChange { "
            "field: \"data\", before: \"a\", after: \"b: {\" }], size_before: 0, size_after: 3 }");
  for (std::size_t i = 0; i < dp::DIFF_CHANGES.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(dp::DIFF_CHANGES[i]), i);
    // Each listed value must have its own name and not the text unknown.
    EXPECT_NE(dp::to_string(dp::DIFF_CHANGES[i]), "unknown");
  }
  for (std::size_t i = 0; i < std::size(dp::DIFF_ITEM_KINDS); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(dp::DIFF_ITEM_KINDS[i]), i);
    EXPECT_NE(dp::to_string(dp::DIFF_ITEM_KINDS[i]), "unknown");
  }
}

template <class Record>
void expect_view_has_the_fields() {
  using View = typename dp::ViewOf<Record>::type;
  std::vector<std::string> record_names;
  std::vector<std::string> view_names;
  // into returns a visitor that appends to the vector it was given, held by reference, so one
  // helper fills both lists.
  auto into = [](std::vector<std::string>& names) {
    return [&names](std::string_view name, const auto&) { names.emplace_back(name); };
  };
  auto record_visitor = into(record_names);
  auto view_visitor = into(view_names);
  const Record record{};
  const View view{};
  dp::fields(record_visitor, record);
  dp::fields(view_visitor, view);
  // Without this check, a record with no names would let the equality below pass while checking
  // nothing.
  EXPECT_FALSE(record_names.empty());
  EXPECT_EQ(view_names, record_names);
}

// A view is walked by its record's field list: every view names the same fields in the same
// order, and the list compiles against each view's members.
TEST(Fields, ViewsHaveTheFieldsOfTheirRecords) {
  expect_view_has_the_fields<dp::Segment>();
  expect_view_has_the_fields<dp::TileImage>();
  expect_view_has_the_fields<dp::Binding>();
  expect_view_has_the_fields<dp::HostCall>();
  expect_view_has_the_fields<dp::HostExchange>();
  expect_view_has_the_fields<dp::EntryPoint>();
  expect_view_has_the_fields<dp::DebugSymbol>();
  expect_view_has_the_fields<dp::DebugRegion>();
  expect_view_has_the_fields<dp::ProfileMetadata>();
  expect_view_has_the_fields<dp::ProfileStep>();
  expect_view_has_the_fields<dp::TileProfilePlan>();
  expect_view_has_the_fields<dp::Application>();
  // RegionSlice is its own view, so it needs no name check.
  static_assert(std::is_same_v<dp::ViewOf<dp::RegionSlice>::type, dp::RegionSlice>);
}

TEST(Fields, EnumerationListsHoldEveryValueInOrder) {
  for (std::size_t i = 0; i < dp::PROFILE_STEP_KINDS.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(dp::PROFILE_STEP_KINDS[i]), i);
    EXPECT_NE(dp::to_string(dp::PROFILE_STEP_KINDS[i]), "Unknown");
  }
  // Casting the list's length gives the value one past the last listed one, and to_string must
  // call it Unknown.
  EXPECT_EQ(dp::to_string(static_cast<dp::ProfileStepKind>(dp::PROFILE_STEP_KINDS.size())),
            "Unknown");
  for (std::size_t i = 0; i < dp::EXCHANGE_ACTIVITY_KINDS.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(dp::EXCHANGE_ACTIVITY_KINDS[i]), i);
    EXPECT_NE(dp::to_string(dp::EXCHANGE_ACTIVITY_KINDS[i]), "Unknown");
  }
  EXPECT_EQ(
      dp::to_string(static_cast<dp::ExchangeActivityKind>(dp::EXCHANGE_ACTIVITY_KINDS.size())),
      "Unknown");
  // Error kinds are checked here for order only; their names are not.
  for (std::size_t i = 0; i < dp::PACKAGE_ERROR_KINDS.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(dp::PACKAGE_ERROR_KINDS[i]), i);
  }
}
