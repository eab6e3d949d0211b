// ProfileReport::write and ProfileReport::read: exact inverses, versions, absent steps,
// undefined enumeration values, sources and sinks.

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <sstream>

#include "allocation_order.hpp"
#include "dova/package.hpp"
#include "encoding_fixtures.hpp"
#include "package_editing.hpp"
#include "profile.capnp.h"
#include "profile_common.capnp.h"
#include "reference.hpp"
#include "resident_memory.hpp"

namespace dova::package {
namespace {

using fixtures::written;

namespace prof = profile_capnp;
namespace common = profile_common_capnp;
using fixtures::EditableReport;

// Builds a sample from its two cycle readings. The step defaults to a value-initialised
// ProfileStep, which is also what a sample stored without a step reads back as.
CycleSample sample(std::uint32_t start, std::uint32_t end, ProfileStep step = {}) {
  return CycleSample{.step = std::move(step), .start_cycle = start, .end_cycle = end};
}

// A step that uses every field, with texts beyond ASCII.
ProfileStep rich_step() {
  // Each field takes an edge value: an all-ones local index and exchange cycle count, an epoch
  // with only its top bit set, an empty metadata pair, and activities whose end comes before or
  // equals their start. A round trip has to carry all of these through without any change.
  return ProfileStep{
      .local_index = 0xFFFFFFFF,
      .phase = 3,
      .epoch = 0x80000000,
      .operation = "conv \xE2\x86\x92 relu",
      .kind = ProfileStepKind::Synchronization,
      .kernel = "k\xF0\x9D\x84\x9E",
      .metadata = {ProfileMetadata{.name = "a", .value = "1"},
                   ProfileMetadata{.name = "", .value = ""},
                   ProfileMetadata{.name = "\xC3\xA9", .value = "x y"}},
      .exchange_activities =
          {ProfileExchangeActivity{
               .kind = ExchangeActivityKind::PartnerBusy, .start_cycle = 9, .end_cycle = 1},
           ProfileExchangeActivity{
               .kind = ExchangeActivityKind::Send, .start_cycle = 0, .end_cycle = 0},
           ProfileExchangeActivity{
               .kind = ExchangeActivityKind::Receive, .start_cycle = 0xFFFFFFFF, .end_cycle = 5}},
      .exchange_event_cycles = 0xFFFFFFFF,
  };
}

// The label is only printed in failure messages, so a failing loop iteration can be told apart.
struct ReportCase {
  const char* label;
  ProfileReport report;
};

// The cases cover a zero clock, a clock that needs more than 32 bits, the largest clock, duplicate
// tile numbers, and samples out of order or with end before start. Equality after reading shows
// that write and read keep them all verbatim, without sorting, merging or rejecting anything.
std::vector<ReportCase> report_cases() {
  return {
      {"reference report with wrapped readings", reference::profile_report()},
      {"empty report, clock 0", ProfileReport{.clock_hz = 0, .tiles = {}}},
      {"tile without samples, clock above 2^32",
       ProfileReport{.clock_hz = (std::uint64_t{1} << 32) + 5,
                     .tiles = {TileProfile{.physical_tile = 4, .samples = {}}}}},
      {"largest clock, duplicate tiles, samples out of order",
       ProfileReport{
           .clock_hz = std::numeric_limits<std::uint64_t>::max(),
           .tiles = {TileProfile{.physical_tile = 2, .samples = {sample(50, 60), sample(10, 5)}},
                     TileProfile{.physical_tile = 2, .samples = {sample(0, 0)}},
                     TileProfile{.physical_tile = 0xFFFFFFFF, .samples = {}}}}},
      {"every step field",
       ProfileReport{.clock_hz = 1,
                     .tiles = {TileProfile{.physical_tile = 0,
                                           .samples = {sample(1, 2, rich_step()), sample(3, 4)}}}}},
  };
}

// Each case is checked three ways: the span read inverts written, the stream write gives the same
// bytes and reads back equal, and a second write repeats the first byte for byte.
TEST(ReportFile, RoundTrips) {
  for (const ReportCase& c : report_cases()) {
    const auto bytes = written(c.report);
    const auto from_span = ProfileReport::read(bytes);
    ASSERT_TRUE(from_span.has_value()) << c.label << ": " << from_span.error();
    EXPECT_EQ(*from_span, c.report) << c.label;

    std::stringstream stream;
    ASSERT_TRUE(c.report.write(stream).has_value()) << c.label;
    // Writing to a stream and writing to a vector must produce identical framing, so a reader of
    // either form sees one format.
    EXPECT_EQ(fixtures::bytes_of(stream.str()), bytes) << c.label << ": stream and vector differ";
    const auto from_stream = ProfileReport::read(stream);
    ASSERT_TRUE(from_stream.has_value()) << c.label << ": " << from_stream.error();
    EXPECT_EQ(*from_stream, c.report) << c.label;

    EXPECT_EQ(written(c.report), bytes) << c.label << ": second write differs";
  }
}

// All four reference samples have end_cycle below start_cycle, as a wrapped counter would give.
// Reading keeps that order and does not correct it.
TEST(ReportFile, ReferenceReadingsStayWrapped) {
  const auto read = ProfileReport::read(written(reference::profile_report()));
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->tiles.size(), 1u);
  ASSERT_EQ(read->tiles[0].samples.size(), 4u);
  EXPECT_EQ(read->clock_hz, 1'500'000'000u);
  for (const CycleSample& s : read->tiles[0].samples) EXPECT_LT(s.end_cycle, s.start_cycle);
}

// FlatArrayMessageReader needs word-aligned storage, so the bytes are copied into a fresh word
// array first. The size is divided by 8 because capnp serialised messages are a whole number of
// words.
template <class Inspect>
void inspect_report(const std::vector<std::uint8_t>& bytes, Inspect&& inspect) {
  kj::Array<capnp::word> words = kj::heapArray<capnp::word>(bytes.size() / 8);
  std::memcpy(words.begin(), bytes.data(), bytes.size());
  capnp::FlatArrayMessageReader reader(words);
  inspect(reader.getRoot<prof::Profile>());
}

// An empty report still writes its version and a present, zero-length tile list, not a null
// pointer. A tile without samples likewise gets an empty samples list.
TEST(ReportFile, WritesVersionAndZeroLengthLists) {
  inspect_report(written(ProfileReport{}), [](prof::Profile::Reader root) {
    EXPECT_EQ(root.getSchemaVersion(), PROFILE_SCHEMA_VERSION);
    EXPECT_EQ(root.getClockHz(), 0u);
    EXPECT_TRUE(root.hasTiles());
    EXPECT_EQ(root.getTiles().size(), 0u);
  });
  const ProfileReport one{.clock_hz = 7,
                          .tiles = {TileProfile{.physical_tile = 1, .samples = {}},
                                    TileProfile{.physical_tile = 2, .samples = {sample(1, 2)}}}};
  inspect_report(written(one), [](prof::Profile::Reader root) {
    EXPECT_EQ(root.getSchemaVersion(), PROFILE_SCHEMA_VERSION);
    EXPECT_EQ(root.getClockHz(), 7u);
    ASSERT_EQ(root.getTiles().size(), 2u);
    EXPECT_TRUE(root.getTiles()[0].hasSamples());
    EXPECT_EQ(root.getTiles()[0].getSamples().size(), 0u);
    const auto written_sample = root.getTiles()[1].getSamples()[0];
    // Even the default step from sample(1, 2) is written as a struct with its metadata and
    // activity lists present.
    EXPECT_TRUE(written_sample.hasStep());
    EXPECT_TRUE(written_sample.getStep().hasMetadata());
    EXPECT_TRUE(written_sample.getStep().hasExchangeActivities());
  });
}

// The reference report with its root edited.
Result<ProfileReport> read_edited(const std::function<void(prof::Profile::Builder)>& edit) {
  // Each call starts from fresh bytes of the reference report, so edits never carry over between
  // calls.
  EditableReport report(written(reference::profile_report()));
  edit(report.root());
  return ProfileReport::read(report.bytes());
}

// Every version in 1 to 5 must decode to exactly the reference report. The version number alone
// does not change how the content is read.
TEST(ReportFile, AcceptsVersionsOneToFive) {
  for (std::uint32_t version = 1; version <= 5; ++version) {
    const auto read =
        read_edited([&](prof::Profile::Builder root) { root.setSchemaVersion(version); });
    ASSERT_TRUE(read.has_value()) << "version " << version << ": " << read.error();
    EXPECT_EQ(*read, reference::profile_report()) << "version " << version;
  }
}

// Below, just above and far above the accepted range, the error text names the rejected version.
TEST(ReportFile, RefusesOtherVersions) {
  for (const std::uint32_t version : {0u, 6u, 7u, 0xFFFFFFFFu}) {
    const auto read =
        read_edited([&](prof::Profile::Builder root) { root.setSchemaVersion(version); });
    ASSERT_FALSE(read.has_value()) << "version " << version;
    EXPECT_EQ(read.error(), PackageError::invalid("unsupported profile schema version " +
                                                  std::to_string(version)));
  }
}

// The content also has an undefined step kind, yet the error is the version one. This shows the
// version is checked before any sample is decoded.
TEST(ReportFile, VersionIsCheckedBeforeTheContent) {
  const auto read = read_edited([](prof::Profile::Builder root) {
    root.setSchemaVersion(0);
    root.getTiles()[0].getSamples()[0].getStep().setKind(static_cast<common::StepKind>(4));
  });
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), PackageError::invalid("unsupported profile schema version 0"));
}

