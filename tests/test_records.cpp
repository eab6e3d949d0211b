/*
 * Tests the package records: the default application's validation, equality that depends on list
 * order and on every field, copies that share no data, and the text form in full, abbreviated and
 * when the output fails part-way. `two_of_everything` builds an application in which each list the
 * order tests touch holds two unequal items. The order cases swap two items, expect inequality,
 * then swap them back and expect equality, all on a copy of one source. `ShortBuffer` accepts a
 * set number of characters and refuses the rest, so a test can check that the stream goes bad and
 * that the text it got is an exact prefix of the whole.
 */
#include <gtest/gtest.h>

#include <ios>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

#include "dova/package.hpp"
#include "dova/package/debug_text.hpp"

namespace dova::package {
namespace {

// Every list that the order tests swap holds two unequal elements.
Application two_of_everything() {
  // The first tile's two segments differ in address and data, and the second tile has no segments,
  // so swapping either pair changes the value.
  Application app;
  app.tiles = {TileImage{0, 1, 2, 3, {Segment{0x4c000, 8, {1}, 0}, Segment{0x4c010, 8, {2}, 0}}},
               TileImage{1, 1, 2, 3, {}}};
  // The two slices differ in tile and file offset, and the shape {2, 3} has unequal dimensions, so
  // each swap in the order test yields a different binding.
  app.inputs = {
      Binding{"in", "u8", {2, 3}, {RegionSlice{0, 0x4c100, 0, 4}, RegionSlice{1, 0x4c100, 4, 4}}}};
  ProfileStep step;
  // Two metadata pairs with different names and values let the test check order inside a profile
  // step.
  step.metadata = {{"a", "1"}, {"b", "2"}};
  app.profile_tiles = {TileProfilePlan{0, {step}}};
  // Two pages with different indices, attached as 1 then 2, give the host exchange lists something
  // to reorder.
  app.host_exchange.pages = {{1, 64}, {2, 64}};
  app.host_exchange.attach_order = {1, 2};
  return app;
}

// A default application still has a compiler version and an empty host exchange, but validation
// rejects it with an invalid error because it has no tiles.
TEST(Records, DefaultApplicationHasNoTilesAndFailsValidation) {
  const Application app;
  EXPECT_EQ(app.compiler_version, "0.1.0");
  EXPECT_EQ(app.host_exchange, HostExchange{});
  const Result<void> result = app.validate();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), PackageError::invalid("application has no tiles"));
}

TEST(Records, EqualityFollowsListOrder) {
  struct Case {
    const char* list;
    // A plain function pointer works here because the lambdas capture nothing, so the case table
    // can be a const array.
    void (*swap_two)(Application&);
  };
  const Case cases[] = {
      {"tiles", [](Application& a) { std::swap(a.tiles[0], a.tiles[1]); }},
      {"segments",
       [](Application& a) { std::swap(a.tiles[0].segments[0], a.tiles[0].segments[1]); }},
      {"binding slices",
       [](Application& a) { std::swap(a.inputs[0].slices[0], a.inputs[0].slices[1]); }},
      {"binding shape",
       [](Application& a) { std::swap(a.inputs[0].shape[0], a.inputs[0].shape[1]); }},
      {"metadata pairs",
       [](Application& a) {
         auto& metadata = a.profile_tiles[0].steps[0].metadata;
         std::swap(metadata[0], metadata[1]);
       }},
      {"attach order",
       [](Application& a) {
         auto& order = a.host_exchange.attach_order;
         std::swap(order[0], order[1]);
       }},
  };
  const Application source = two_of_everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Each case starts from a fresh copy, so a swap left in place by a failed case cannot affect
    // the next one.
    Application swapped = source;
    // The first swap must break equality and the second must restore it, so equality compares
    // lists item by item in order rather than as sets.
    c.swap_two(swapped);
    EXPECT_NE(swapped, source);
    c.swap_two(swapped);
    EXPECT_EQ(swapped, source);
  }
}

