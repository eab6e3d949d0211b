// Application::read on well-formed packages: round trips, both kinds of source, alignment,
// segmentation, absent fields, events and validation.

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "application.capnp.h"
#include "dova/package.hpp"
#include "encoding_fixtures.hpp"
#include "package_editing.hpp"
#include "random_application.hpp"
#include "reference.hpp"

namespace dova::package {
namespace {

using fixtures::written;

namespace app = application_capnp;
using fixtures::EditablePackage;
using fixtures::EventRecorder;

// Returns the segment count from the framing header, whose first 32-bit word holds that count
// minus one: a single-segment message stores 0, so this returns 1. The vector must hold at least
// four bytes.
std::uint32_t segment_count(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t value;
  // memcpy instead of casting the pointer, so the read needs no alignment and breaks no aliasing
  // rule.
  std::memcpy(&value, bytes.data(), sizeof value);
  return value + 1;
}

// Both overloads of Application::read must rebuild the very record that was written: the span
// overload on the bytes themselves, and the stream overload on an istringstream holding a copy of
// them.
TEST(PackageReader, FullApplicationRoundTrips) {
  const Application application = fixtures::full_application();
  const auto bytes = written(application);
  const auto from_span = Application::read(bytes);
  ASSERT_TRUE(from_span.has_value()) << from_span.error();
  EXPECT_EQ(*from_span, application);

  // The stream overload takes a std::istream, so the same bytes are copied into a string-backed
  // stream.
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  const auto from_stream = Application::read(stream);
  ASSERT_TRUE(from_stream.has_value()) << from_stream.error();
  EXPECT_EQ(*from_stream, application);
}

TEST(PackageReader, RandomApplicationsRoundTrip) {
  // A fixed seed makes the 300 cases the same on every run, so a failing case number can be
  // replayed.
  fixtures::RandomApplication generator(0x5EED'D0BA'2021ull);
  for (int i = 0; i < 300; ++i) {
    const Application application = generator.next();
    // Each generated record is validated first, so that a failed read points at the reader and not
    // at the generator; the message prints the whole record.
    const auto valid = application.validate();
    ASSERT_TRUE(valid.has_value())
        << "case " << i << ": generator made an invalid application: " << valid.error() << "\n"
        << application;
    // The written bytes are kept so the record that was read can be written again and compared
    // byte for byte below.
    const auto bytes = written(application);
    const auto read = Application::read(bytes);
    ASSERT_TRUE(read.has_value()) << "case " << i << ": " << read.error();
    ASSERT_EQ(*read, application) << "case " << i;
    // The writer is a function of the record alone.
    ASSERT_EQ(written(*read), bytes) << "case " << i;
  }
}

// The read record must hold its own copies and no views into the input buffer.
TEST(PackageReader, RecordOwnsItsContents) {
  const Application application = fixtures::full_application();
  auto bytes = written(application);
  const auto read = Application::read(bytes);
  // The buffer is overwritten with 0xCD, then emptied and its storage released, before anything
  // about the result is checked.
  std::fill(bytes.begin(), bytes.end(), 0xCD);
  bytes.clear();
  bytes.shrink_to_fit();
  // Checked only after the buffer is gone: a field still pointing into it would compare unequal or
  // read released memory.
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, application);
}

// The span overload stops where the first message's framing says it ends. One zero byte, 1000
// bytes of 0xFF or a whole second package after it must neither change the record nor cause an
// error.
TEST(PackageReader, SpanIgnoresTrailingBytes) {
  const Application application = fixtures::full_application();
  const auto package = written(application);
  const std::vector<std::vector<std::uint8_t>> tails = {
      {0},
      std::vector<std::uint8_t>(1000, 0xFF),
      // A second, different package after the first.
      written(reference::sample()),
  };
  for (const auto& tail : tails) {
    // Each tail is appended to a fresh copy of the same package, so the tails never pile up.
    auto bytes = package;
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const auto read = Application::read(bytes);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, application);
  }
}