TEST(ReportFile, MessageWithoutVersionIsRefused) {
  // A profile message that never set its version.
  capnp::MallocMessageBuilder message;
  // Only the clock is set. The expected error shows that an unset version reads as 0.
  message.initRoot<prof::Profile>().setClockHz(5);
  const auto read = ProfileReport::read(fixtures::message_bytes(message));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), PackageError::invalid("unsupported profile schema version 0"));
}

TEST(ReportFile, SampleWithoutStepReadsTheDefaultStep) {
  const auto read = read_edited([](prof::Profile::Builder root) {
    // disownStep clears the sample's step pointer. The second assertion confirms the message now
    // reports the step as absent.
    ASSERT_TRUE(root.getTiles()[0].getSamples()[1].disownStep() != nullptr);
    ASSERT_FALSE(root.getTiles()[0].getSamples()[1].hasStep());
  });
  ASSERT_TRUE(read.has_value()) << read.error();
  ProfileReport expected = reference::profile_report();
  expected.tiles[0].samples[1].step = ProfileStep{};
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(read->tiles[0].samples[1].step.kind, ProfileStepKind::Exchange);
  // The start cycle is reference sample 1's own wrapped value. Dropping the step leaves the rest
  // of the sample intact.
  EXPECT_EQ(read->tiles[0].samples[1].start_cycle, 0xFFFFFFF6u);
}

