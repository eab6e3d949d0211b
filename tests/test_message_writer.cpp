// Framing a built message, with large byte strings copied from their sources straight into the
// output (DeferredBytes) instead of into the message first.

#include <gtest/gtest.h>
#include <kj/exception.h>

#include <capnp/message.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "bulk_copy.hpp"
#include "capnp_convert.hpp"
#include "dova/package.hpp"
#include "dova/package/constants.hpp"
#include "dova/package/wire.hpp"
#include "encoding_fixtures.hpp"
#include "message_writer.hpp"
#include "package_arena.hpp"
#include "uncleared_write.hpp"

namespace dova::package {
namespace {

using fixtures::pattern;

// Tiles whose segment data lies on both sides of the size from which it is deferred, in a message
// of several segments.
Application mixed_sizes() {
  const std::size_t sizes[] = {0,
                               5,
                               STREAMING_COPY_MIN_BYTES - 1,
                               STREAMING_COPY_MIN_BYTES,
                               STREAMING_COPY_MIN_BYTES + 3,
                               200'003};
  Application application;
  for (std::uint32_t t = 0; t < 6; ++t) {
    TileImage tile{.physical_tile = t};
    std::uint32_t address = TILE_MEMORY_BASE;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      const std::size_t size = sizes[(i + t) % std::size(sizes)];
      const auto memory = static_cast<std::uint32_t>((size + 64) / 8 * 8);
      tile.segments.push_back(Segment{.address = address,
                                      .memory_size = memory,
                                      .data = pattern(size, static_cast<std::uint8_t>(t * 16 + i)),
                                      .flags = 0});
      address += memory;
    }
    application.tiles.push_back(std::move(tile));
  }
  return application;
}

// The framed message of `application` built without deferring, in an arena that clears nothing
// but the first segment and fills the others with `fill`.
std::vector<std::uint8_t> framed(const Application& application, DeferredBytes* deferred,
                                 std::uint8_t fill) {
  PackageArena message(fill);
  write_application(cleared(message.initRoot<app::Application>()), application, deferred);
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(write_message(message, bytes, deferred != nullptr ? *deferred : DeferredBytes{}));
  return bytes;
}

TEST(MessageWriter, DeferredSegmentDataGivesTheSameBytes) {
  const Application application = mixed_sizes();
  ASSERT_TRUE(application.validate()) << application.validate().error();
  const std::vector<std::uint8_t> expected = framed(application, nullptr, 0x00);
  ASSERT_GT(load_le32(expected.data()), 0u) << "expected a message of several segments";

  // Deferred into a vector: the fresh segments' contents under the deferred strings never show.
  for (const std::uint8_t fill : {0x00, 0xEE}) {
    DeferredBytes deferred;
    EXPECT_EQ(framed(application, &deferred, fill), expected) << int{fill};
    // Every segment's data from the deferring size on, and none below it.
    std::size_t large = 0;
    for (const TileImage& tile : application.tiles) {
      for (const Segment& segment : tile.segments) {
        large += segment.data.size() >= STREAMING_COPY_MIN_BYTES ? 1 : 0;
      }
    }
    EXPECT_EQ(deferred.copies().size(), large);
  }

  // Deferred into a stream.
  PackageArena message(std::uint8_t{0xEE});
  DeferredBytes deferred;
  write_application(cleared(message.initRoot<app::Application>()), application, &deferred);
  std::ostringstream stream;
  ASSERT_TRUE(write_message(message, stream, deferred));
  const std::string streamed = stream.str();
  EXPECT_EQ(std::vector<std::uint8_t>(streamed.begin(), streamed.end()), expected);

  // The public writers, into a vector that already holds bytes, and into a stream.
  std::vector<std::uint8_t> appended = {1, 2, 3};
  ASSERT_TRUE(application.write(appended));
  ASSERT_EQ(appended.size(), expected.size() + 3);
  EXPECT_EQ(std::vector<std::uint8_t>(appended.begin(), appended.begin() + 3),
            (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::vector<std::uint8_t>(appended.begin() + 3, appended.end()), expected);
  std::ostringstream written;
  ASSERT_TRUE(application.write(written));
  EXPECT_EQ(written.str(), std::string(expected.begin(), expected.end()));
  auto back = Application::read(expected);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(*back == application);
}

TEST(MessageWriter, DeferredBytesOutsideTheirSegmentFailTheWrite) {
  const std::vector<std::uint8_t> source = pattern(64, 1);
  const auto message_with = [&](auto&& defer) {
    PackageArena message;
    auto root = cleared(message.initRoot<app::Application>());
    put_text(root.initCompilerVersion(text_size(3)), "abc");
    DeferredBytes deferred;
    defer(message, deferred);
    std::vector<std::uint8_t> sink;
    write_message(message, sink, deferred);
    return sink;
  };
  // A target in no segment of the message.
  std::uint8_t elsewhere[64] = {};
  EXPECT_THROW(message_with([&](capnp::MessageBuilder&, DeferredBytes& deferred) {
                 deferred.add(elsewhere, source);
               }),
               kj::Exception);
  // A target whose bytes run past the end of its segment.
  EXPECT_THROW(message_with([&](capnp::MessageBuilder& message, DeferredBytes& deferred) {
                 const auto segment = message.getSegmentsForOutput()[0];
                 const auto* end = reinterpret_cast<const capnp::byte*>(segment.end());
                 deferred.add(end - 8, source);
               }),
               kj::Exception);
  // Two byte strings over each other fail the write, and a sink that held bytes keeps just those.
  {
    PackageArena message;
    auto root = cleared(message.initRoot<app::Application>());
    put_text(root.initCompilerVersion(text_size(3)), "abc");
    const auto segment = message.getSegmentsForOutput()[0];
    ASSERT_GE(segment.size() * sizeof(capnp::word), 24u);
    const auto* begin = reinterpret_cast<const capnp::byte*>(segment.begin());
    DeferredBytes deferred;
    deferred.add(begin, std::span<const std::uint8_t>(source).first(16));
    deferred.add(begin + 8, std::span<const std::uint8_t>(source).first(8));
    std::vector<std::uint8_t> sink = {1, 2, 3};
    EXPECT_THROW(write_message(message, sink, deferred), kj::Exception);
    EXPECT_EQ(sink, (std::vector<std::uint8_t>{1, 2, 3}));
  }
  // Within the segment, the bytes take the place of those they cover.
  const auto framed = message_with([&](capnp::MessageBuilder& message, DeferredBytes& deferred) {
    const auto segment = message.getSegmentsForOutput()[0];
    deferred.add(reinterpret_cast<const capnp::byte*>(segment.end()) - 8,
                 std::span<const std::uint8_t>(source).first(8));
  });
  ASSERT_GE(framed.size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(framed.end() - 8, framed.end()),
            std::vector<std::uint8_t>(source.begin(), source.begin() + 8));
}

}  // namespace
}  // namespace dova::package