// The stream overload must consume exactly one package per call and leave the stream at the start
// of the next. Both packages are written into one stringstream.
TEST(PackageReader, StreamReadsPackagesBackToBack) {
  const Application first = fixtures::full_application();
  const Application second = reference::extended_sample();
  const auto first_bytes = written(first);
  const auto second_bytes = written(second);
  std::stringstream stream;
  ASSERT_TRUE(first.write(stream).has_value());
  ASSERT_TRUE(second.write(stream).has_value());

  const auto one = Application::read(stream);
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(*one, first);
  // After the first read, tellg equals the first package's length, so no byte of the second
  // package was consumed early.
  EXPECT_EQ(static_cast<std::size_t>(stream.tellg()), first_bytes.size());

  const auto two = Application::read(stream);
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_EQ(*two, second);
  EXPECT_EQ(static_cast<std::size_t>(stream.tellg()), first_bytes.size() + second_bytes.size());

  // A third read on the drained stream fails in the message layer (kind Capnp), not with a header
  // or validation error.
  const auto none = Application::read(stream);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), PackageError::Kind::Capnp);
}

// The package is copied to offsets 1 to 7 within the buffer, and each shifted span must give the
// same record as the original bytes.
TEST(PackageReader, UnalignedSpanReadsTheSame) {
  const Application application = fixtures::full_application();
  const auto bytes = written(application);
  // The 16 spare bytes leave room for the largest shift of 7.
  std::vector<std::uint8_t> buffer(bytes.size() + 16);
  for (std::size_t shift = 1; shift < 8; ++shift) {
    std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(shift));
    const auto read = Application::read(std::span(buffer.data() + shift, bytes.size()));
    ASSERT_TRUE(read.has_value()) << "shift " << shift << ": " << read.error();
    EXPECT_EQ(*read, application) << "shift " << shift;
  }
}

TEST(PackageReader, MultiSegmentMessageReadsTheSame) {
  const Application application = fixtures::full_application();
  const auto bytes = written(application);
  // The writer's own output has a single segment, so only the re-copied packages below exercise
  // segmented reading.
  ASSERT_EQ(segment_count(bytes), 1u);
  // Copying the message into an arena of small fixed segments spreads it over many segments,
  // with far pointers between them.
  for (const unsigned first_segment_words : {8u, 16u, 64u, 256u}) {
    // first_segment_words sets how small the copy's segments are, which decides how many segments
    // the copy spreads over.
    EditablePackage copy(bytes, first_segment_words);
    const auto split = copy.bytes();
    // Unless the copy really spans several segments, this case would test nothing new.
    ASSERT_GT(segment_count(split), 1u) << first_segment_words;
    const auto from_span = Application::read(split);
    ASSERT_TRUE(from_span.has_value()) << first_segment_words << ": " << from_span.error();
    EXPECT_EQ(*from_span, application) << first_segment_words;

    std::istringstream stream(std::string(split.begin(), split.end()));
    const auto from_stream = Application::read(stream);
    ASSERT_TRUE(from_stream.has_value()) << first_segment_words << ": " << from_stream.error();
    EXPECT_EQ(*from_stream, application) << first_segment_words;
  }
}

TEST(PackageReader, AbsentFieldsReadAsDefaults) {
  // Everything but the header and the tiles is removed: null lists, a null text and no host
  // exchange read as empty lists, empty text and a host exchange of zeros.
  EditablePackage package(written(fixtures::full_application()));
  // Disowning a pointer field leaves it null in the message. The header fields and the tiles are
  // kept, so the package still passes the header check and validation.
  auto root = package.root();
  root.disownCompilerVersion();
  root.disownInputs();
  root.disownOutputs();
  root.disownWeights();
  root.disownHostExchange();
  root.disownEntryPoints();
  root.disownDeviceConfigWrites();
  root.disownProfileTiles();
  root.disownDebugSymbols();
  root.disownDebugRegions();
  // Confirms the pointer is really null, so the reader goes down its absent-field path.
  ASSERT_FALSE(root.hasHostExchange());

  Application expected;
  expected.compiler_version = "";
  expected.tiles = fixtures::full_application().tiles;
  const auto read = Application::read(package.bytes());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, expected);
  // Spells out that the absent host exchange becomes a default-constructed HostExchange, besides
  // the whole-record comparison above.
  EXPECT_EQ(read->host_exchange, HostExchange{});
}