// A sample without its step is 16 bytes in the message and a whole record in memory, the most
// per message byte of any list element: a report of many was refused as claiming more records than
// its size allows, past about 7,000 samples.
TEST(ReportFile, ManySamplesWithoutStepsRead) {
  // 200,000 steps is far beyond the roughly 7,000 at which such a report used to be refused.
  constexpr unsigned COUNT = 200'000;
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<prof::Profile>();
  root.setSchemaVersion(PROFILE_SCHEMA_VERSION);
  auto samples = root.initTiles(1)[0].initSamples(COUNT);
  // Each start cycle is set to its index, so the last sample checks that the count and order
  // survived.
  for (unsigned i = 0; i < COUNT; ++i) samples[i].setStartCycle(i);
  const std::vector<std::uint8_t> bytes = fixtures::message_bytes(message);
  const Result<ProfileReport> read = ProfileReport::read(bytes);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->tiles.size(), 1u);
  ASSERT_EQ(read->tiles[0].samples.size(), COUNT);
  EXPECT_EQ(read->tiles[0].samples[COUNT - 1].start_cycle, COUNT - 1);
  EXPECT_EQ(read->tiles[0].samples[COUNT - 1].step, ProfileStep{});
}

// plant edits the step of sample 0 of a fresh reference copy. expected is the exact error the read
// must return.
struct FaultCase {
  const char* label;
  std::function<void(common::Step::Builder)> plant;
  PackageError expected;
};

