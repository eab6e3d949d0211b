// The writers build their messages in an arena that does not clear memory and whose segments
// follow the format's growth rule. These tests compare its messages with those built in an arena
// written here from the rule alone, which clears everything: the same segment table and the same
// bytes for packages and reports of many segments, whatever the fresh memory held before.

#include <gtest/gtest.h>

#include <capnp/message.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capnp_convert.hpp"
#include "dova/package.hpp"
#include "encoding_fixtures.hpp"
#include "framing.hpp"
#include "message_writer.hpp"
#include "package_arena.hpp"
#include "profile.capnp.h"
#include "reference.hpp"
#include "uncleared_write.hpp"

namespace dova::package {
namespace {

using fixtures::pattern;

ProfileStep step(std::uint32_t index, std::string operation) {
  return {.local_index = index,
          .phase = 1,
          .epoch = 2,
          .operation = std::move(operation),
          .kind = ProfileStepKind::Exchange,
          .kernel = "",
          .metadata = {{"k", "value with nine"}, {"", ""}},
          .exchange_activities = {{ExchangeActivityKind::Receive, 3, 4}},
          .exchange_event_cycles = 5};
}

// Every list filled; texts, byte data and number lists of lengths that leave padding in their
// last word, and empty ones.
Application every_field(std::size_t segment_bytes, std::size_t tiles) {
  Application app;
  app.compiler_version = "compiler 7";
  for (std::uint32_t t = 0; t < tiles; ++t) {
    app.tiles.push_back(
        {.physical_tile = t,
         .entry_point = 1,
         .command_address = 2,
         .diagnostic_address = 3,
         .segments = {{TILE_MEMORY_BASE, 64, pattern(13, 1), 1},
                      {TILE_MEMORY_BASE + 64, 0, {}, 2},
                      {TILE_MEMORY_BASE + 128, static_cast<std::uint32_t>(segment_bytes),
                       pattern(segment_bytes, static_cast<std::uint8_t>(t)), 3}}});
  }
  app.inputs = {{"in", "f16", {1, 2, 3}, {{0, TILE_MEMORY_BASE, 0, 16}}}};
  app.outputs = {{std::string(PROFILE_BINDING_NAME), "u32", {}, {{0, TILE_MEMORY_BASE, 0, 12}}},
                 {"out.long.name.beyond.sixteen", "", {4, 5}, {}}};
  app.weights = {{"w", "int8", {7}, {{0, TILE_MEMORY_BASE, 8, 8}, {1, TILE_MEMORY_BASE, 0, 8}}}};
  app.host_exchange = {.startup_mark = 9,
                       .command_page = 1,
                       .command_offset = 8,
                       .pages = {{1, 4096}, {2, 4096}},
                       .attach_order = {2, 1, 2},
                       .calls = {{.name = "call",
                                  .command = 3,
                                  .phases = 2,
                                  .inputs = {{1, 0, 0, 16}, {2, 16, 16, 16}},
                                  .outputs = {{2, 64, 0, 8}},
                                  .invocations = 2,
                                  .input_batch_ends = {1, 2},
                                  .output_batch_ends = {1}},
                                 {.name = "", .invocations = 1}}};
  app.entry_points = {{"main", 1, 2}, {"", 0, 0}};
  app.device_config_writes = {{0, 1}, {4, 2}, {8, 3}};
  app.profile_tiles = {{0, {step(0, "op"), step(1, "a longer operation name")}}, {1, {}}};
  app.debug_symbols = {{"symbol", 5}};
  app.debug_regions = {{0, TILE_MEMORY_BASE, 16, "region"}, {NO_SINGLE_TILE, 0, 4, "r"}};
  return app;
}

std::vector<std::uint8_t> message_bytes(capnp::MessageBuilder& message) {
  std::vector<std::uint8_t> bytes;
  for (const auto& segment : message.getSegmentsForOutput()) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(segment.begin());
    bytes.insert(bytes.end(), begin, begin + segment.size() * sizeof(capnp::word));
    bytes.push_back(0xEE);  // segment boundary
  }
  return bytes;
}

// The growth rule, written from its statement: the growth size starts at 1024 words; a new segment
// holds at least the words requested and at least the growth size; the growth size then grows by
// that segment's size, up to 2^29 - 1 words. Segments are cleared, as a heap arena clears them.
class GrowthRuleArena final : public capnp::MessageBuilder {
 public:
  ~GrowthRuleArena() override = default;

