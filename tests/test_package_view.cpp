// The package view: the same outcome as Application::read for the same bytes, payloads left in
// place, tile images into caller buffers, and the file helper it is meant to be used with.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "checks.hpp"
#include "dova/package.hpp"
#include "encoding_fixtures.hpp"
#include "pipe_feed.hpp"
#include "reference.hpp"

namespace dova::package {
namespace {

using fixtures::full_application;
using fixtures::written;

bool inside(std::span<const std::uint8_t> bytes, const void* begin, std::size_t size) {
  const auto* first = static_cast<const std::uint8_t*>(begin);
  return first >= bytes.data() && first + size <= bytes.data() + bytes.size();
}

TEST(PackageView, TextsAndSegmentDataPointIntoTheInput) {
  const Application app = full_application();
  const std::vector<std::uint8_t> bytes = written(app);
  const auto view = PackageView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  const ApplicationView& v = view->application();
  EXPECT_EQ(v.compiler_version, app.compiler_version);
  EXPECT_TRUE(inside(bytes, v.compiler_version.data(), v.compiler_version.size()));
  ASSERT_EQ(v.tiles.size(), app.tiles.size());
  std::size_t segments = 0;
  for (std::size_t t = 0; t < app.tiles.size(); ++t) {
    ASSERT_EQ(v.tiles[t].segments.size(), app.tiles[t].segments.size());
    for (std::size_t s = 0; s < app.tiles[t].segments.size(); ++s) {
      const SegmentView& segment = v.tiles[t].segments[s];
      const std::vector<std::uint8_t>& data = app.tiles[t].segments[s].data;
      EXPECT_TRUE(std::ranges::equal(segment.data, data));
      if (!data.empty()) {
        EXPECT_TRUE(inside(bytes, segment.data.data(), segment.data.size()));
        ++segments;
      }
    }
  }
  EXPECT_GT(segments, 0u);
  ASSERT_FALSE(v.inputs.empty());
  EXPECT_EQ(v.inputs[0].name, app.inputs[0].name);
  EXPECT_TRUE(inside(bytes, v.inputs[0].name.data(), v.inputs[0].name.size()));
  // Everything else agrees field by field through the owned conversion.
  const auto owned = view->to_application();
  ASSERT_TRUE(owned.has_value()) << owned.error();
  EXPECT_EQ(*owned, app);
}

// The steps' metadata and activities: equal to the records' field by field, their texts in the
// input, and still there in a copy of the view once the original is gone. Enough steps that
// their lists fill several chunks of the view's storage; some lists are empty.
TEST(PackageView, StepListsMatchTheRecordsAndLiveWithTheView) {
  Application app = full_application();
  TileProfilePlan plan{app.tiles[0].physical_tile, {}};
  for (std::uint32_t i = 0; i < 3000; ++i) {
    ProfileStep step{.local_index = i, .operation = "op", .kernel = "k"};
    for (std::uint32_t m = 0; m < i % 4; ++m) {
      step.metadata.push_back({"key_" + std::to_string(m), std::to_string(i)});
    }
    for (std::uint32_t a = 0; a < i % 3; ++a) {
      step.exchange_activities.push_back({ExchangeActivityKind::Send, i + a, i + a + 1});
    }
    plan.steps.push_back(std::move(step));
  }
  app.profile_tiles = {std::move(plan)};
  const std::vector<std::uint8_t> bytes = written(app);
  std::optional<PackageView> kept;
  {
    const auto view = PackageView::open(bytes);
    ASSERT_TRUE(view.has_value()) << view.error();
    kept = *view;
  }
  const auto& steps = kept->application().profile_tiles.at(0).steps;
  const auto& expected = app.profile_tiles[0].steps;
  ASSERT_EQ(steps.size(), expected.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ASSERT_EQ(steps[i].metadata.size(), expected[i].metadata.size()) << "step " << i;
    for (std::size_t m = 0; m < steps[i].metadata.size(); ++m) {
      const ProfileMetadataView& item = steps[i].metadata[m];
      EXPECT_EQ(item.name, expected[i].metadata[m].name);
      EXPECT_EQ(item.value, expected[i].metadata[m].value);
      EXPECT_TRUE(inside(bytes, item.value.data(), item.value.size()));
    }
    EXPECT_TRUE(std::ranges::equal(steps[i].exchange_activities, expected[i].exchange_activities))
        << "step " << i;
  }
}

TEST(PackageView, UnalignedBytesAreCopiedOnceAndStillRead) {
  const Application app = full_application();
  const std::vector<std::uint8_t> bytes = written(app);
  std::vector<std::uint8_t> shifted(bytes.size() + 1);
  std::ranges::copy(bytes, shifted.begin() + 1);
  const std::span<const std::uint8_t> input(shifted.data() + 1, bytes.size());
  const auto view = PackageView::open(input);
  ASSERT_TRUE(view.has_value()) << view.error();
  const SegmentView& segment = view->application().tiles[0].segments[0];
  EXPECT_FALSE(inside(input, segment.data.data(), segment.data.size()));
  EXPECT_TRUE(std::ranges::equal(segment.data, app.tiles[0].segments[0].data));
  // The copy lives as long as any copy of the view.
  const PackageView copy = *view;
  EXPECT_EQ(copy.to_application().value(), app);
}

TEST(PackageView, TellsWhereTheMessageEnded) {
  std::vector<std::uint8_t> bytes = written(full_application());
  const std::size_t size = bytes.size();
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const auto view = PackageView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->message_bytes(), size);
  EXPECT_EQ(framed_message_size(bytes).value(), size);
  EXPECT_EQ(framed_message_size(std::span(bytes).first(3)).error().kind(),
            PackageError::Kind::Capnp);
}

// Opening refuses bad framing and foreign headers with the reader's errors; the rules are left
// to validate() (the validation table runs on views of invalid applications).
TEST(PackageView, OpeningRefusesWhatTheReaderRefusesBeforeValidation) {
  const std::vector<std::uint8_t> empty;
  EXPECT_EQ(PackageView::open(empty).error().kind(), PackageError::Kind::Capnp);
  std::vector<std::uint8_t> report;
  ASSERT_TRUE(reference::profile_report().write(report));
  const auto foreign = PackageView::open(report);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error(), Application::read(report).error());
}