TEST(ReportFile, StepFaultsFailTheRead) {
  // Two ASCII bytes followed by bytes that are not valid UTF-8. Each text field's case expects the
  // same PackageError::utf8(2, 1).
  const std::string bad = "ab\xE0\x80";
  // bad is captured by value, so the Text::Reader points at a string that outlives every plant
  // call. The explicit size stops the reader from relying on the terminator.
  const auto text = [bad] { return capnp::Text::Reader(bad.c_str(), bad.size()); };
  const FaultCase cases[] = {
      {"step kind 4", [](common::Step::Builder s) { s.setKind(static_cast<common::StepKind>(4)); },
       PackageError::schema_enum(4)},
      {"activity kind 3",
       [](common::Step::Builder s) {
         // Index 1 is the second of sample 0's two activities, so validation has to reach past the
         // first entry of the list.
         s.getExchangeActivities()[1].setKind(static_cast<common::ExchangeActivityKind>(3));
       },
       PackageError::schema_enum(3)},
      {"operation", [&](common::Step::Builder s) { s.setOperation(text()); },
       PackageError::utf8(2, 1)},
      {"kernel", [&](common::Step::Builder s) { s.setKernel(text()); }, PackageError::utf8(2, 1)},
      {"metadata name", [&](common::Step::Builder s) { s.getMetadata()[0].setName(text()); },
       PackageError::utf8(2, 1)},
      {"metadata value", [&](common::Step::Builder s) { s.getMetadata()[0].setValue(text()); },
       PackageError::utf8(2, 1)},
  };
  for (const FaultCase& c : cases) {
    // Sample 0 of the reference report is the exchange step, with two activities.
    const auto read = read_edited([&](prof::Profile::Builder root) {
      c.plant(root.getTiles()[0].getSamples()[0].getStep());
    });
    ASSERT_FALSE(read.has_value()) << c.label;
    EXPECT_EQ(read.error(), c.expected) << c.label;
  }
}

// Faults are planted in samples 3 and 1, in that order. The error carries sample 1's value 8, so
// samples are checked in list order and the first fault ends the read.
TEST(ReportFile, FirstSampleFaultWins) {
  const auto read = read_edited([](prof::Profile::Builder root) {
    auto samples = root.getTiles()[0].getSamples();
    samples[3].getStep().setKind(static_cast<common::StepKind>(9));
    samples[1].getStep().setKind(static_cast<common::StepKind>(8));
  });
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), PackageError::schema_enum(8));
}

// A complete second message and 13 bytes of 0xFF follow the first message. The span read decodes
// only the first message and ignores the rest.
TEST(ReportFile, TrailingBytesAreIgnored) {
  const ProfileReport report = reference::profile_report();
  auto bytes = written(report);
  const auto second = written(ProfileReport{.clock_hz = 3, .tiles = {}});
  bytes.insert(bytes.end(), second.begin(), second.end());
  bytes.insert(bytes.end(), 13, 0xFF);
  const auto read = ProfileReport::read(bytes);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, report);
}

// Two reports are written into one stream, one after the other. After each read the position must
// sit exactly at the end of that message, so a read consumes one message and no more.
TEST(ReportFile, StreamReadsReportsBackToBack) {
  const ProfileReport first = reference::profile_report();
  const ProfileReport second{.clock_hz = 3,
                             .tiles = {TileProfile{.physical_tile = 1, .samples = {}}}};
  std::stringstream stream;
  ASSERT_TRUE(first.write(stream).has_value());
  ASSERT_TRUE(second.write(stream).has_value());
  const auto first_size = written(first).size();

  const auto one = ProfileReport::read(stream);
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(*one, first);
  EXPECT_EQ(static_cast<std::size_t>(stream.tellg()), first_size);
  const auto two = ProfileReport::read(stream);
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_EQ(*two, second);
  EXPECT_EQ(static_cast<std::size_t>(stream.tellg()), first_size + written(second).size());
}