// A host exchange with one page for the command word, whose `calls` pointer is replaced by a list
// of structs of the given size, filled by `fill`.
template <class Fill>
Result<Application> read_with_raw_calls(std::uint16_t data_words, std::uint16_t pointers,
                                        unsigned count, Fill&& fill) {
  Application application = reference::sample();
  // A single page is set before writing, so the host exchange exists in the written package and
  // has a page for the command word.
  application.host_exchange.pages = {HostPage{.index = 0, .size = 16}};
  EditablePackage package(written(application));
  // Pointer 2 of the host exchange struct is the calls list. It is re-initialised as a zero-filled
  // list of `count` raw structs, each data_words data words and `pointers` pointers wide, which
  // the reader then reads with its own schema layout.
  auto calls = capnp::AnyStruct::Builder(package.root().getHostExchange())
                   .getPointerSection()[2]
                   .initAsListOfAnyStruct(data_words, pointers, count);
  // fill writes raw bytes straight into the list before the read, so the reader sees exactly those
  // bytes.
  fill(calls);
  return Application::read(package.bytes());
}

// Writes value at a byte offset of a struct's data section, in host byte order. memcpy allows an
// offset that is not a multiple of four; offset plus four must stay within the section.
void store_u32(kj::ArrayPtr<kj::byte> data, std::size_t offset, std::uint32_t value) {
  std::memcpy(data.begin() + offset, &value, sizeof value);
}

// Only the first call is filled in: command 5 at byte 0 and phases 6 at byte 4, as the expected
// record shows. The second call stays all zero.
TEST(PackageReader, ShortHostCallReadsInvocationsAsOne) {
  // Host calls of one data word and one pointer, as a shorter writer would produce.
  const auto read = read_with_raw_calls(1, 1, 2, [](capnp::List<capnp::AnyStruct>::Builder calls) {
    store_u32(calls[0].getDataSection(), 0, 5);
    store_u32(calls[0].getDataSection(), 4, 6);
    calls[0].getPointerSection()[0].setAs<capnp::Text>("short");
  });
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->host_exchange.calls.size(), 2u);
  HostCall first;
  first.name = "short";
  first.command = 5;
  first.phases = 6;
  EXPECT_EQ(read->host_exchange.calls[0], first);
  // The untouched zero call reads back as a default HostCall.
  EXPECT_EQ(read->host_exchange.calls[1], HostCall{});
  // A struct too short to hold the invocations word reads it as stored zero. Because the field is
  // stored XOR 1, that comes out as one invocation.
  EXPECT_EQ(read->host_exchange.calls[1].invocations, 1u);
}

TEST(PackageReader, LongerHostCallKeepsItsKnownFields) {
  // A newer writer's larger struct: the fields this schema knows are where they always were.
  const auto read = read_with_raw_calls(3, 6, 1, [](capnp::List<capnp::AnyStruct>::Builder calls) {
    // 4 XOR 1 = 5, the invocations value checked at the end.
    store_u32(calls[0].getDataSection(), 8, 4);  // invocations stored XOR 1
    // A word past the ones this reader asserts on, set to all ones; it must not disturb the known
    // fields.
    store_u32(calls[0].getDataSection(), 16, 0xFFFFFFFF);
    calls[0].getPointerSection()[0].setAs<capnp::Text>("long");
    // Pointer 5 lies beyond the known pointers; its text must simply be ignored.
    calls[0].getPointerSection()[5].setAs<capnp::Text>("unknown to this reader");
  });
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->host_exchange.calls.size(), 1u);
  EXPECT_EQ(read->host_exchange.calls[0].name, "long");
  EXPECT_EQ(read->host_exchange.calls[0].invocations, 5u);
}

// A stored 1 gives 1 XOR 1 = 0 invocations, which validation refuses. The reader's error must
// equal the one validate gives for the same record.
TEST(PackageReader, StoredInvocationsOfOneReadAsZeroAndFailValidation) {
  const auto read = read_with_raw_calls(2, 5, 1, [](capnp::List<capnp::AnyStruct>::Builder calls) {
    store_u32(calls[0].getDataSection(), 8, 1);
    calls[0].getPointerSection()[0].setAs<capnp::Text>("never");
  });
  // The expected record mirrors the package: the same page, and a call named "never" whose other
  // fields are zero, as in the zero-filled struct.
  Application expected = reference::sample();
  expected.host_exchange.pages = {HostPage{.index = 0, .size = 16}};
  HostCall call;
  call.name = "never";
  call.invocations = 0;
  expected.host_exchange.calls = {call};
  const auto validation = expected.validate();
  ASSERT_FALSE(validation.has_value());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), validation.error());
}