// Every truncation and every single-byte change of the reference package: the view refuses
// exactly what the reader refuses, with the same error, and otherwise agrees on everything.
TEST(PackageView, AgreesWithTheReaderOnDamagedPackages) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(reference::extended_sample().write(bytes));
  for (std::size_t size = 0; size < bytes.size(); size += 3) {
    const std::span<const std::uint8_t> cut(bytes.data(), size);
    const auto failure = fuzz::check_view_agrees(cut, Application::read(cut));
    ASSERT_FALSE(failure.has_value()) << *failure << " at size " << size;
  }
  std::vector<std::uint8_t> damaged = bytes;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (const std::uint8_t value :
         {std::uint8_t(bytes[at] ^ 0x01), std::uint8_t(bytes[at] ^ 0x80), std::uint8_t{0xFF}}) {
      damaged[at] = value;
      const auto failure = fuzz::check_view_agrees(damaged, Application::read(damaged));
      ASSERT_FALSE(failure.has_value()) << *failure << " at byte " << at;
    }
    damaged[at] = bytes[at];
  }
}

TEST(PackageView, TileImagesIntoCallerBuffers) {
  const Application app = full_application();
  const std::vector<std::uint8_t> bytes = written(app);
  const auto view = PackageView::open(bytes);
  ASSERT_TRUE(view.has_value());
  for (const TileImage& tile : app.tiles) {
    const auto memory = app.tile_memory(tile.physical_tile);
    const auto extent = view->tile_extent(tile.physical_tile);
    ASSERT_EQ(memory.has_value(), extent.has_value()) << tile.physical_tile;
    if (!memory) {
      EXPECT_EQ(memory.error(), extent.error());
      continue;
    }
    EXPECT_EQ(memory->bytes, app.tile_image(tile.physical_tile).value());
    std::vector<std::uint8_t> image(extent->size, 0x5A);
    const auto filled = view->tile_image_into(tile.physical_tile, image);
    ASSERT_TRUE(filled.has_value()) << filled.error();
    EXPECT_EQ(filled->load_base, memory->load_base);
    EXPECT_EQ(image, memory->bytes);
  }
  std::vector<std::uint8_t> wrong(1);
  const auto refused = view->tile_image_into(app.tiles[0].physical_tile, wrong);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), PackageError::Kind::Invalid);
  EXPECT_EQ(view->tile_extent(999).error(), PackageError::invalid("unknown tile 999"));
}

