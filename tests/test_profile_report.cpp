/*
 * Tests how an Application finds its cycle profile readings in a runtime output buffer and pairs
 * them with the steps of each tile's profile plan. The readings sit in the first output binding
 * named PROFILE_BINDING_NAME. That binding starts after the outputs before it, each of which takes
 * up as many bytes as its furthest slice end. For each plan, the last profile slice for its tile
 * must hold 4 × (steps + 1) bytes, and step i gets readings i and i + 1. profile_readings and
 * profile_readings_end expose that placement, and runtime_output_extent lets MappedFile::open read
 * a stream only as far as the last reading.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "dova/package.hpp"

namespace dova::package {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// Exact name of the output binding that holds the readings; other spellings do not match.
const std::string PROFILE(PROFILE_BINDING_NAME);

// Builds a Compute step; the tests compare whole steps, so any field they set must also appear in
// the expected report.
ProfileStep step(std::uint32_t index, std::string operation) {
  ProfileStep s;
  s.local_index = index;
  s.operation = std::move(operation);
  s.kind = ProfileStepKind::Compute;
  return s;
}

// Element type "u32" and an empty shape; only the name and the slices affect where readings are
// placed.
Binding binding(std::string name, std::vector<RegionSlice> slices) {
  return Binding{std::move(name), "u32", {}, std::move(slices)};
}

// The second field is the same constant in every slice; only tile, file_offset and size change the
// placement.
RegionSlice slice(std::uint32_t tile, std::uint64_t file_offset, std::uint64_t size) {
  return RegionSlice{tile, 0x4c000, file_offset, size};
}

// A buffer of `size` filler bytes with the readings stored little-endian from `offset`.
Bytes buffer_with(std::size_t size, std::size_t offset,
                  std::initializer_list<std::uint32_t> words) {
  // 0xee filler makes any byte read outside the intended readings show up as a mismatched value.
  Bytes buffer(size, 0xee);
  for (std::uint32_t word : words) {
    for (int shift = 0; shift < 32; shift += 8) buffer.at(offset++) = (word >> shift) & 0xff;
  }
  return buffer;
}

TEST(ProfileReport, PairsAdjacentReadingsWithSteps) {
  ProfileStep a = step(0, "matmul");
  a.kind = ProfileStepKind::Exchange;
  a.kernel = "mm_kernel";
  a.metadata = {{"rows", "64"}};
  a.exchange_activities = {{ExchangeActivityKind::PartnerBusy, 3, 9}};
  a.exchange_event_cycles = 12;
  const ProfileStep b = step(1, "relu");

  Application app;
  // Outputs after the profile binding, a second one with its name included, change nothing.
  app.outputs = {binding("activations", {slice(0, 0, 16)}), binding(PROFILE, {slice(3, 8, 12)}),
                 binding("after", {slice(0, 0, 64)}), binding(PROFILE, {slice(3, 0, 12)})};
  app.profile_tiles = {{3, {a, b}}};
  // The profile binding starts after the 16 bytes of "activations", so its slice at offset 8 reads
  // from byte 24: 3 readings for 2 steps.
  const Bytes output = buffer_with(36, 24, {100, 0x01020304, 0xa0b0c0d0});

  // The second argument is passed through unchanged as the report's first field.
  const auto report = app.profile_report(output, 1'000'000'000);
  ASSERT_TRUE(report.has_value()) << report.error();
  const ProfileReport expected{1'000'000'000,
                               {{3, {{a, 100, 0x01020304}, {b, 0x01020304, 0xa0b0c0d0}}}}};
  EXPECT_EQ(*report, expected);
}

TEST(ProfileReport, KeepsWrappedReadingsAsRead) {
  Application app;
  app.outputs = {binding(PROFILE, {slice(0, 0, 8)})};
  app.profile_tiles = {{0, {step(0, "x")}}};
  // The first reading sits near 2^32 and the second is 7, so the counter wrapped; both are stored
  // as read, with no difference taken.
  const auto report = app.profile_report(buffer_with(8, 0, {4294967285u, 7}), 0);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report, (ProfileReport{0, {{0, {{step(0, "x"), 4294967285u, 7}}}}}));
}

TEST(ProfileReport, NoPlansGiveNoTilesEvenWithoutOutput) {
  Application app;
  app.outputs = {binding(PROFILE, {slice(0, 0, 4)})};
  // With no plans nothing is placed, so an empty buffer passes and the report keeps only the
  // passed value.
  const auto report = app.profile_report({}, 250);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report, (ProfileReport{250, {}}));
}

TEST(ProfileReport, PlanWithoutStepsReadsOneReadingAndKeepsTheTile) {
  Application app;
  app.outputs = {binding(PROFILE, {slice(5, 0, 4)})};
  app.profile_tiles = {{5, {}}};
  // Zero steps still need one 4-byte reading, and the tile appears in the report with an empty
  // list.
  const auto report = app.profile_report(buffer_with(4, 0, {42}), 1);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report, (ProfileReport{1, {{5, {}}}}));
}

TEST(ProfileReport, LastSliceOfATileWins) {
  Application app;
  // The first slice has the wrong size: using it would fail.
  app.outputs = {binding(PROFILE, {slice(3, 0, 4), slice(3, 4, 8)})};
  app.profile_tiles = {{3, {step(0, "x")}}};
  // Readings start at byte 4, where the second slice begins: 10 pairs with 20.
  const auto report = app.profile_report(buffer_with(12, 4, {10, 20}), 1);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report, (ProfileReport{1, {{3, {{step(0, "x"), 10, 20}}}}}));
}

TEST(ProfileReport, BindingBaseIsZeroWhenNothingSizedPrecedesTheProfile) {
  const std::vector<std::vector<Binding>> layouts = {
      {binding(PROFILE, {slice(1, 4, 8)}), binding("after", {slice(0, 0, 32)})},
      {binding("empty", {}), binding(PROFILE, {slice(1, 4, 8)})},
  };
  // A binding with no slices adds 0 bytes, as does having no outputs before the profile, so slice
  // offset 4 stays byte 4.
  for (const auto& outputs : layouts) {
    SCOPED_TRACE(outputs.front().name);
    Application app;
    app.outputs = outputs;
    app.profile_tiles = {{1, {step(0, "x")}}};
    const auto report = app.profile_report(buffer_with(12, 4, {10, 20}), 1);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(*report, (ProfileReport{1, {{1, {{step(0, "x"), 10, 20}}}}}));
  }
}

TEST(ProfileReport, SliceMayEndExactlyAtTheBufferEnd) {
  Application app;
  app.outputs = {binding(PROFILE, {slice(1, 8, 8)})};
  app.profile_tiles = {{1, {step(0, "x")}}};
  const ProfileReport expected{1, {{1, {{step(0, "x"), 10, 20}}}}};

  Bytes output = buffer_with(16, 8, {10, 20});
  EXPECT_EQ(app.profile_report(output, 1), expected);
  // A byte past the last reading changes nothing.
  output.push_back(0xff);  // trailing bytes are never read
  EXPECT_EQ(app.profile_report(output, 1), expected);
  // One byte short of the slice end at 16 fails the bounds check.
  output.resize(15);
  EXPECT_EQ(app.profile_report(output, 1),
            tl::unexpected(PackageError::invalid("profile binding exceeds runtime output")));
}

TEST(ProfileReport, TwoPlansForOneTileShareItsReadings) {
  Application app;
  app.outputs = {binding(PROFILE, {slice(2, 0, 8)})};
  app.profile_tiles = {{2, {step(0, "x")}}, {2, {step(0, "y")}}};
  // Both plans for tile 2 take the same slice, and the report lists them in plan order.
  const auto report = app.profile_report(buffer_with(8, 0, {1, 2}), 1);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report,
            (ProfileReport{1, {{2, {{step(0, "x"), 1, 2}}}, {2, {{step(0, "y"), 1, 2}}}}}));
}

struct FailureCase {
  std::string name;
  std::vector<Binding> outputs;
  std::vector<TileProfilePlan> plans;
  std::string message;
};

// Each case breaks one rule; the expected message shows which check fires first when several
// could.
TEST(ProfileReport, FailsWithTheFirstBrokenRule) {
  // A slice ending at 2^64 - 1 saturates its binding's size, so one more byte overflows the sum.
  const Binding huge = binding("huge", {slice(0, U64_MAX - 1, 5)});
  const Binding one = binding("one", {slice(0, 0, 1)});
  const std::vector<FailureCase> cases = {
      {"sizes before the profile overflow",
       {huge, one, binding(PROFILE, {})},
       {},
       "output binding size overflow"},
      {"overflow found before the missing binding",
       {huge, one},
       {},
       "output binding size overflow"},
      {"names compared exactly",
       {binding("Profile.cycles", {slice(0, 0, 4)})},
       {},
       "application has no cycle profile binding"},
      {"slice only in another output",
       {binding("other", {slice(4, 0, 4)}), binding(PROFILE, {slice(3, 4, 4)})},
       {{4, {}}},
       "cycle profile has no slice for tile 4"},
      {"two steps in an 8-byte slice",
       {binding(PROFILE, {slice(2, 0, 8)})},
       {{2, {step(0, "x"), step(1, "y")}}},
       "cycle profile slice for tile 2 has size 8, expected 12"},
      {"no steps in an empty slice",
       {binding(PROFILE, {slice(2, 0, 0)})},
       {{2, {}}},
       "cycle profile slice for tile 2 has size 0, expected 4"},
      {"second plan for a tile with another step count",
       {binding(PROFILE, {slice(2, 0, 8)})},
       {{2, {step(0, "x")}}, {2, {}}},
       "cycle profile slice for tile 2 has size 8, expected 4"},
      {"later plan without a slice",
       {binding(PROFILE, {slice(1, 0, 4)})},
       {{1, {}}, {5, {}}},
       "cycle profile has no slice for tile 5"},
      {"base plus offset overflows",
       {binding("before", {slice(0, 0, 16)}), binding(PROFILE, {slice(1, U64_MAX - 3, 4)})},
       {{1, {}}},
       "profile output offset overflow"},
      {"start plus size overflows",
       {binding(PROFILE, {slice(1, U64_MAX - 3, 8)})},
       {{1, {step(0, "x")}}},
       "profile output range overflow"},
      {"slice beyond the buffer",
       {binding(PROFILE, {slice(1, 60, 8)})},
       {{1, {step(0, "x")}}},
       "profile binding exceeds runtime output"},
  };
  // 64 zero bytes: only "slice beyond the buffer" ends past them (60 + 8 = 68).
  const Bytes output(64, 0);
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Application app;
    // A profile binding among the inputs would give tile 4 a slice; it must be ignored.
    app.inputs = {binding(PROFILE, {slice(4, 0, 4)})};  // only outputs count
    app.outputs = c.outputs;
    app.profile_tiles = c.plans;
    EXPECT_EQ(app.profile_report(output, 1), tl::unexpected(PackageError::invalid(c.message)));
    // The placement alone reports the same error as the full report, given only the buffer's size.
    EXPECT_EQ(profile_readings(app, output.size()),
              tl::unexpected(PackageError::invalid(c.message)));
  }
}

TEST(ProfileReadings, PlaceEachPlansReadingsAfterTheOutputsBeforeTheProfile) {
  Application app;
  app.outputs = {binding("before", {slice(0, 0, 16), slice(1, 16, 8)}),
                 binding(PROFILE, {slice(7, 0, 4), slice(3, 12, 12), slice(7, 4, 8)}),
                 binding("after", {slice(0, 0, 64)})};
  // Plans in their own order, the later slice for tile 7 replacing the earlier one.
  app.profile_tiles = {{3, {step(0, "a"), step(1, "b")}}, {7, {step(0, "c")}}};
  // "before" takes 24 bytes (furthest end 16 + 8), so tile 3 starts at 24 + 12 with 2 + 1 readings
  // and tile 7 at 24 + 4 with 1 + 1; the later 8-byte slice for tile 7 replaces the 4-byte one.
  const std::vector<TileReadings> expected = {{3, 24 + 12, 3}, {7, 24 + 4, 2}};
  EXPECT_EQ(profile_readings(app, 48), expected);
  // The last reading may end exactly at the buffer's end, not one byte beyond.
  EXPECT_EQ(profile_readings(app, 47),
            tl::unexpected(PackageError::invalid("profile binding exceeds runtime output")));

  // The report reads nothing past the end of the latest reading (tile 3's, though tile 7's
  // plan comes last): a reader of a stream keeps that much and gets the same report.
  ASSERT_EQ(runtime_output_size(app), 112u);
  // Tile 3's readings end at 36 + 12 = 48, past tile 7's end at 28 + 8 = 36.
  EXPECT_EQ(profile_readings_end(app, 112), 48u);
  Bytes output(112);
  // Bytes that vary with their position, so a reading taken from the wrong place would change the
  // report.
  for (std::size_t i = 0; i < output.size(); ++i) output[i] = static_cast<std::uint8_t>(i * 13);
  const auto whole = app.profile_report(output, 1);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  // A buffer holding just the first 48 bytes gives the same report as the whole 112.
  EXPECT_EQ(app.profile_report(std::span(output).first(48), 1), whole);
  EXPECT_EQ(profile_readings_end(app, 47),
            tl::unexpected(PackageError::invalid("profile binding exceeds runtime output")));
  app.profile_tiles.clear();
  // With no plans, no bytes are needed.
  EXPECT_EQ(profile_readings_end(app, 112), 0u);
}

// A runtime output read from a stream: kept to the last reading and counted to the declared
// length; when the outputs after the profile's overflow, kept and counted to the last reading;
// readings past what a stream may hold refuse the stream, not a file.
TEST(ProfileReadings, AStreamIsReadAsFarAsTheReportNeeds) {
  Application app;
  app.outputs = {binding("before", {slice(0, 0, 24)}), binding(PROFILE, {slice(3, 0, 12)}),
                 binding("after", {slice(0, 0, 64)})};
  app.profile_tiles = {{3, {step(0, "a"), step(1, "b")}}};
  // The extent here is 100 declared bytes (24 + 12 + 64) with readings ending at 36; /dev/zero is
  // a stream, so only 36 bytes are read.
  const auto read = MappedFile::open("/dev/zero", runtime_output_extent(app));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->bytes().size(), 36u);
  EXPECT_EQ(read->length(), 100u);
  EXPECT_FALSE(read->whole());

  // This output's size makes the declared total overflow, so the length falls back to the
  // readings' end.
  app.outputs.push_back(binding("huge", {slice(0, 0, std::numeric_limits<std::uint64_t>::max())}));
  const auto overflowing = MappedFile::open("/dev/zero", runtime_output_extent(app));
  ASSERT_TRUE(overflowing.has_value()) << overflowing.error();
  EXPECT_EQ(overflowing->bytes().size(), 36u);
  EXPECT_EQ(overflowing->length(), 36u);
  EXPECT_TRUE(app.profile_report(overflowing->bytes(), 1).has_value());

  // Moves the readings 2^40 bytes further in: they then end at 24 + 2^40 + 12, past the 1 GiB that
  // a stream may hold.
  app.outputs[1].slices[0].file_offset = std::uint64_t{1} << 40;
  EXPECT_EQ(MappedFile::open("/dev/zero", runtime_output_extent(app)).error(),
            PackageError::invalid("the readings end at byte 1099511627812 of the runtime output, "
                                  "past the 1073741824 bytes of a stream held in memory: read it "
                                  "from a file"));
  // Readings that cannot be placed need nothing read, however long the declared buffer: the
  // report's own error follows, not the bound's.
  Application unplaced;
  // 2 GiB declared, more than a stream may hold, yet with no profile binding there are no readings
  // to reach.
  unplaced.outputs = {binding("large", {slice(0, 0, std::uint64_t{2} << 30)})};
  unplaced.profile_tiles = {{3, {step(0, "a")}}};
  const auto nothing = MappedFile::open("/dev/zero", runtime_output_extent(unplaced));
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_TRUE(nothing->bytes().empty());
  EXPECT_EQ(unplaced.profile_report(nothing->bytes(), 1).error(),
            PackageError::invalid("application has no cycle profile binding"));
  // A file is mapped whatever the extent.
  const auto file = std::filesystem::temp_directory_path() /
                    ("dova-runtime-output-" + std::to_string(::getpid()) + ".bin");
  // A 4-byte file, far shorter than the extent ends.
  std::ofstream(file, std::ios::binary) << "0123";
  const auto mapped = MappedFile::open(file.string(), runtime_output_extent(app));
  std::filesystem::remove(file);
  ASSERT_TRUE(mapped.has_value()) << mapped.error();
  // A file is mapped at its own size, with no extent applied and no error from the short length.
  EXPECT_EQ(mapped->bytes().size(), 4u);
}

}  // namespace
}  // namespace dova::package