  kj::ArrayPtr<capnp::word> allocateSegment(capnp::uint minimum) override {
    const std::uint64_t largest = (std::uint64_t{1} << 29) - 1;
    const auto words = static_cast<capnp::uint>(std::max<std::uint64_t>(minimum, growth_));
    growth_ = std::min(growth_ + words, largest);
    sizes.push_back(words);
    segments_.push_back(kj::heapArray<capnp::word>(words));
    std::memset(static_cast<void*>(segments_.back().begin()), 0, words * sizeof(capnp::word));
    return segments_.back();
  }

  std::vector<capnp::uint> sizes;  // of every segment, in allocation order

 private:
  std::uint64_t growth_ = 1024;
  std::vector<kj::Array<capnp::word>> segments_;
};

std::vector<std::uint8_t> built_in_rule_arena(const Application& app) {
  GrowthRuleArena message;
  write_application(message.initRoot<app::Application>(), app);
  return message_bytes(message);
}

std::vector<std::uint8_t> built_in_package_arena(const Application& app, std::uint8_t fill) {
  PackageArena message(fill);
  write_application(cleared(message.initRoot<app::Application>()), app);
  return message_bytes(message);
}

// 1024, 2048, 4096, ... words: each segment as large as the growth size requires.
std::vector<capnp::uint> doubling(std::size_t count) {
  std::vector<capnp::uint> sizes;
  for (std::size_t i = 0; i < count; ++i) sizes.push_back(capnp::uint{1024} << i);
  return sizes;
}

TEST(PackageArena, BytesDoNotDependOnFreshMemory) {
  struct Case {
    const char* name;
    std::size_t segment_bytes;
    std::size_t tiles;
  };
  // Small: one segment. Large: data blobs spill into new segments, with landing pads.
  for (const Case& c : {Case{"one segment", 5, 2}, Case{"many segments", 20'003, 40},
                        Case{"blob larger than the growth size", 300'001, 3}}) {
    SCOPED_TRACE(c.name);
    const Application app = every_field(c.segment_bytes, c.tiles);
    const auto expected = built_in_rule_arena(app);
    EXPECT_EQ(built_in_package_arena(app, 0xA5), expected);
    EXPECT_EQ(built_in_package_arena(app, 0xFF), expected);
  }
}

// Short texts are copied by loads and stores of fixed widths that may overlap. Each length up to
// past the widest of them, written into fresh memory, holds the text, its NUL and zero padding to
// the end of its last word, and leaves the memory after that word as it was.
TEST(PackageArena, TextsOfEveryShortLengthAreCopiedWhole) {
  constexpr std::uint8_t FILL = 0xA5;
  for (std::size_t length = 0; length <= 41; ++length) {
    SCOPED_TRACE(length);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    PackageArena message(FILL);
    auto root = cleared(message.initRoot<app::Application>());
    // Fills the rest of the first segment, which the arena clears, so that the text goes to a
    // fresh one.
    const std::size_t free_words = FIRST_SEGMENT_WORDS - 1 - struct_bytes<app::Application>() / 8;
    const std::string filler(free_words * sizeof(capnp::word) - 1, 'f');
    put_text(root.initTarget(text_size(filler.size())), filler);
    put_text(root.initCompilerVersion(text_size(length)), text);
    const auto segments = message.getSegmentsForOutput();
    ASSERT_EQ(segments.size(), 2u);
    ASSERT_EQ(segments[0].size(), FIRST_SEGMENT_WORDS);

    const auto stored = root.asReader().getCompilerVersion();
    ASSERT_GE(reinterpret_cast<const capnp::word*>(stored.begin()), segments[1].begin());
    EXPECT_EQ(std::string(stored.begin(), stored.size()), text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.begin());
    const std::size_t end = round_up_to_word(length + 1);
    for (std::size_t i = length; i < end; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    for (std::size_t i = end; i < end + sizeof(capnp::word); ++i) {
      EXPECT_EQ(bytes[i], FILL) << "byte " << i << " after the text";
    }
  }
}

TEST(PackageArena, SegmentsFollowTheGrowthRule) {
  struct Case {
    const char* name;
    std::vector<capnp::uint> requests;
    std::vector<capnp::uint> sizes;
  };
  const capnp::uint most = (capnp::uint{1} << 29) - 1;
  const Case cases[] = {
      {"small requests double", {1, 1, 1, 1, 1}, doubling(5)},
      {"the first segment counts", {1, 2048}, {1024, 2048}},
      {"a large first request", {5000, 1, 1}, {5000, 6024, 12048}},
      {"a large later request", {1, 1, 100'000, 1}, {1024, 2048, 100'000, 104'096}},
      {"growth stops at the largest segment", {most - 1024, 1, 1}, {most - 1024, most, most}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageArena arena;
    GrowthRuleArena rule;
    std::vector<capnp::uint> sizes;
    for (const capnp::uint request : c.requests) {
      // The largest segments are only sized, not allocated.
      if (request > 1'000'000 || (!sizes.empty() && sizes.back() > 1'000'000)) break;
      sizes.push_back(arena.allocateSegment(request).size());
      rule.allocateSegment(request);
    }
    EXPECT_EQ(sizes, rule.sizes);
    EXPECT_EQ(sizes, std::vector<capnp::uint>(c.sizes.begin(), c.sizes.begin() + sizes.size()));

    capnp::uint growth = FIRST_SEGMENT_WORDS;
    std::vector<capnp::uint> planned;
    for (const capnp::uint request : c.requests) {
      const SegmentGrowth next = grow_segment(growth, request);
      planned.push_back(next.segment_words);
      growth = next.next_growth_words;
    }
    EXPECT_EQ(planned, c.sizes);
  }
}

// A package of many segments: the writer's segment table and bytes, against a message built in the
// rule's arena and framed.
TEST(PackageArena, MultiSegmentPackageHasTheRuleBytes) {
  const Application app = every_field(900, 80);
  ASSERT_TRUE(app.validate()) << app.validate().error();
  std::vector<std::uint8_t> written;
  ASSERT_TRUE(app.write(written));

  GrowthRuleArena message;
  write_application(message.initRoot<app::Application>(), app);
  ASSERT_GE(message.sizes.size(), 4u);
  EXPECT_EQ(message.sizes, doubling(message.sizes.size()));
  std::vector<std::uint8_t> expected;
  ASSERT_TRUE(write_message(message, expected));
  const std::size_t table_bytes =
      segment_table_bytes(static_cast<std::uint32_t>(message.sizes.size()));
  ASSERT_GE(written.size(), table_bytes);
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + table_bytes),
            std::vector<std::uint8_t>(expected.begin(), expected.begin() + table_bytes))
      << "segment table";
  EXPECT_EQ(written, expected);
}

// A report of many segments, built here field by field in the order the report file is written.
TEST(PackageArena, MultiSegmentReportHasTheRuleBytes) {
  ProfileReport report = reference::profile_report();
  for (std::uint32_t t = 1; t < 60; ++t) {
    TileProfile tile = report.tiles[0];
    tile.physical_tile = t;
    for (CycleSample& sample : tile.samples) sample.step.kernel += std::string(t % 13, 'k');
    report.tiles.push_back(std::move(tile));
  }
  std::vector<std::uint8_t> written;
  ASSERT_TRUE(report.write(written));

  GrowthRuleArena message;
  auto root = message.initRoot<profile_capnp::Profile>();
  root.setSchemaVersion(PROFILE_SCHEMA_VERSION);
  root.setClockHz(report.clock_hz);
  auto tiles = root.initTiles(static_cast<capnp::uint>(report.tiles.size()));
  for (capnp::uint i = 0; i < tiles.size(); ++i) {
    tiles[i].setPhysicalTile(report.tiles[i].physical_tile);
    const auto& samples = report.tiles[i].samples;
    auto out = tiles[i].initSamples(static_cast<capnp::uint>(samples.size()));
    for (capnp::uint j = 0; j < out.size(); ++j) {
      out[j].setStartCycle(samples[j].start_cycle);
      out[j].setEndCycle(samples[j].end_cycle);
      write_profile_step(out[j].initStep(), samples[j].step);
    }
  }
  ASSERT_GE(message.sizes.size(), 3u);
  EXPECT_EQ(message.sizes, doubling(message.sizes.size()));
  std::vector<std::uint8_t> expected;
  ASSERT_TRUE(write_message(message, expected));
  EXPECT_EQ(written, expected);
}

// Debug builds poison every fresh segment but the first, so that any object the writer forgets to
// clear changes the bytes of every message in every debug and sanitizer test run.
TEST(PackageArena, DebugBuildsPoisonFreshSegments) {
#ifdef NDEBUG
  GTEST_SKIP() << "fresh segments are poisoned in debug builds only";
#else
  PackageArena arena;
  const auto first = arena.allocateSegment(1).asBytes();
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](kj::byte b) { return b == 0; }));
  for (const capnp::uint request : {1u, 5000u}) {
    const auto later = arena.allocateSegment(request).asBytes();
    EXPECT_TRUE(std::all_of(later.begin(), later.end(),
                            [](kj::byte b) { return b == PackageArena::DEBUG_POISON; }));
  }
#endif
}

}  // namespace
}  // namespace dova::package