// A tile of zero-sized segments has an empty image, which an empty span (data() null) takes: the
// fill once passed that null pointer to memset, which the sanitizers stop at.
TEST(PackageView, AnEmptyImageFillsAnEmptySpan) {
  Application app;
  app.tiles = {TileImage{.physical_tile = 0,
                         .segments = {Segment{.address = TILE_MEMORY_BASE, .memory_size = 0}}},
               TileImage{.physical_tile = 1,
                         .segments = {Segment{.address = TILE_MEMORY_BASE + 16, .memory_size = 0},
                                      Segment{.address = TILE_MEMORY_BASE + 16}}}};
  const std::vector<std::uint8_t> bytes = written(app);
  const auto view = PackageView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  for (std::uint32_t tile : {0u, 1u}) {
    const auto filled = view->tile_image_into(tile, std::span<std::uint8_t>{});
    ASSERT_TRUE(filled.has_value()) << filled.error();
    EXPECT_EQ(filled->size, 0u);
    EXPECT_EQ(app.tile_image(tile).value(), std::vector<std::uint8_t>{});
  }
}

// A buffer over the viewed bytes (the package's own memory, a caller reusing it) is refused
// before anything is written: filling it would overwrite the data being copied.
TEST(PackageView, ATileImageIntoThePackagesOwnBytesIsRefused) {
  const Application app = full_application();
  std::vector<std::uint8_t> bytes = written(app);
  const std::uint32_t tile = app.tiles[0].physical_tile;
  const std::size_t size = app.tile_image(tile).value().size();
  const std::size_t message = bytes.size();
  bytes.resize(message + size + 8);  // room after the message, which is not viewed
  const auto view = PackageView::open(std::span(bytes).first(message));
  ASSERT_TRUE(view.has_value()) << view.error();
  const std::vector<std::uint8_t> before = bytes;
  const std::size_t starts[] = {0, message - 1, message - std::min(size, message) / 2};
  for (std::size_t start : starts) {
    SCOPED_TRACE(start);
    const auto refused = view->tile_image_into(tile, std::span(bytes).subspan(start, size));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), PackageError::invalid(fmt::format(
                                   "image buffer for tile {} overlaps the package's bytes", tile)));
    EXPECT_EQ(bytes, before);
  }
  // Just past the message is the caller's to use.
  const auto filled = view->tile_image_into(tile, std::span(bytes).subspan(message, size));
  ASSERT_TRUE(filled.has_value()) << filled.error();
  EXPECT_TRUE(std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(message),
                         bytes.begin() + static_cast<std::ptrdiff_t>(message + size),
                         app.tile_image(tile).value().begin()));
}

TEST(TileMemory, LoadBaseIsTheLowestSegmentAddress) {
  Application app;
  app.tiles.push_back(TileImage{
      0, 0, 0, 0, {Segment{0x4c100, 4, {0xaa, 0xbb}, 0}, Segment{0x4c000, 2, {0x11, 0x22}, 0}}});
  const auto memory = app.tile_memory(0);
  ASSERT_TRUE(memory.has_value());
  EXPECT_EQ(memory->load_base, 0x4c000u);
  ASSERT_EQ(memory->bytes.size(), 0x104u);
  EXPECT_EQ(memory->bytes[0x100], 0xaa);
  EXPECT_EQ(app.tile_memory(7).error(), PackageError::invalid("unknown tile 7"));
}

class MappedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("dova_mapped_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// A mapping costs nothing until read: a regular file is mapped whole whatever the extent.
TEST_F(MappedFileTest, RegularFileIsMapped) {
  const std::vector<std::uint8_t> bytes = written(full_application());
  const auto path = dir_ / "app.dovapkg";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  for (const StreamExtent& extent : {StreamExtent::first(10), StreamExtent::framed_message()}) {
    const auto file = MappedFile::open(path.string(), extent);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_TRUE(file->mapped());
    EXPECT_TRUE(file->whole());
    EXPECT_TRUE(std::ranges::equal(file->bytes(), bytes));
  }
  const auto file = MappedFile::open(path.string());
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_TRUE(file->mapped());
  EXPECT_TRUE(std::ranges::equal(file->bytes(), bytes));
  const auto view = PackageView::open(file->bytes());
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(inside(file->bytes(), view->application().tiles[0].segments[0].data.data(), 1));
}

TEST_F(MappedFileTest, PipeIsReadWhole) {
  // More than the first read buffer, so the buffer has to grow.
  std::vector<std::uint8_t> bytes(300'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  const auto path = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] { reference::feed_pipe(path.string(), bytes); });
  const auto file = MappedFile::open(path.string());
  writer.join();
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_FALSE(file->mapped());
  EXPECT_TRUE(std::ranges::equal(file->bytes(), bytes));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(file->bytes().data()) % 8, 0u);
}

// A stream is read as far as its extent says and no further, then one byte more tells whether it
// went on. Every stream here fits in a pipe's buffer, so its writer never waits for the reader.
TEST_F(MappedFileTest, StreamIsReadAsFarAsItsExtentSays) {
  const std::vector<std::uint8_t> message = written(full_application());
  ASSERT_LT(message.size() + 100, 60'000u);
  auto join = [](std::vector<std::uint8_t> bytes, std::size_t keep, std::size_t extra) {
    bytes.resize(keep);
    for (std::size_t i = 0; i < extra; ++i) bytes.push_back(static_cast<std::uint8_t>(i + 1));
    return bytes;
  };
  // 1,000 segments: the table is refused from its first word, whatever follows.
  const std::vector<std::uint8_t> too_many_segments = {0xe7, 0x03, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    StreamExtent extent;
    std::size_t kept;    // bytes kept, from the stream's start
    std::size_t length;  // bytes read in all
    bool whole;
  };
  const std::size_t all = message.size();
  const Case cases[] = {
      {"first bytes of more", join(message, 100, 0), StreamExtent::first(10), 10, 10, false},
      {"first bytes, exactly all", join(message, 100, 0), StreamExtent::first(100), 100, 100, true},
      {"first bytes, fewer there", join(message, 100, 0), StreamExtent::first(200), 100, 100, true},
      {"no bytes of some", join(message, 100, 0), StreamExtent::first(0), 0, 0, false},
      {"some kept, some counted, more there", join(message, 100, 0), StreamExtent::first(10, 50),
       10, 50, false},
      {"some kept, the rest counted", join(message, 100, 0), StreamExtent::first(10, 100), 10, 100,
       true},
      {"some kept, fewer there than counted", join(message, 100, 0), StreamExtent::first(10, 200),
       10, 100, true},
      {"fewer there than kept", join(message, 5, 0), StreamExtent::first(10, 200), 5, 5, true},
      {"message and more", join(message, all, 20), StreamExtent::framed_message(), all, all, false},
      {"message alone", message, StreamExtent::framed_message(), all, all, true},
      {"message cut short", join(message, all / 2, 0), StreamExtent::framed_message(), all / 2,
       all / 2, true},
      {"table cut short", join(message, 6, 0), StreamExtent::framed_message(), 6, 6, true},
      {"table refused", too_many_segments, StreamExtent::framed_message(), 4, 4, false},
      {"everything", join(message, all, 20), StreamExtent::all(), all + 20, all + 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_ / "fifo";
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::thread writer([&] { reference::feed_pipe(path.string(), c.stream); });
    const auto file = MappedFile::open(path.string(), c.extent);
    writer.join();
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_FALSE(file->mapped());
    EXPECT_TRUE(std::ranges::equal(file->bytes(), std::span(c.stream).first(c.kept)));
    EXPECT_EQ(file->length(), c.length);
    EXPECT_EQ(file->whole(), c.whole);
  }
}

// Reading an endless device whole would take all memory; only what is needed is read.
TEST_F(MappedFileTest, EndlessDeviceIsReadOnlyAsFarAsNeeded) {
  const auto message = MappedFile::open("/dev/zero", StreamExtent::framed_message());
  ASSERT_TRUE(message.has_value()) << message.error();
  // One segment of no words: the table ends the message, and the reader refuses it.
  EXPECT_EQ(message->bytes().size(), 8u);
  EXPECT_FALSE(message->whole());
  EXPECT_EQ(PackageView::open(message->bytes()).error(),
            PackageError::capnp("message has an empty first segment"));

  const auto first = MappedFile::open("/dev/zero", StreamExtent::first(1'000'000));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->bytes().size(), 1'000'000u);
  EXPECT_TRUE(std::ranges::all_of(first->bytes(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_FALSE(first->whole());
}

TEST_F(MappedFileTest, EmptyMissingDirectoryAndNul) {
  const auto empty = dir_ / "empty";
  std::ofstream{empty};
  const auto opened = MappedFile::open(empty.string());
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->bytes().empty());

  const auto missing = MappedFile::open((dir_ / "missing").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), PackageError::Kind::Io);
  EXPECT_EQ(missing.error().io_code(), std::errc::no_such_file_or_directory);

  const auto directory = MappedFile::open(dir_.string());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().io_code(), std::errc::is_a_directory);

  // A name cut at a NUL would open the empty file above.
  const auto cut = MappedFile::open(empty.string() + std::string("\0x", 2));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().io_code(), std::errc::invalid_argument);
}

// A regular file that gives no size yet has bytes (the kernel's own files) is read for them.
TEST_F(MappedFileTest, ARegularFileWithoutASizeIsRead) {
  struct stat status {};
  ASSERT_EQ(::stat("/proc/self/status", &status), 0);
  ASSERT_TRUE(S_ISREG(status.st_mode));
  ASSERT_EQ(status.st_size, 0);
  const auto opened = MappedFile::open("/proc/self/status");
  ASSERT_TRUE(opened.has_value());
  const std::string_view text(reinterpret_cast<const char*>(opened->bytes().data()),
                              opened->bytes().size());
  EXPECT_EQ(text.rfind("Name:", 0), 0u) << text.substr(0, 40);
  // Read as a stream: as far as the extent says, since such a file may have no end.
  const auto first = MappedFile::open("/proc/self/status", StreamExtent::first(5));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->bytes().size(), 5u);
  EXPECT_FALSE(first->mapped());
  // A refused extent refuses it as it refuses a stream, but an empty file is no stream to hold.
  const auto refusal = PackageError::invalid("too much to hold");
  const auto refused = MappedFile::open("/proc/self/status", StreamExtent::refused(refusal));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), refusal);
  const auto empty = dir_ / "empty";
  std::ofstream{empty};
  const auto nothing = MappedFile::open(empty.string(), StreamExtent::refused(refusal));
  ASSERT_TRUE(nothing.has_value()) << nothing.error().to_string();
  EXPECT_TRUE(nothing->bytes().empty());
}

}  // namespace
}  // namespace dova::package