TEST(Records, UninterpretedFlagsTakePartInEquality) {
  const Segment segment{0x4c000, 8, {1, 2, 3, 4}, 0};
  Segment flagged = segment;
  // Only `flags` differs here, so the inequality shows that this field is compared even though no
  // other code shown reads it.
  flagged.flags = 1;
  EXPECT_NE(flagged, segment);

  Application app = two_of_everything();
  const Application source = app;
  // The flag is set on the second segment of the first tile, so equality must reach into nested
  // lists.
  app.tiles[0].segments[1].flags = 1;
  EXPECT_NE(app, source);
}

TEST(Records, CopiesShareNothing) {
  const Segment source{0x4c000, 8, {1, 2, 3, 4}, 0};
  Segment copy = source;
  EXPECT_EQ(copy, source);
  // Only the copy's data changes and the source keeps {1, 2, 3, 4}, so a copied segment holds its
  // own bytes.
  copy.data[0] = 9;
  EXPECT_EQ(source.data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_NE(copy, source);

  const Application app = two_of_everything();
  Application app_copy = app;
  // The changes are made two levels down, in segment bytes and step metadata, and the original
  // keeps {1} and "1", so copying is deep all the way down.
  app_copy.tiles[0].segments[0].data.push_back(7);
  app_copy.profile_tiles[0].steps[0].metadata[0].value = "changed";
  EXPECT_EQ(app.tiles[0].segments[0].data, (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(app.profile_tiles[0].steps[0].metadata[0].value, "1");
}

TEST(Records, TileImageTextFormNamesFieldsInOrder) {
  // The address 0x4c000 prints in decimal as 311296 (4·65536 + 12·4096).
  const TileImage tile{3, 1, 2, 4, {Segment{0x4c000, 8, {1, 2, 3, 4}, 5}}};
  std::ostringstream out;
  out << tile;
  EXPECT_EQ(out.str(),
            "TileImage { physical_tile: 3, entry_point: 1, command_address: 2, "
            "diagnostic_address: 4, segments: [Segment { address: 311296, memory_size: 8, "
            "data: [1, 2, 3, 4], flags: 5 }] }");
}

// An abbreviated text cuts a list once the items shown in all would pass the limit (a list of
// both ends' items or fewer never); below the limit, and in the plain text, lists stay whole.
TEST(Records, AbbreviatedTextFormCutsListsPastItsLimit) {
  std::vector<std::uint8_t> data(10);
  // The data bytes are 1 to 10, so the cut text must show 1, 2, 3 and 8, 9, 10 around the
  // ellipsis.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  const TileImage tile{3, 1, 2, 4, {Segment{0x4c000, 8, data, 5}, Segment{0x4c100, 8, {7}, 0}}};
  const std::string whole =
      "[Segment { address: 311296, memory_size: 8, data: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], "
      "flags: 5 }, Segment { address: 311552, memory_size: 8, data: [7], flags: 0 }]";
  const std::string cut =
      "[Segment { address: 311296, memory_size: 8, data: [1, 2, 3, ..., 8, 9, 10] (10 items), "
      "flags: 5 }, Segment { address: 311552, memory_size: 8, data: [7], flags: 0 }]";
  struct Case {
    std::size_t limit;
    const std::string& segments;  // the text of the segments list
  };
  // The segments list shows 2 items, the first data list 10, the second 1.
  const Case cases[] = {{0, whole}, {12, whole}, {11, cut}, {9, cut}, {1, cut}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(c.limit == 0 ? debug_text(tile) : abbreviated_debug_text(tile, c.limit),
              "TileImage { physical_tile: 3, entry_point: 1, command_address: 2, "
              "diagnostic_address: 4, segments: " +
                  c.segments + " }");
  }
  // A list of records is cut the same way.
  Application app;
  // Seven default tiles are more than a limit of 6 allows and more than the six end items shown,
  // so the list is cut between complete records and reports "(7 items)".
  app.tiles.resize(7);
  const std::string tiles = abbreviated_debug_text(app, 6);
  EXPECT_NE(tiles.find("segments: [] }, ..., TileImage {"), std::string::npos) << tiles;
  EXPECT_NE(tiles.find("segments: [] }] (7 items)"), std::string::npos) << tiles;
  // Nested lists share the limit: 300 tiles of 300 bytes each show far fewer than 90,000 bytes.
  Application wide;
  // 300 tiles of 300 zero bytes give 90,000 bytes. The plain text is checked to be over 300,000
  // characters, while the abbreviated text with a limit of 1000 must stay under 100,000.
  wide.tiles.resize(300, TileImage{.segments = {Segment{.data = std::vector<std::uint8_t>(300)}}});
  const std::string short_text = abbreviated_debug_text(wide, 1000);
  EXPECT_LT(short_text.size(), 100'000u);
  EXPECT_GT(debug_text(wide).size(), 300'000u);
}

// Every field of every record set to a value no other field holds, so a field left out of the text
// form, or two printed in the wrong order or from the wrong place, changes the text.
TEST(Records, ApplicationTextFormShowsEveryFieldInOrder) {
  Application app;
  app.compiler_version = "c1";
  // The values 2 to 58 and the distinct strings each appear once, so a field printed from the
  // wrong place shows up as a wrong number in the expected text.
  app.tiles = {{2, 3, 4, 5, {Segment{6, 7, {8}, 9}}}};
  app.inputs = {{"in", "i16", {10}, {{11, 12, 13, 14}}}};
  app.outputs = {{"out", "o32", {15}, {{16, 17, 18, 19}}}};
  app.weights = {{"w", "w8", {20}, {{21, 22, 23, 24}}}};
  app.host_exchange = {.startup_mark = 25,
                       .command_page = 26,
                       .command_offset = 27,
                       .pages = {{28, 29}},
                       .attach_order = {30},
                       .calls = {{.name = "call",
                                  .command = 31,
                                  .phases = 32,
                                  .inputs = {{33, 34, 35, 36}},
                                  .outputs = {{37, 38, 39, 40}},
                                  .invocations = 41,
                                  .input_batch_ends = {42},
                                  .output_batch_ends = {43}}}};
  app.entry_points = {{"entry", 44, 45}};
  app.device_config_writes = {{46, 47}};
  app.profile_tiles = {{48,
                        {{.local_index = 49,
                          .phase = 50,
                          .epoch = 51,
                          .operation = "op",
                          .kind = ProfileStepKind::Synchronization,
                          .kernel = "kern",
                          .metadata = {{"mn", "mv"}},
                          .exchange_activities = {{ExchangeActivityKind::PartnerBusy, 52, 53}},
                          .exchange_event_cycles = 54}}}};
  app.debug_symbols = {{"sym", 55}};
  app.debug_regions = {{56, 57, 58, "reg"}};
  std::ostringstream out;
  out << app;
  EXPECT_EQ(
      out.str(),
      "Application { compiler_version: \"c1\", "
      "tiles: [TileImage { physical_tile: 2, entry_point: 3, command_address: 4, "
      "diagnostic_address: 5, segments: [Segment { address: 6, memory_size: 7, data: [8], "
      "flags: 9 }] }], "
      "inputs: [Binding { name: \"in\", dtype: \"i16\", shape: [10], slices: [RegionSlice { "
      "tile: 11, tile_address: 12, file_offset: 13, size: 14 }] }], "
      "outputs: [Binding { name: \"out\", dtype: \"o32\", shape: [15], slices: [RegionSlice { "
      "tile: 16, tile_address: 17, file_offset: 18, size: 19 }] }], "
      "weights: [Binding { name: \"w\", dtype: \"w8\", shape: [20], slices: [RegionSlice { "
      "tile: 21, tile_address: 22, file_offset: 23, size: 24 }] }], "
      "host_exchange: HostExchange { startup_mark: 25, command_page: 26, command_offset: 27, "
      "pages: [HostPage { index: 28, size: 29 }], attach_order: [30], "
      "calls: [HostCall { name: \"call\", command: 31, phases: 32, "
      "inputs: [HostSlice { page: 33, page_offset: 34, file_offset: 35, size: 36 }], "
      "outputs: [HostSlice { page: 37, page_offset: 38, file_offset: 39, size: 40 }], "
      "invocations: 41, input_batch_ends: [42], output_batch_ends: [43] }] }, "
      "entry_points: [EntryPoint { name: \"entry\", command: 44, external_syncs: 45 }], "
      "device_config_writes: [DeviceConfigWrite { offset: 46, value: 47 }], "
      "profile_tiles: [TileProfilePlan { physical_tile: 48, steps: [ProfileStep { "
      "local_index: 49, phase: 50, epoch: 51, operation: \"op\", kind: Synchronization, "
      "kernel: \"kern\", metadata: [ProfileMetadata { name: \"mn\", value: \"mv\" }], "
      "exchange_activities: [ProfileExchangeActivity { kind: PartnerBusy, start_cycle: 52, "
      "end_cycle: 53 }], exchange_event_cycles: 54 }] }], "
      "debug_symbols: [DebugSymbol { name: \"sym\", address: 55 }], "
      "debug_regions: [DebugRegion { physical_tile: 56, address: 57, size: 58, name: \"reg\" }] "
      "}");
}

// A stream buffer that takes `room` characters, then refuses every one. It has no put area, so
// every character passes through overflow.
class ShortBuffer : public std::streambuf {
 public:
  // `room` is how many characters are accepted in total before every later one is refused.
  explicit ShortBuffer(std::size_t room) : room_(room) {}
  const std::string& taken() const { return taken_; }

 protected:
  int_type overflow(int_type c) override {
    // An end-of-file value passed to overflow is a flush request, not a character, so it reports
    // success without storing anything.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // Once full, returning eof tells the stream that the write failed, which sets badbit.
    if (taken_.size() == room_) return traits_type::eof();
    taken_.push_back(traits_type::to_char_type(c));
    return c;
  }
  // Bulk writes go through overflow one character at a time. The count returned stops at the first
  // refusal, so a short count marks the write as failed and `taken_` ends at exactly `room`
  // characters.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::streamsize put = 0;
    while (put < count && !traits_type::eq_int_type(overflow(traits_type::to_int_type(text[put])),
                                                    traits_type::eof())) {
      ++put;
    }
    return put;
  }

 private:
  std::size_t room_;
  std::string taken_;
};

// A sink that fails part-way through a text: the stream is marked bad, and a stream that asks
// for exceptions gets one, cut wherever it is, with no further writes while it unwinds (a write
// then would meet the bad stream and throw a second time, which ends the program).
TEST(Records, TextFormCutOffBySinkFailsTheStream) {
  const Application app = two_of_everything();
  std::ostringstream whole;
  whole << app;
  const std::string text = whole.str();
  // The room grows by 7 from 0, so the cut falls at many points in the text, including at the very
  // start. Keeping it below the text's length makes every case a cut.
  for (std::size_t room = 0; room < text.size(); room += 7) {
    ShortBuffer quiet_buffer(room);
    std::ostream quiet(&quiet_buffer);
    // With no exceptions enabled, the refused write only marks the stream bad, and what was taken
    // must be the first `room` characters of the whole text.
    quiet << app;
    EXPECT_TRUE(quiet.bad()) << room;
    EXPECT_EQ(quiet_buffer.taken(), text.substr(0, room));

    ShortBuffer loud_buffer(room);
    std::ostream loud(&loud_buffer);
    // Enabling exceptions for badbit makes the first refused write throw `std::ios::failure`, and
    // the stream must still be bad afterwards.
    loud.exceptions(std::ios::badbit | std::ios::failbit);
    EXPECT_THROW(loud << app, std::ios::failure) << room;
    EXPECT_TRUE(loud.bad()) << room;
  }
}

}  // namespace
}  // namespace dova::package
