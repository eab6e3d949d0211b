/*
 * Checks the diff of two Application records. Each test builds a base from the reference sample
 * with every compared list non-empty, edits a copy, and compares the entries diff returns: item
 * names, change kinds, before and after field texts, sizes and their order. The tests cover
 * matching by identity, with unordered lists ignoring order and ordered lists reporting one
 * Reordered entry, duplicate identities, size saturation, plans of 200,000 steps, and diffs of
 * package views matching diffs of records. diff_of marks the test failed when diff errs and
 * returns an empty diff, so later checks still run.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "dova/package.hpp"
#include "reference.hpp"

namespace dova::package {
namespace {

// One 16-element u8 binding with a single 16-byte slice on tile 0 at 0x4C000. Only name and
// file_offset vary between calls.
Binding binding(std::string name, std::uint64_t offset) {
  return Binding{.name = std::move(name),
                 .dtype = "u8",
                 .shape = {16},
                 .slices = {RegionSlice{
                     .tile = 0, .tile_address = 0x4C000, .file_offset = offset, .size = 16}}};
}

// Every list the diff looks at holds something.
Application base() {
  Application app = reference::extended_sample();
  // Tests reach this tile as tiles[1]. Its second segment holds 2 data bytes in 16 bytes of
  // memory.
  app.tiles.push_back(TileImage{
      .physical_tile = 5,
      .segments = {
          Segment{.address = 0x4C000, .memory_size = 64, .data = std::vector<std::uint8_t>(64, 7)},
          Segment{.address = 0x50000, .memory_size = 16, .data = {1, 2}}}});
  // Three inputs, so a swap of the first and last leaves one in place.
  app.inputs = {binding("a", 0), binding("b", 16), binding("c", 32)};
  app.outputs = {binding("out", 0)};
  app.entry_points = {EntryPoint{.name = "main", .command = 1}};
  app.debug_symbols.push_back(DebugSymbol{.name = "second", .address = 0x4C100});
  return app;
}

// EXPECT rather than ASSERT lets the helper still return a value after a failure.
ApplicationDiff diff_of(const Application& a, const Application& b) {
  auto result = diff(a, b);
  EXPECT_TRUE(result.has_value());
  return result ? *result : ApplicationDiff{};
}

// The items of a diff and how each changed, in order.
using Item = std::pair<std::string, DiffChange>;
// Drops fields and sizes, so expectations can state just the item names and change kinds.
std::vector<Item> items_of(const ApplicationDiff& result) {
  std::vector<Item> items;
  for (const DiffEntry& entry : result.entries) items.emplace_back(entry.item, entry.change);
  return items;
}

TEST(Diff, AnApplicationAgainstItselfListsNothing) {
  const Application app = base();
  const ApplicationDiff result = diff_of(app, app);
  EXPECT_TRUE(result.same());
  EXPECT_TRUE(result.entries.empty());
  EXPECT_TRUE(diff_counts(result).empty());
}

TEST(Diff, SegmentBytesChangedAtEqualSizeAreListedByDigest) {
  const Application a = base();
  Application b = a;
  // Changes one of the 64 bytes of tile 5's first segment, so the size stays the same.
  b.tiles[1].segments[0].data[10] = 8;
  const ApplicationDiff result = diff_of(a, b);
  ASSERT_EQ(result.entries.size(), 1u) << ::testing::PrintToString(result.entries);
  const DiffEntry& entry = result.entries[0];
  EXPECT_EQ(entry.kind, DiffItemKind::Segment);
  EXPECT_EQ(entry.change, DiffChange::Changed);
  EXPECT_EQ(entry.item, "tile 5 segment 0x4c000");
  EXPECT_EQ(entry.size_before, 64u);
  EXPECT_EQ(entry.size_after, 64u);
  // Segment data is shown as a SHA-256 hex digest and a byte count, not as its bytes.
  const FieldChange expected{"data",
                             "sha256:" + sha256(a.tiles[1].segments[0].data)->hex() + ", 64 bytes",
                             "sha256:" + sha256(b.tiles[1].segments[0].data)->hex() + ", 64 bytes"};
  EXPECT_EQ(entry.fields, std::vector<FieldChange>{expected});
}

TEST(Diff, AnAddedTileIsOneEntryWhereverItStands) {
  const Application a = base();
  Application b = a;
  // The new tile goes in front. Tiles match by id, not position, so the tiles behind it do not
  // show as changed.
  b.tiles.insert(
      b.tiles.begin(),
      TileImage{.physical_tile = 9,
                .segments = {Segment{.address = 0x4C000, .memory_size = 4, .data = {1, 2, 3}}}});
  const ApplicationDiff result = diff_of(a, b);
  const std::vector<DiffEntry> expected = {
      DiffEntry{DiffItemKind::Tile, DiffChange::Added, "tile 9", {}, 0, 3}};
  EXPECT_EQ(result.entries, expected);
  // Swapping the arguments turns the addition into a removal.
  EXPECT_EQ(diff_of(b, a).entries[0].change, DiffChange::Removed);
}

TEST(Diff, ARenamedBindingIsRemovedAndAdded) {
  const Application a = base();
  Application b = a;
  // A binding is identified by its name, so the rename is not a field change.
  b.inputs[1].name = "b2";
  const ApplicationDiff result = diff_of(a, b);
  const std::vector<DiffEntry> expected = {
      DiffEntry{DiffItemKind::Input, DiffChange::Removed, "input \"b\"", {}, 32, 0},
      DiffEntry{DiffItemKind::Input, DiffChange::Added, "input \"b2\"", {}, 0, 32}};
  EXPECT_EQ(result.entries, expected);
  // In a DiffCount the first number counts additions and the second removals, as the
  // direction-move case below also shows.
  EXPECT_EQ(diff_counts(result),
            (std::vector<DiffCount>{DiffCount{DiffItemKind::Input, 1, 1, 0, 0}}));
}

TEST(Diff, ABindingMovedToAnotherDirectionIsRemovedAndAdded) {
  const Application a = base();
  Application b = a;
  // Input "c" moves from inputs to weights.
  b.weights.push_back(b.inputs.back());
  b.inputs.pop_back();
  const auto counts = diff_counts(diff_of(a, b));
  const std::vector<DiffCount> expected = {DiffCount{DiffItemKind::Input, 0, 1, 0, 0},
                                           DiffCount{DiffItemKind::Weight, 1, 0, 0, 0}};
  EXPECT_EQ(counts, expected);
}

TEST(Diff, AConfigurationValueChanged) {
  const Application a = base();
  Application b = a;
  // A config write is identified by its offset, and values are shown in hex.
  b.device_config_writes[0].value = 0x1234;
  const std::vector<DiffEntry> expected = {DiffEntry{DiffItemKind::ConfigWrite,
                                                     DiffChange::Changed,
                                                     "config write 0x4018",
                                                     {FieldChange{"value", "0xc000000d", "0x1234"}},
                                                     0,
                                                     0}};
  EXPECT_EQ(diff_of(a, b).entries, expected);
}

TEST(Diff, AReorderedInputListIsOneOrderChange) {
  const Application a = base();
  Application b = a;
  // Swapping "a" and "c" gives one entry whose order field lists item names before and after.
  std::swap(b.inputs[0], b.inputs[2]);
  const std::vector<DiffEntry> expected = {
      DiffEntry{DiffItemKind::Input,
                DiffChange::Reordered,
                "inputs",
                {FieldChange{"order", R"([input "a", input "b", input "c"])",
                             R"([input "c", input "b", input "a"])"}},
                0,
                0}};
  EXPECT_EQ(diff_of(a, b).entries, expected);
}

TEST(Diff, OrderOfUnorderedListsDoesNotCount) {
  const Application a = base();
  Application b = a;
  // EXPECT_NE confirms the records differ under ==, so the empty diff comes from ignoring order
  // and not from equal input.
  std::ranges::reverse(b.tiles);
  std::ranges::reverse(b.tiles[0].segments);
  std::ranges::reverse(b.debug_symbols);
  EXPECT_NE(a, b);
  EXPECT_TRUE(diff_of(a, b).same());
}

// A valid application may hold items that share an identity: their order means nothing either,
// and a change to one of them is that one change. Past 65,536 pairs to try in a group (257 items
// on each side), equal items are found by hash: every item was listed as changed there.
TEST(Diff, ItemsSharingAnIdentityMatchEqualOnesFirst) {
  // With 300 items, 300 × 300 = 90,000 pairs pass 65,536, so the hash path runs; with 2 items it
  // does not.
  for (const std::uint32_t count : {2u, 300u}) {
    SCOPED_TRACE(count);
    Application a = base();
    a.entry_points.clear();
    const std::uint32_t address = a.tiles[0].segments[0].address;
    for (std::uint32_t k = 0; k < count; ++k) {
      a.entry_points.push_back(EntryPoint{.name = "main", .command = k + 1});
      a.debug_symbols.push_back(DebugSymbol{.name = "s", .address = 0x4C000 + 0x100 * k});
      a.debug_regions.push_back(
          DebugRegion{.physical_tile = 0, .address = 0x4C000, .size = 4 + k, .name = "r"});
      // Segments of no size at another's address.
      a.tiles[0].segments.insert(a.tiles[0].segments.begin(),
                                 Segment{.address = address, .flags = k});
    }
    // These duplicates must pass validation, or the diff would be tested on an invalid
    // application.
    ASSERT_TRUE(a.validate()) << a.validate().error().to_string();

    Application swapped = a;
    std::ranges::reverse(swapped.entry_points);
    std::ranges::reverse(swapped.debug_symbols);
    std::ranges::reverse(swapped.debug_regions);
    std::ranges::reverse(swapped.tiles[0].segments);
    ASSERT_TRUE(swapped.validate());
    EXPECT_EQ(items_of(diff_of(a, swapped)), std::vector<Item>{});

    Application changed = swapped;
    // After the reversal, index 0 holds the item made last, k = count - 1, with command count. For
    // count 2 that is "#1", whose command goes from 2 to 0.
    changed.entry_points[0].command = 0;  // the one that was last
    const ApplicationDiff one = diff_of(a, changed);
    // The entry is numbered by the item's place in the first application, not in the edited one.
    const std::string name = "entry point \"main\" #" + std::to_string(count - 1);
    ASSERT_EQ(items_of(one), (std::vector<Item>{{name, DiffChange::Changed}}));
    EXPECT_EQ(one.entries[0].fields,
              (std::vector<FieldChange>{{"command", std::to_string(count), "0"}}));
  }
}

TEST(Diff, OrderedListsReportTheirOrder) {
  struct Case {
    std::string name;
    void (*edit)(Application&);
    DiffItemKind kind;
    std::string item;
  };
  const Case cases[] = {
      {"host calls", [](Application& app) { std::ranges::reverse(app.host_exchange.calls); },
       DiffItemKind::HostCall, "host calls"},
      {"attach order",
       [](Application& app) { std::ranges::reverse(app.host_exchange.attach_order); },
       DiffItemKind::AttachOrder, "attach order"},
      {"profile steps",
       [](Application& app) {
         // Every field but local_index is swapped, so the two steps trade places while their
         // indices stay 0 and 1.
         auto& steps = app.profile_tiles[0].steps;
         std::swap(steps[0].kernel, steps[1].kernel);
         std::swap(steps[0].kind, steps[1].kind);
         std::swap(steps[0].operation, steps[1].operation);
         std::swap(steps[0].metadata, steps[1].metadata);
         std::swap(steps[0].exchange_activities, steps[1].exchange_activities);
         std::swap(steps[0].phase, steps[1].phase);
         std::swap(steps[0].epoch, steps[1].epoch);
         std::swap(steps[0].exchange_event_cycles, steps[1].exchange_event_cycles);
       },
       DiffItemKind::ProfileStep, "profile plan tile 0 steps"},
  };
  for (const Case& c : cases) {
    Application a = base();
    // The edits need two distinct entries to swap.
    a.host_exchange.attach_order = {0, 1, 1};
    // A copy renamed "other" gives the list two distinct calls, so reversing it changes the order.
    a.host_exchange.calls.push_back(a.host_exchange.calls[0]);
    a.host_exchange.calls.back().name = "other";
    // A second step is only added when the sample plan has fewer than two.
    if (a.profile_tiles[0].steps.size() < 2) {
      ProfileStep second = a.profile_tiles[0].steps[0];
      second.local_index = 1;
      second.kernel = "second";
      a.profile_tiles[0].steps.push_back(second);
    }
    Application b = a;
    c.edit(b);
    const ApplicationDiff result = diff_of(a, b);
    // The edit must yield exactly one Reordered entry of the expected kind and name, whatever else
    // is listed.
    const auto reordered = std::ranges::count_if(result.entries, [&](const DiffEntry& e) {
      return e.kind == c.kind && e.change == DiffChange::Reordered && e.item == c.item;
    });
    EXPECT_EQ(reordered, 1) << c.name << ": " << ::testing::PrintToString(result.entries);
    EXPECT_FALSE(result.same()) << c.name;
  }
}

TEST(Diff, HostCallsOfOneNameMatchByPosition) {
  Application a = base();
  // Two calls now share a name. The edited one is the second and is named "#1" by its position.
  a.host_exchange.calls.push_back(a.host_exchange.calls[0]);
  Application b = a;
  b.host_exchange.calls[1].command = 42;
  const ApplicationDiff result = diff_of(a, b);
  ASSERT_EQ(result.entries.size(), 1u) << ::testing::PrintToString(result.entries);
  EXPECT_EQ(result.entries[0].item, "host call \"batched\" #1");
  const FieldChange command{"command", std::to_string(a.host_exchange.calls[1].command), "42"};
  EXPECT_EQ(result.entries[0].fields, std::vector<FieldChange>{command});
}

TEST(Diff, AHostCallsDataSizeStopsAtTheLargestValue) {
  // Declared slice sizes whose sum passes 2^64 - 1 rank as the largest change, not as a wrapped
  // small one.
  const Application a = base();
  Application b = a;
  HostCall& call = b.host_exchange.calls[0];
  // This slice and its copy in outputs add up to 2^63 + 2^63 = 2^64, one past the largest 64-bit
  // value, so without saturation the sum would wrap to the small remainder.
  call.inputs[0].size = std::uint64_t{1} << 63;
  call.outputs.push_back(call.inputs[0]);
  const ApplicationDiff result = diff_of(a, b);
  ASSERT_FALSE(result.entries.empty());
  EXPECT_EQ(result.entries[0].item, "host call \"batched\" #0");
  EXPECT_EQ(result.entries[0].size_after, std::numeric_limits<std::uint64_t>::max());
}

TEST(Diff, EveryChangedFieldIsListedBeforeAndAfter) {
  const Application a = base();
  Application b = a;
  b.compiler_version = "0.2.0";
  b.tiles[1].entry_point = 0x4C010;
  b.tiles[1].segments[1].flags = 3;
  b.inputs[0].dtype = "i8";
  b.inputs[0].slices[0].size = 32;
  const ApplicationDiff result = diff_of(a, b);
  const auto find = [&](const std::string& item) {
    const auto it = std::ranges::find(result.entries, item, &DiffEntry::item);
    EXPECT_NE(it, result.entries.end()) << item;
    return it == result.entries.end() ? std::vector<FieldChange>{} : it->fields;
  };
  EXPECT_EQ(find("application"),
            (std::vector<FieldChange>{FieldChange{"compiler_version", "\"0.1.0\"", "\"0.2.0\""}}));
  // Addresses are shown in hex, and the base tile's entry point was left at 0.
  EXPECT_EQ(find("tile 5"),
            (std::vector<FieldChange>{FieldChange{"entry_point", "0x0", "0x4c010"}}));
  // Flags are shown in decimal.
  EXPECT_EQ(find("tile 5 segment 0x50000"),
            (std::vector<FieldChange>{FieldChange{"flags", "0", "3"}}));
  const auto input = find("input \"a\"");
  ASSERT_EQ(input.size(), 2u);
  EXPECT_EQ(input[0], (FieldChange{"dtype", "\"u8\"", "\"i8\""}));
  EXPECT_EQ(input[1].field, "slices");
  // Slices are shown by their count and a digest of the slice table, not slice by slice.
  EXPECT_EQ(input[1].before, "1 slice, sha256:" + slice_table_digest(a.inputs[0])->hex());
  EXPECT_EQ(input[1].after, "1 slice, sha256:" + slice_table_digest(b.inputs[0])->hex());
  // The input grew by 16 bytes, the largest change, so it comes first.
  EXPECT_EQ(result.entries.front().item, "input \"a\"");
  // The slice size went from 16 to 32 bytes, the largest change here, so the entry comes first.
  EXPECT_EQ(result.entries.front().size_before, 16u);
  EXPECT_EQ(result.entries.front().size_after, 32u);
}

// The texts a field change shows: numbers in decimal, texts quoted, lists of numbers in full,
// short lists of records by their debug texts.
std::string shown(std::uint64_t number) { return std::to_string(number); }
// Adds quotes without escaping, which fits the plain texts used in these tests.
std::string shown(const std::string& text) { return "\"" + text + "\""; }
std::string shown(ProfileStepKind kind) { return std::string(to_string(kind)); }
template <class T>
std::string shown(const std::vector<T>& list) {
  std::string text = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) text += ", ";
    if constexpr (std::is_integral_v<T>) {
      text += std::to_string(list[i]);
    } else {
      // Records are shown by their debug texts.
      text += debug_text(list[i]);
    }
  }
  return text + "]";
}

// A long list against a short one is shown by lengths, a count of one in the singular.
TEST(Diff, ALongListAgainstOneElementCountsInTheSingular) {
  Application a = base();
  auto& inputs = a.host_exchange.calls[0].inputs;
  // Ten copies of the first slice against a single one, so the before text begins with the count
  // of entries.
  inputs.resize(10, inputs[0]);
  Application b = a;
  b.host_exchange.calls[0].inputs.resize(1);
  const ApplicationDiff result = diff_of(a, b);
  ASSERT_EQ(result.entries.size(), 1u) << ::testing::PrintToString(result.entries);
  ASSERT_EQ(result.entries[0].fields.size(), 1u);
  EXPECT_EQ(result.entries[0].fields[0].before.substr(0, 15), "10 entries, [1]");
  EXPECT_EQ(result.entries[0].fields[0].after, "1 entry");
}

// Each field of a host call and of a profile step but the one that matches items, changed alone,
// is listed alone: a field left out of the comparison would go unreported.
TEST(Diff, EachFieldOfAHostCallAndAStepIsCompared) {
  using Shown = std::string (*)(const Application&);
  // Each edit changes one field of the first host call, and shown gives that field's expected text
  // in either application.
  const struct {
    std::string field;
    void (*edit)(Application&);
    Shown shown;
  } calls[] = {
      {"command", [](Application& app) { app.host_exchange.calls[0].command = 9; },
       [](const Application& app) { return shown(app.host_exchange.calls[0].command); }},
      {"phases", [](Application& app) { app.host_exchange.calls[0].phases = 1; },
       [](const Application& app) { return shown(app.host_exchange.calls[0].phases); }},
      {"inputs", [](Application& app) { app.host_exchange.calls[0].inputs[1].size = 8; },
       [](const Application& app) { return shown(app.host_exchange.calls[0].inputs); }},
      {"outputs", [](Application& app) { app.host_exchange.calls[0].outputs[0].page = 0; },
       [](const Application& app) { return shown(app.host_exchange.calls[0].outputs); }},
      {"invocations", [](Application& app) { app.host_exchange.calls[0].invocations = 3; },
       [](const Application& app) { return shown(app.host_exchange.calls[0].invocations); }},
      {"input_batch_ends",
       [](Application& app) {
         app.host_exchange.calls[0].input_batch_ends = {1, 2};
       },
       [](const Application& app) { return shown(app.host_exchange.calls[0].input_batch_ends); }},
      {"output_batch_ends",
       [](Application& app) { app.host_exchange.calls[0].output_batch_ends = {}; },
       [](const Application& app) { return shown(app.host_exchange.calls[0].output_batch_ends); }},
  };
  const struct {
    std::string field;
    void (*edit)(ProfileStep&);
    std::string (*shown)(const ProfileStep&);
  } steps[] = {
      {"phase", [](ProfileStep& s) { s.phase = 1; },
       [](const ProfileStep& s) { return shown(s.phase); }},
      {"epoch", [](ProfileStep& s) { s.epoch = 2; },
       [](const ProfileStep& s) { return shown(s.epoch); }},
      {"operation", [](ProfileStep& s) { s.operation = "other"; },
       [](const ProfileStep& s) { return shown(s.operation); }},
      {"kind", [](ProfileStep& s) { s.kind = ProfileStepKind::Exchange; },
       [](const ProfileStep& s) { return shown(s.kind); }},
      {"kernel", [](ProfileStep& s) { s.kernel = ""; },
       [](const ProfileStep& s) { return shown(s.kernel); }},
      {"metadata", [](ProfileStep& s) { s.metadata[0].value = "v"; },
       [](const ProfileStep& s) { return shown(s.metadata); }},
      {"exchange_activities", [](ProfileStep& s) { s.exchange_activities[1].end_cycle = 4; },
       [](const ProfileStep& s) { return shown(s.exchange_activities); }},
      {"exchange_event_cycles", [](ProfileStep& s) { s.exchange_event_cycles = 0; },
       [](const ProfileStep& s) { return shown(s.exchange_event_cycles); }},
  };
  const Application a = base();
  // Each edit must give exactly one Changed entry with exactly one field change.
  const auto check = [&](const Application& b, const std::string& item, const std::string& field,
                         const std::string& before, const std::string& after) {
    const ApplicationDiff result = diff_of(a, b);
    ASSERT_EQ(result.entries.size(), 1u) << field << ": " << ::testing::PrintToString(result);
    EXPECT_EQ(result.entries[0].change, DiffChange::Changed) << field;
    EXPECT_EQ(result.entries[0].item, item) << field;
    EXPECT_EQ(result.entries[0].fields, (std::vector<FieldChange>{{field, before, after}}));
  };
  for (const auto& c : calls) {
    Application b = a;
    c.edit(b);
    check(b, "host call \"batched\" #0", c.field, c.shown(a), c.shown(b));
  }
  for (const auto& c : steps) {
    Application b = a;
    // Only the first step of the first plan is edited, so the entry is named step 0.
    c.edit(b.profile_tiles[0].steps[0]);
    check(b, "profile plan tile 0 step 0", c.field, c.shown(a.profile_tiles[0].steps[0]),
          c.shown(b.profile_tiles[0].steps[0]));
  }
}

TEST(Diff, BiggestChangesComeFirst) {
  const Application a = base();
  Application b = a;
  // Expected order: the added 40-byte tile, then this 6-byte growth, then the unchanged 64-byte
  // segment, then the symbol, which has no size.
  b.tiles[1].segments[1].data = {1, 2, 3, 4, 5, 6, 7, 8};  // +6 bytes
  b.tiles[1].segments[0].data[0] = 0;                      // 64 bytes, +0
  b.debug_symbols[0].address = 1;                          // no size
  b.tiles.push_back(TileImage{
      .physical_tile = 6,
      .segments = {Segment{
          .address = 0x4C000, .memory_size = 40, .data = std::vector<std::uint8_t>(40, 1)}}});
  std::vector<std::string> items;
  for (const DiffEntry& entry : diff_of(a, b).entries) items.push_back(entry.item);
  const std::vector<std::string> expected = {"tile 6", "tile 5 segment 0x50000",
                                             "tile 5 segment 0x4c000", "debug symbol \"kernel\""};
  EXPECT_EQ(items, expected);
}

// A plan of many steps, cycling through `distinct` contents, numbered by position.
TileProfilePlan long_plan(std::size_t steps, std::size_t distinct) {
  // Only phase and local index vary: phase cycles through distinct values, so steps i and i +
  // distinct have equal contents.
  TileProfilePlan plan{.physical_tile = 0};
  plan.steps.reserve(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    plan.steps.push_back(ProfileStep{.local_index = static_cast<std::uint32_t>(i),
                                     .phase = static_cast<std::uint32_t>(i % distinct),
                                     .operation = "op",
                                     .kind = ProfileStepKind::Compute,
                                     .kernel = "k"});
  }
  return plan;
}

// Builds the expected order text, numbers joined by ", " inside brackets.
std::string numbers(const std::vector<std::uint32_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(values[i]);
  }
  return text + "]";
}

TEST(Diff, StepsOfALongPlanAreMatched) {
  // Few distinct contents, so that many equal steps must be told apart.
  constexpr std::size_t STEPS = 200'000;
  constexpr std::size_t DISTINCT = 4;
  Application a = base();
  a.profile_tiles = {long_plan(STEPS, DISTINCT)};

  // Reversed, each step renumbered by its new position: one order change, in which each new
  // position names the old one it came from, equal steps taken in their order.
  Application reversed = a;
  std::ranges::reverse(reversed.profile_tiles[0].steps);
  // Renumbering to the new positions keeps the indices in sequence, so the steps are matched by
  // content.
  for (std::size_t i = 0; i < STEPS; ++i) {
    reversed.profile_tiles[0].steps[i].local_index = static_cast<std::uint32_t>(i);
  }
  std::vector<std::uint32_t> identity(STEPS);
  std::vector<std::uint32_t> moved(STEPS);
  for (std::size_t i = 0; i < STEPS; ++i) {
    identity[i] = static_cast<std::uint32_t>(i);
    // The new position i holds phase (STEPS-1-i) % DISTINCT. The old steps of that phase stand
    // at phase + k * DISTINCT; the n-th new one of that phase takes the n-th old one.
    const std::size_t phase = (STEPS - 1 - i) % DISTINCT;
    // Example with 200,000 steps and 4 distinct phases: new position 0 holds phase 3 and rank 0,
    // so it takes old step 3, not 199,999. Position 4 has phase 3 and rank 1, so it takes old step
    // 7.
    const std::size_t rank = i / DISTINCT;  // steps of this phase before i in the new order
    moved[i] = static_cast<std::uint32_t>(phase + rank * DISTINCT);
  }
  const ApplicationDiff reordered = diff_of(a, reversed);
  ASSERT_EQ(reordered.entries.size(), 1u);
  const DiffEntry& entry = reordered.entries[0];
  EXPECT_EQ(entry.kind, DiffItemKind::ProfileStep);
  EXPECT_EQ(entry.change, DiffChange::Reordered);
  EXPECT_EQ(entry.item, "profile plan tile 0 steps");
  ASSERT_EQ(entry.fields.size(), 1u);
  EXPECT_EQ(entry.fields[0].field, "order");
  // EXPECT_TRUE reports only the expression on failure, not two texts of 200,000 numbers.
  EXPECT_TRUE(entry.fields[0].before == numbers(identity));
  EXPECT_TRUE(entry.fields[0].after == numbers(moved));

  // One step changed, one removed from the end: matched by local index, the rest unchanged.
  Application edited = a;
  edited.profile_tiles[0].steps[123'456].kernel = "other";
  // The changed step is listed before the removed one.
  edited.profile_tiles[0].steps.pop_back();
  const ApplicationDiff changed = diff_of(a, edited);
  ASSERT_EQ(changed.entries.size(), 2u) << ::testing::PrintToString(changed.entries);
  EXPECT_EQ(changed.entries[0].item, "profile plan tile 0 step 123456");
  EXPECT_EQ(changed.entries[0].fields,
            (std::vector<FieldChange>{FieldChange{"kernel", "\"k\"", "\"other\""}}));
  EXPECT_EQ(changed.entries[1].item, "profile plan tile 0 step 199999");
  EXPECT_EQ(changed.entries[1].change, DiffChange::Removed);

  // The same steps in the same order under other local indices are no reordering: the steps
  // are matched by index, so the last one is removed under its old index and added under its new.
  Application renumbered = a;
  // The last step's index becomes 200,005, so it no longer matches its old index 199,999.
  renumbered.profile_tiles[0].steps.back().local_index = STEPS + 5;
  EXPECT_EQ(items_of(diff_of(a, renumbered)),
            (std::vector<Item>{{"profile plan tile 0 step 199999", DiffChange::Removed},
                               {"profile plan tile 0 step 200005", DiffChange::Added}}));
}

// Steps moved and renumbered other than by their new positions (an invalid plan): the order
// change alone would hide the new index, so the steps are matched by index and it shows, as does
// a move of steps that keep their indices.
TEST(Diff, AReorderThatAlsoChangesLocalIndicesShowsTheIndices) {
  Application a = base();
  a.profile_tiles = {long_plan(2, 2)};
  Application b = a;
  std::ranges::reverse(b.profile_tiles[0].steps);
  // After the reversal, steps[0] is the old step 1 with phase 1. Renumbered to 5, it appears as
  // step 1 removed and step 5 added, while step 0 still matches.
  b.profile_tiles[0].steps[0].local_index = 5;  // was 1
  EXPECT_EQ(items_of(diff_of(a, b)),
            (std::vector<Item>{{"profile plan tile 0 step 1", DiffChange::Removed},
                               {"profile plan tile 0 step 5", DiffChange::Added}}));

  // Moved with their indices: matched by index, and the move still shows.
  Application moved = a;
  // Both steps keep their indices, and the reversed order alone is reported as one Reordered
  // entry.
  std::ranges::reverse(moved.profile_tiles[0].steps);
  const ApplicationDiff order = diff_of(a, moved);
  ASSERT_EQ(order.entries.size(), 1u) << ::testing::PrintToString(order.entries);
  EXPECT_EQ(order.entries[0].change, DiffChange::Reordered);
  EXPECT_EQ(order.entries[0].item, "profile plan tile 0 steps");
}

// A change inside the second of two tiles (or plans) with one id is named by that tile, not the
// first.
TEST(Diff, ItemsInsideARepeatedTileOrPlanAreNamedByIt) {
  Application a = base();
  // A second tile with the first tile's id is named with "#1".
  a.tiles.push_back(a.tiles[0]);
  a.profile_tiles = {long_plan(2, 2), long_plan(2, 2)};
  const std::string tile = "tile " + std::to_string(a.tiles[0].physical_tile) + " #1";
  const std::string segment =
      fmt::format("{} segment 0x{:x}", tile, a.tiles.back().segments[0].address);
  struct Case {
    const char* name;
    void (*edit)(Application&);
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"segment", [](Application& b) { b.tiles.back().segments[0].flags ^= 1; }, {segment}},
      {"tile and segment",
       [](Application& b) {
         b.tiles.back().entry_point ^= 4;
         b.tiles.back().segments[0].flags ^= 1;
       },
       {tile, segment}},
      {"step",
       [](Application& b) { b.profile_tiles[1].steps[1].kernel = "x"; },
       {"profile plan tile 0 #1 step 1"}},
      {"step order",
       [](Application& b) {
         // Phase is the only content the two steps differ in, so swapping it makes them look
         // swapped: an order change in plan "#1".
         std::swap(b.profile_tiles[1].steps[0].phase, b.profile_tiles[1].steps[1].phase);
       },
       {"profile plan tile 0 #1 steps"}},
  };
  for (const Case& c : cases) {
    Application b = a;
    c.edit(b);
    const ApplicationDiff result = diff_of(a, b);
    std::vector<std::string> items;
    for (const DiffEntry& entry : result.entries) items.push_back(entry.item);
    EXPECT_EQ(items, c.items) << c.name;
  }
}

// The diff of two package views is the diff of the applications they hold.
TEST(Diff, ViewsOfPackagesDiffAsTheirApplications) {
  const struct {
    std::string name;
    void (*edit)(Application&);
  } cases[] = {
      {"nothing", [](Application&) {}},
      {"segment data", [](Application& app) { app.tiles[1].segments[0].data[63] = 0; }},
      {"segment sizes", [](Application& app) { app.tiles[1].segments[1].data.push_back(9); }},
      {"tile added",
       [](Application& app) {
         app.tiles.insert(app.tiles.begin(),
                          TileImage{.physical_tile = 9,
                                    .segments = {Segment{
                                        .address = 0x4C000, .memory_size = 8, .data = {1, 2, 3}}}});
       }},
      {"inputs reordered", [](Application& app) { std::swap(app.inputs[0], app.inputs[2]); }},
      {"binding renamed", [](Application& app) { app.outputs[0].name = "renamed"; }},
      {"host call", [](Application& app) { app.host_exchange.calls[0].inputs[0].size = 8; }},
      {"metadata",
       [](Application& app) {
         app.profile_tiles[0].steps[0].metadata.push_back({"n", "v"});
       }},
      {"texts",
       [](Application& app) {
         // A quote inside a text checks that texts survive writing and reopening unchanged.
         app.compiler_version = "2 \"q\"";
         app.debug_regions[0].name = "r";
       }},
  };
  const Application a = base();
  // The base is written once and opened as a view; each case then writes and opens its own edited
  // copy.
  std::vector<std::uint8_t> bytes_a;
  ASSERT_TRUE(a.write(bytes_a));
  auto view_a = PackageView::open(bytes_a);
  ASSERT_TRUE(view_a) << view_a.error();
  for (const auto& c : cases) {
    Application b = a;
    c.edit(b);
    std::vector<std::uint8_t> bytes_b;
    ASSERT_TRUE(b.write(bytes_b)) << c.name;
    auto view_b = PackageView::open(bytes_b);
    ASSERT_TRUE(view_b) << c.name << ": " << view_b.error();
    const ApplicationDiff records = diff_of(a, b);
    const auto views = diff(*view_a, *view_b);
    ASSERT_TRUE(views) << c.name;
    EXPECT_EQ(*views, records) << c.name;
    // Only the unedited case may compare as the same; every edit must show up.
    EXPECT_EQ(records.same(), c.name == "nothing") << c.name;
  }
}

}  // namespace
}  // namespace dova::package