// Every prefix shorter than the whole message fails, including the empty one, and each failure is
// of kind Capnp. Both the span path and the stream path are checked.
TEST(ReportFile, TruncatedInputIsACapnpErrorAtEveryLength) {
  const auto bytes = written(reference::profile_report());
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const std::span<const std::uint8_t> prefix(bytes.data(), length);
    const auto from_span = ProfileReport::read(prefix);
    ASSERT_FALSE(from_span.has_value()) << length;
    EXPECT_EQ(from_span.error().kind(), PackageError::Kind::Capnp) << length;
    std::istringstream stream(std::string(prefix.begin(), prefix.end()));
    const auto from_stream = ProfileReport::read(stream);
    ASSERT_FALSE(from_stream.has_value()) << length;
    EXPECT_EQ(from_stream.error().kind(), PackageError::Kind::Capnp) << length;
  }
}

// A root pointer to a list of two integers, where a struct is expected, must come back as a Capnp
// error.
TEST(ReportFile, RootThatIsNotAStructIsACapnpError) {
  capnp::MallocMessageBuilder message;
  message.initRoot<capnp::AnyPointer>().initAs<capnp::List<std::uint32_t>>(2);
  const auto read = ProfileReport::read(fixtures::message_bytes(message));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), PackageError::Kind::Capnp);
}

// LimitedBuf accepts k bytes and then refuses. write must report a Capnp error, and the accepted
// bytes must be exactly the first k bytes of the full output.
TEST(ReportFile, FailingSinkIsACapnpErrorAtEveryByte) {
  const ProfileReport report = reference::profile_report();
  const auto whole = written(report);
  for (std::size_t k = 0; k < whole.size(); ++k) {
    fixtures::LimitedBuf buffer(k);
    std::ostream sink(&buffer);
    const auto result = report.write(sink);
    ASSERT_FALSE(result.has_value()) << "k = " << k;
    EXPECT_EQ(result.error().kind(), PackageError::Kind::Capnp) << "k = " << k;
    EXPECT_EQ(
        fixtures::bytes_of(buffer.accepted()),
        std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(k)))
        << "k = " << k;
  }
  // Failed writes leave the report unchanged, so writing it again gives the original bytes.
  EXPECT_EQ(written(report), whole);
}

// Neither a successful read nor a failing one, here the empty span, may emit any event to the
// recorder.
TEST(ReportFile, IsNotLogged) {
  fixtures::EventRecorder recorder;
  const auto bytes = written(reference::profile_report());
  ASSERT_TRUE(ProfileReport::read(bytes).has_value());
  EXPECT_FALSE(ProfileReport::read(std::span<const std::uint8_t>()).has_value());
  EXPECT_TRUE(recorder.events().empty());
}

// An extra tile with the rich step is added so that the steps carry metadata, texts and
// activities. The checks then cover every kind of nested object.
TEST(ReportFile, ObjectsAreAllocatedInTheFixedOrder) {
  ProfileReport report = reference::profile_report();
  report.tiles.push_back(TileProfile{.physical_tile = 3, .samples = {sample(1, 2, rich_step())}});
  const auto bytes = written(report);
  // The first framing word holds the segment count minus one, so 0 here means a single segment,
  // whose offsets can then be compared directly.
  ASSERT_EQ(bytes[0], 0u) << "expected a single-segment report";
  inspect_report(bytes, [](prof::Profile::Reader root) {
    fixtures::AllocationOrder order;
    // Objects are recorded in this sequence: the root, the tile list, each tile's samples list,
    // then each sample's step and what order.step records for it. expect_rising then requires
    // their offsets to increase in that same sequence.
    order.structure("root", root);
    order.structs("tiles", root.getTiles());
    for (capnp::uint t = 0; t < root.getTiles().size(); ++t) {
      const auto samples = root.getTiles()[t].getSamples();
      const std::string label = "tiles[" + std::to_string(t) + "]";
      order.structs(label + ".samples", samples);
      for (capnp::uint s = 0; s < samples.size(); ++s) {
        const std::string item = label + ".samples[" + std::to_string(s) + "].step";
        order.structure(item, samples[s].getStep());
        order.step(item, samples[s].getStep());
      }
    }
    order.expect_rising();
  });
}