// While the recorder is alive it captures events. A successful read emits exactly two: a start
// event, then a completion event carrying the tile count and the compiler version byte for byte.
TEST(PackageReader, EventsOnSuccess) {
  const auto bytes = written(fixtures::full_application());
  EventRecorder recorder;
  ASSERT_TRUE(Application::read(bytes).has_value());
  EXPECT_EQ(recorder.events(),
            (std::vector<std::string>{
                "INFO dova_package: reading application package",
                "INFO dova_package: application package read {tiles=3, compiler=\"dovac 3.1.4 "
                "(\xC3\x9F)\"}"}));
}

TEST(PackageReader, ValidationErrorIsReturnedUnchanged) {
  // The package decodes into records that break a rule; the reader reports exactly what
  // validation of those records reports, and does not announce a package read.
  struct Case {
    const char* label;
    std::uint32_t tile_count;
    std::uint32_t tile_id;
  };
  // "no tiles" replaces the list with an empty one. "duplicate tiles" gives two tiles that both
  // have physical tile 3.
  const Case cases[] = {{"no tiles", 0, 0}, {"duplicate tiles", 2, 3}};
  for (const Case& c : cases) {
    EditablePackage package(written(reference::sample()));
    // initTiles replaces the package's tile list with c.tile_count default tiles. The loop sets
    // the same physical tile on each one and mirrors it in the expected record.
    auto tiles = package.root().initTiles(c.tile_count);
    Application expected = reference::sample();
    expected.tiles.clear();
    for (auto tile : tiles) {
      tile.setPhysicalTile(c.tile_id);
      TileImage record;
      record.physical_tile = c.tile_id;
      expected.tiles.push_back(record);
    }
    const auto validation = expected.validate();
    // Guard: if the record broke no rule, the read would succeed and this case would say nothing
    // about how errors are passed on.
    ASSERT_FALSE(validation.has_value()) << c.label;

    EventRecorder recorder;
    const auto read = Application::read(package.bytes());
    ASSERT_FALSE(read.has_value()) << c.label;
    EXPECT_EQ(read.error(), validation.error()) << c.label;
    // Only the start event appears: a package that fails validation never reaches the completion
    // event.
    EXPECT_EQ(recorder.events(),
              std::vector<std::string>{"INFO dova_package: reading application package"})
        << c.label;
  }
}

TEST(PackageReader, TextsWithEmbeddedNulRoundTrip) {
  // NUL is valid UTF-8: a text holding one is kept whole, not cut at the NUL.
  Application application = reference::sample();
  // The length is given explicitly, so the strings keep their NUL bytes instead of ending at the
  // first one.
  application.compiler_version = std::string("a\0b", 3);
  application.entry_points = {
      EntryPoint{.name = std::string("\0", 1), .command = 0, .external_syncs = 0}};
  const auto read = Application::read(written(application));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, application);
}

TEST(PackageReader, StreamSetToThrowStillYieldsValues) {
  const Application application = fixtures::full_application();
  const auto bytes = written(application);
  {
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    // With exceptions enabled for fail, bad and eof, a complete package must still read without
    // any exception escaping.
    stream.exceptions(std::ios::failbit | std::ios::badbit | std::ios::eofbit);
    const auto read = Application::read(stream);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, application);
  }
  // Cut short, it fails as a stream that does not throw does: the same message, which says how
  // far the bytes went, not the stream's own exception.
  for (const std::size_t kept :
       {std::size_t{0}, std::size_t{3}, std::size_t{12}, bytes.size() - 8}) {
    SCOPED_TRACE(kept);
    const std::string cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
    std::istringstream quiet(cut);
    // The same cut input, read from a stream with the default exception mask, gives the reference
    // error.
    const auto expected = Application::read(quiet);
    ASSERT_FALSE(expected.has_value());
    std::istringstream stream(cut);
    stream.exceptions(std::ios::failbit | std::ios::badbit | std::ios::eofbit);
    const auto read = Application::read(stream);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), expected.error());
    // The error text must contain "prematurely", meaning the input ended early, rather than the
    // text of a stream exception.
    EXPECT_NE(read.error().to_string().find("prematurely"), std::string::npos) << read.error();
  }
}

}  // namespace
}  // namespace dova::package