// The fixture's write(name, bytes) puts the bytes in a file whose path MappedFile::open accepts.
class ReportFromFile : public testing::TempDirTest {};

// Reading from a mapped file gives what reading its bytes gives, records and errors alike.
TEST_F(ReportFromFile, ReadsAsTheBytesDo) {
  for (const ReportCase& c : report_cases()) {
    const auto file = MappedFile::open(write("report.dovaprof", written(c.report)));
    ASSERT_TRUE(file.has_value()) << c.label << ": " << file.error();
    const auto read = ProfileReport::read(*file);
    ASSERT_TRUE(read.has_value()) << c.label << ": " << read.error();
    EXPECT_EQ(*read, c.report) << c.label;
  }
  // The inputs are an unsupported version 9, a message one word short, 24 extra bytes after the
  // message, and an empty file.
  EditableReport edited(written(reference::profile_report()));
  edited.root().setSchemaVersion(9);
  auto truncated = written(reference::profile_report());
  truncated.resize(truncated.size() - 8);
  auto trailing = written(reference::profile_report());
  trailing.resize(trailing.size() + 24, 0xEE);
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> inputs = {
      {"unsupported version", edited.bytes()},
      {"cut short", truncated},
      {"bytes after the message", trailing},
      {"empty", {}}};
  for (const auto& [label, bytes] : inputs) {
    // Even the empty file must open. Only the reads themselves are allowed to differ in outcome.
    const auto file = MappedFile::open(write("input.dovaprof", bytes));
    ASSERT_TRUE(file.has_value()) << label;
    const auto from_file = ProfileReport::read(*file);
    const auto from_bytes = ProfileReport::read(bytes);
    // The file read and the byte read must agree: both succeed with equal reports, or both fail
    // with equal errors.
    ASSERT_EQ(from_file.has_value(), from_bytes.has_value()) << label;
    if (from_bytes) {
      EXPECT_EQ(*from_file, *from_bytes) << label;
    } else {
      EXPECT_EQ(from_file.error(), from_bytes.error()) << label;
    }
  }
}

// A report of several MiB: read from its mapping, whose pages are given back as the records are
// decoded, so that none is left held after the read.
TEST_F(ReportFromFile, LargeReportLeavesNoPageOfTheFileHeld) {
  // Six tiles of 4,000 rich-step samples make a file over 4 MiB. The operation text varies with i
  // modulo 37.
  ProfileReport report{.clock_hz = 1'000'000'000, .tiles = {}};
  for (std::uint32_t t = 0; t < 6; ++t) {
    TileProfile tile{.physical_tile = t, .samples = {}};
    for (std::uint32_t i = 0; i < 4000; ++i) {
      ProfileStep step = rich_step();
      step.local_index = i;
      step.operation = "layer_" + std::to_string(i % 37) + "/attention/matmul/partial";
      // The end cycle is start + t + 3, so each tile's samples differ from those of the other
      // tiles.
      tile.samples.push_back(sample(i * 10, i * 10 + t + 3, std::move(step)));
    }
    report.tiles.push_back(std::move(tile));
  }
  const auto bytes = written(report);
  ASSERT_GT(bytes.size(), std::size_t{4} << 20);
  const auto file = MappedFile::open(write("large.dovaprof", bytes));
  ASSERT_TRUE(file.has_value()) << file.error();
  // The file must really be mapped rather than copied in, or the check on resident pages would
  // prove nothing.
  ASSERT_TRUE(file->mapped());
  const auto read = ProfileReport::read(*file);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(*read == report);
  // After the read, no page of the mapping is resident, so every page was given back as its
  // records were decoded.
  EXPECT_EQ(testing::resident_bytes(file->bytes().data()), std::optional<std::uint64_t>(0));
  // The bytes are still the file's.
  EXPECT_TRUE(std::ranges::equal(file->bytes(), bytes));
}

}  // namespace
}  // namespace dova::package
