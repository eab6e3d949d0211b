// Application::read on packages it must refuse: header mismatches, bad texts, undefined
// enumeration values, malformed pointers and framing, truncation; and which of two faults wins.

#include <capnp/any.h>
#include <capnp/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "application.capnp.h"
#include "dova/package.hpp"
#include "encoding_fixtures.hpp"
#include "package_editing.hpp"
#include "profile_common.capnp.h"

namespace dova::package {
namespace {

namespace app = application_capnp;
namespace common = profile_common_capnp;
using Root = app::Application::Builder;
using fixtures::EditablePackage;

// The base package that every fault case edits.
std::vector<std::uint8_t> full_package() { return fixtures::written(fixtures::full_application()); }

capnp::Text::Reader text(const std::string& value) {
  // The size is passed explicitly, so embedded NULs and bytes that are not valid UTF-8 are set
  // verbatim. c_str supplies the terminating NUL the reader needs, and value must outlive the
  // reader.
  return capnp::Text::Reader(value.c_str(), value.size());
}

// Pointer `index` of a struct, to be overwritten with something its schema does not allow.
template <class StructBuilder>
capnp::AnyPointer::Builder pointer(StructBuilder owner, unsigned index) {
  // Viewing the struct as AnyStruct reaches its raw pointer section by position, bypassing the
  // typed setters that would enforce the schema.
  return capnp::AnyStruct::Builder(std::move(owner)).getPointerSection()[index];
}

// A text pointer to bytes without the terminating NUL.
void set_unterminated(capnp::AnyPointer::Builder field, std::string_view bytes) {
  // Stored as Data, a byte list with no NUL terminator, in a slot the schema reads as Text, so the
  // message layer rejects it on reading.
  field.setAs<capnp::Data>(
      capnp::Data::Reader(reinterpret_cast<const kj::byte*>(bytes.data()), bytes.size()));
}

// The single error every header mismatch must produce, whichever header field is wrong.
const PackageError incompatible = PackageError::invalid("incompatible package header");

// What a read must fail with: exactly this error, or (for the message layer's own faults, whose
// wording belongs to that layer) any Capnp error.
struct Expected {
  // When set, the read must fail with an error equal to it; when empty, any error of kind Capnp is
  // accepted.
  std::optional<PackageError> exact;
  static Expected error(PackageError error) { return {std::move(error)}; }
  static Expected capnp() { return {std::nullopt}; }
};

void expect_failure(const Result<Application>& result, const Expected& expected,
                    const std::string& label) {
  // Fails at once on success, so error() is only ever taken from a failed result.
  ASSERT_FALSE(result.has_value()) << label << ": read succeeded";
  if (expected.exact) {
    EXPECT_EQ(result.error(), *expected.exact) << label;
  } else {
    EXPECT_EQ(result.error().kind(), PackageError::Kind::Capnp) << label << ": " << result.error();
  }
}

struct EditCase {
  std::string label;
  std::function<void(Root)> edit;
  Expected expected;
};

// Each case starts from a fresh copy of the same base bytes, so edits never add up. Both the span
// and the stream overload must fail in the same way.
void run_edit_cases(const std::vector<EditCase>& cases) {
  const auto base = full_package();
  for (const EditCase& c : cases) {
    EditablePackage package(base);
    c.edit(package.root());
    const auto bytes = package.bytes();
    expect_failure(Application::read(bytes), c.expected, c.label);
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    expect_failure(Application::read(stream), c.expected, c.label + " (stream)");
  }
}

std::function<void(Root)> set_target(std::string value) {
  // The lambda keeps its own copy of value, because the reader that text() builds points into that
  // string.
  return [value](Root root) { root.setTarget(text(value)); };
}

// Every mismatch in schema version, target, tile memory base or tile memory size gives the same
// `incompatible` error. The later cases fix the order: version first, then target decoding, then
// the other header fields, and all of them before validation.
TEST(PackageReaderFaults, HeaderIsCheckedFieldByFieldInOrder) {
  const auto ok = Expected::error(incompatible);
  run_edit_cases({
      {"schema version 4", [](Root r) { r.setSchemaVersion(4); }, ok},
      {"schema version 6", [](Root r) { r.setSchemaVersion(6); }, ok},
      {"schema version 0", [](Root r) { r.setSchemaVersion(0); }, ok},
      {"schema version max", [](Root r) { r.setSchemaVersion(0xFFFFFFFF); }, ok},
      {"target in upper case", set_target("DOVA21"), ok},
      {"target capitalised", set_target("Dova21"), ok},
      {"target with trailing blank", set_target("dova21 "), ok},
      {"target with leading blank", set_target(" dova21"), ok},
      {"target missing its last character", set_target("dova2"), ok},
      {"target with a character more", set_target("dova211"), ok},
      {"target empty", set_target(""), ok},
      {"target with embedded NUL", set_target(std::string("dova21\0", 7)), ok},
      {"target absent", [](Root r) { r.disownTarget(); }, ok},
      {"tile memory base + 1", [](Root r) { r.setTileMemoryBase(TILE_MEMORY_BASE + 1); }, ok},
      {"tile memory base - 1", [](Root r) { r.setTileMemoryBase(TILE_MEMORY_BASE - 1); }, ok},
      {"tile memory size + 1", [](Root r) { r.setTileMemorySize(TILE_MEMORY_SIZE + 1); }, ok},
      {"tile memory size - 1", [](Root r) { r.setTileMemorySize(TILE_MEMORY_SIZE - 1); }, ok},
      {"window from 0", [](Root r) { r.setTileMemoryBase(0); }, ok},
      // A target that is not UTF-8 is a text fault while the version matches ...
      {"target not UTF-8", set_target("dova\xFF"), Expected::error(PackageError::utf8(4, 1))},
      {"target ends inside a sequence", set_target("dova2\xC3"),
       Expected::error(PackageError::utf8(5, std::nullopt))},
      {"target without NUL", [](Root r) { set_unterminated(pointer(r, 1), "dova21"); },
       Expected::capnp()},
      {"target not UTF-8 and base wrong",
       [](Root r) {
         // With the version right, the target's UTF-8 fault is reported over the wrong base, so
         // the target is decoded before the base is compared.
         r.setTarget(text("dova\xFF"));
         r.setTileMemoryBase(0);
       },
       Expected::error(PackageError::utf8(4, 1))},
      // ... but a package of another version is refused before its target is looked at.
      {"target not UTF-8, version 6",
       [](Root r) {
         // The version mismatch wins even over a target the message layer would reject.
         r.setSchemaVersion(6);
         r.setTarget(text("dova\xFF"));
       },
       ok},
      {"target without NUL, version 6",
       [](Root r) {
         r.setSchemaVersion(6);
         set_unterminated(pointer(r, 1), "dova21");
       },
       ok},
      // The header comes before everything else.
      {"compiler version not UTF-8, version 6",
       [](Root r) {
         r.setSchemaVersion(6);
         r.setCompilerVersion(text("\xFF"));
       },
       ok},
      {"no tiles, size wrong",
       [](Root r) {
         // An empty tile list would fail validation, but the wrong size is reported instead.
         r.initTiles(0);
         r.setTileMemorySize(0);
       },
       ok},
  });
}

TEST(PackageReaderFaults, MalformedPointersAreCapnpErrors) {
  const auto capnp = Expected::capnp();
  // Each edit puts a pointer of the wrong kind, or an unterminated text, where the schema expects
  // another. The message layer rejects these while reading, so any Capnp error is accepted. Root
  // pointers 2 and 6 are the tiles and the host exchange.
  run_edit_cases({
      {"tiles is a struct", [](Root r) { pointer(r, 2).initAsAnyStruct(1, 0); }, capnp},
      {"host exchange is a list",
       [](Root r) { pointer(r, 6).initAs<capnp::List<std::uint32_t>>(2); }, capnp},
      {"segment data is a struct list",
       [](Root r) { pointer(r.getTiles()[0].getSegments()[0], 0).initAsListOfAnyStruct(1, 0, 2); },
       capnp},
      {"binding name is a number list",
       [](Root r) { pointer(r.getInputs()[0], 0).initAs<capnp::List<std::uint32_t>>(2); }, capnp},
      {"binding shape is a text",
       [](Root r) { pointer(r.getInputs()[0], 2).setAs<capnp::Text>("ab"); }, capnp},
      {"host call inputs is a bit list",
       [](Root r) { pointer(r.getHostExchange().getCalls()[0], 1).initAs<capnp::List<bool>>(3); },
       capnp},
      {"compiler version without NUL", [](Root r) { set_unterminated(pointer(r, 0), "dovac"); },
       capnp},
      {"metadata value without NUL",
       [](Root r) {
         set_unterminated(pointer(r.getProfileTiles()[0].getSteps()[1].getMetadata()[0], 1), "v");
       },
       capnp},
  });
}

TEST(PackageReaderFaults, RootThatIsNotAStructIsACapnpError) {
  capnp::MallocMessageBuilder message;
  // The root is a list of four numbers instead of a struct, so reading it as Application fails in
  // the message layer.
  message.initRoot<capnp::AnyPointer>().initAs<capnp::List<std::uint32_t>>(4);
  expect_failure(Application::read(fixtures::message_bytes(message)), Expected::capnp(),
                 "root list");
}

// One place where a fault can sit, in the order in which the reader meets them. A planted fault
// carries a marker so that the error tells which one was reported: a bad text has a valid prefix
// of `marker` bytes, an undefined enumeration value is 100 + marker.
enum class FaultKind { Text, Enum, Pointer };

// kind decides which error is expected. plant writes either bad_text or bad_value at the site,
// depending on its kind.
struct FaultSite {
  const char* label;
  FaultKind kind;
  std::function<void(Root, const std::string& bad_text, std::uint16_t bad_value)> plant;
};

common::Step::Builder step(Root root, unsigned plan, unsigned index) {
  return root.getProfileTiles()[plan].getSteps()[index];
}

// The sites are listed in the order the reader meets them, and FirstFaultInReadingOrderWins relies
// on it: for every pair, the error for the earlier site must be the one reported. A site inserted
// out of order breaks that test.
std::vector<FaultSite> fault_sites() {
  using K = FaultKind;
  using S = const std::string&;
  using V = std::uint16_t;
  return {
      {"compiler_version", K::Text, [](Root r, S t, V) { r.setCompilerVersion(text(t)); }},
      {"tiles[0].segments", K::Pointer,
       [](Root r, S, V) { pointer(r.getTiles()[0], 0).initAsAnyStruct(1, 0); }},
      {"inputs[0].name", K::Text, [](Root r, S t, V) { r.getInputs()[0].setName(text(t)); }},
      {"inputs[0].dtype", K::Text, [](Root r, S t, V) { r.getInputs()[0].setDtype(text(t)); }},
      {"inputs[1].name", K::Text, [](Root r, S t, V) { r.getInputs()[1].setName(text(t)); }},
      {"outputs[0].name", K::Text, [](Root r, S t, V) { r.getOutputs()[0].setName(text(t)); }},
      {"outputs[1].dtype", K::Text, [](Root r, S t, V) { r.getOutputs()[1].setDtype(text(t)); }},
      {"weights[0].name", K::Text, [](Root r, S t, V) { r.getWeights()[0].setName(text(t)); }},
      {"calls[0].name", K::Text,
       [](Root r, S t, V) { r.getHostExchange().getCalls()[0].setName(text(t)); }},
      {"calls[1].name", K::Text,
       [](Root r, S t, V) { r.getHostExchange().getCalls()[1].setName(text(t)); }},
      {"entry_points[0].name", K::Text,
       [](Root r, S t, V) { r.getEntryPoints()[0].setName(text(t)); }},
      {"entry_points[1].name", K::Text,
       [](Root r, S t, V) { r.getEntryPoints()[1].setName(text(t)); }},
      {"plan 0 step 0 operation", K::Text,
       [](Root r, S t, V) { step(r, 0, 0).setOperation(text(t)); }},
      {"plan 0 step 0 kind", K::Enum,
       [](Root r, S, V v) { step(r, 0, 0).setKind(static_cast<common::StepKind>(v)); }},
      {"plan 0 step 0 kernel", K::Text, [](Root r, S t, V) { step(r, 0, 0).setKernel(text(t)); }},
      {"plan 0 step 0 activity 2 kind", K::Enum,
       [](Root r, S, V v) {
         step(r, 0, 0).getExchangeActivities()[2].setKind(
             static_cast<common::ExchangeActivityKind>(v));
       }},
      {"plan 0 step 1 operation", K::Text,
       [](Root r, S t, V) { step(r, 0, 1).setOperation(text(t)); }},
      {"plan 0 step 1 kind", K::Enum,
       [](Root r, S, V v) { step(r, 0, 1).setKind(static_cast<common::StepKind>(v)); }},
      {"plan 0 step 1 kernel", K::Text, [](Root r, S t, V) { step(r, 0, 1).setKernel(text(t)); }},
      {"plan 0 step 1 metadata 0 name", K::Text,
       [](Root r, S t, V) { step(r, 0, 1).getMetadata()[0].setName(text(t)); }},
      {"plan 0 step 1 metadata 0 value", K::Text,
       [](Root r, S t, V) { step(r, 0, 1).getMetadata()[0].setValue(text(t)); }},
      {"plan 0 step 1 metadata 1 name", K::Text,
       [](Root r, S t, V) { step(r, 0, 1).getMetadata()[1].setName(text(t)); }},
      {"plan 0 step 1 activity 0 kind", K::Enum,
       [](Root r, S, V v) {
         step(r, 0, 1).getExchangeActivities()[0].setKind(
             static_cast<common::ExchangeActivityKind>(v));
       }},
      {"plan 1 step 0 kernel", K::Text, [](Root r, S t, V) { step(r, 1, 0).setKernel(text(t)); }},
      {"debug_symbols[0].name", K::Text,
       [](Root r, S t, V) { r.getDebugSymbols()[0].setName(text(t)); }},
      {"debug_symbols[1].name", K::Text,
       [](Root r, S t, V) { r.getDebugSymbols()[1].setName(text(t)); }},
      {"debug_regions[0].name", K::Text,
       [](Root r, S t, V) { r.getDebugRegions()[0].setName(text(t)); }},
      {"debug_regions[1].name", K::Text,
       [](Root r, S t, V) { r.getDebugRegions()[1].setName(text(t)); }},
  };
}

void plant(const FaultSite& site, Root root, std::uint16_t marker) {
  // For marker m, the text is m bytes of 'a' followed by 0xFF, and the enum value is 100 + m.
  // Marker 3, for example, gives "aaa\xFF", hence utf8(3, 1), or enum value 103.
  site.plant(root, std::string(marker, 'a') + "\xFF", static_cast<std::uint16_t>(100 + marker));
}

Expected expected_for(const FaultSite& site, std::uint16_t marker) {
  switch (site.kind) {
    case FaultKind::Text:
      return Expected::error(PackageError::utf8(marker, 1));
    case FaultKind::Enum:
      return Expected::error(PackageError::schema_enum(static_cast<std::uint16_t>(100 + marker)));
    // Pointer faults carry no marker, so only their kind can be checked.
    case FaultKind::Pointer:
      break;
  }
  return Expected::capnp();
}

TEST(PackageReaderFaults, EveryFaultSiteIsReported) {
  const auto base = full_package();
  const auto sites = fault_sites();
  // The site's index serves as its marker, so a reported error names which site it came from.
  for (std::uint16_t i = 0; i < sites.size(); ++i) {
    EditablePackage package(base);
    plant(sites[i], package.root(), i);
    expect_failure(Application::read(package.bytes()), expected_for(sites[i], i), sites[i].label);
  }
}

TEST(PackageReaderFaults, FirstFaultInReadingOrderWins) {
  const auto base = full_package();
  const auto sites = fault_sites();
  for (std::uint16_t i = 0; i < sites.size(); ++i) {
    // Every pair i < j is planted together, and the error must be site i's. Because the markers
    // differ, an error from site j would not compare equal. When site i is a Pointer site, any
    // Capnp error is accepted.
    for (std::uint16_t j = i + 1; j < sites.size(); ++j) {
      EditablePackage package(base);
      // Planted later one first: the order of planting must not matter.
      plant(sites[j], package.root(), j);
      plant(sites[i], package.root(), i);
      expect_failure(Application::read(package.bytes()), expected_for(sites[i], i),
                     std::string(sites[i].label) + " before " + sites[j].label);
    }
  }
}

TEST(PackageReaderFaults, NestedTextFaultCarriesItsExactPosition) {
  // A metadata value deep in a profile plan, with each way a sequence can go wrong.
  struct Case {
    const char* label;
    std::string value;
    PackageError expected;
  };
  // The first number counts the valid bytes before the fault; the second counts the bytes of the
  // bad sequence before the byte that breaks it. For example, "abc\xE2\x82(" has 3 valid bytes and
  // a 2-byte sequence cut short by '(', giving utf8(3, 2). A text that ends inside a sequence has
  // no such length.
  const Case cases[] = {
      {"ends inside a sequence", "ok\xE2\x82", PackageError::utf8(2, std::nullopt)},
      {"bad second byte", "\xC3\xA9\xE2(", PackageError::utf8(2, 1)},
      {"bad third byte", "abc\xE2\x82(", PackageError::utf8(3, 2)},
      {"bad fourth byte", "\xF0\x9D\x84(", PackageError::utf8(0, 3)},
      {"surrogate", "x\xED\xA0\x80", PackageError::utf8(1, 1)},
  };
  std::vector<EditCase> edits;
  for (const Case& c : cases) {
    edits.push_back(
        {c.label,
         [value = c.value](Root r) { step(r, 0, 1).getMetadata()[1].setValue(text(value)); },
         Expected::error(c.expected)});
  }
  run_edit_cases(edits);
}

TEST(PackageReaderFaults, LargestEnumValuesAreReportedRaw) {
  // Undefined enumeration values are reported exactly as stored, up to 0xFFFF, the largest a
  // 16-bit enumeration can hold.
  run_edit_cases({
      {"step kind 4", [](Root r) { step(r, 0, 0).setKind(static_cast<common::StepKind>(4)); },
       Expected::error(PackageError::schema_enum(4))},
      {"step kind 0xFFFF",
       [](Root r) { step(r, 0, 0).setKind(static_cast<common::StepKind>(0xFFFF)); },
       Expected::error(PackageError::schema_enum(0xFFFF))},
      {"activity kind 3",
       [](Root r) {
         step(r, 0, 0).getExchangeActivities()[0].setKind(
             static_cast<common::ExchangeActivityKind>(3));
       },
       Expected::error(PackageError::schema_enum(3))},
  });
}

TEST(PackageReaderFaults, TruncatedInputIsACapnpErrorAtEveryLength) {
  const auto bytes = full_package();
  // Every proper prefix, from 0 bytes up to one byte short, must fail in the message layer and
  // never get as far as the header check or validation, on both overloads. The cost grows with the
  // square of the package size.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const std::vector<std::uint8_t> prefix(bytes.begin(),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(length));
    expect_failure(Application::read(prefix), Expected::capnp(),
                   "span of " + std::to_string(length));
    std::istringstream stream(std::string(prefix.begin(), prefix.end()));
    expect_failure(Application::read(stream), Expected::capnp(),
                   "stream of " + std::to_string(length));
  }
}

TEST(PackageReaderFaults, EmptyInputEmitsOnlyTheFirstEvent) {
  fixtures::EventRecorder recorder;
  expect_failure(Application::read(std::span<const std::uint8_t>()), Expected::capnp(), "span");
  std::istringstream stream;
  expect_failure(Application::read(stream), Expected::capnp(), "stream");
  // Each failed read of empty input emits only the start event, so the two calls leave exactly two
  // identical events.
  EXPECT_EQ(recorder.events(),
            std::vector<std::string>(2, "INFO dova_package: reading application package"));
}

TEST(PackageReaderFaults, MalformedFraming) {
  const auto package = full_package();
  auto shrunk = package;
  // The table claims half the segment: the message's pointers then reach past its end.
  const std::uint32_t words = static_cast<std::uint32_t>((package.size() - 8) / 8);
  const std::uint32_t half = words / 2;
  // Segment 0's size is stored at byte offset 4. Truncating to match keeps the framing consistent
  // while cutting off content the pointers still refer to.
  std::memcpy(shrunk.data() + 4, &half, 4);
  shrunk.resize(8 + half * 8);

  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"three bytes", {0, 0, 0}},
      {"count without sizes", {0, 0, 0, 0}},
      {"empty first segment", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"promised word missing", {0, 0, 0, 0, 1, 0, 0, 0}},
      {"2^32 segments", {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}},
      {"600 segments", {0x57, 0x02, 0, 0, 1, 0, 0, 0}},
      {"second segment missing",
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"segment shorter than its content", shrunk},
  };
  for (const Case& c : cases) {
    // Every framing fault must be caught by both overloads as a Capnp error.
    expect_failure(Application::read(c.bytes), Expected::capnp(), c.label);
    std::istringstream stream(std::string(c.bytes.begin(), c.bytes.end()));
    expect_failure(Application::read(stream), Expected::capnp(),
                   std::string(c.label) + " (stream)");
  }
}

TEST(PackageReaderFaults, NullRootReadsAsADefaultApplicationAndFailsTheHeader) {
  // One segment holding only a null root pointer: by the message rules every field has its
  // default, so schema_version is 0.
  const std::vector<std::uint8_t> bytes = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The default application has schema version 0, so the read fails the header check and not in
  // the message layer.
  expect_failure(Application::read(bytes), Expected::error(incompatible), "null root");
}

TEST(PackageReaderFaults, CapnpErrorKeepsItsWholeDescriptionInPrintableText) {
  // The message layer quotes the offending byte of an unterminated text in its description: the
  // error must carry the explanation that follows it, with the byte spelled out, so that the
  // message is printable UTF-8 whatever the byte (a NUL from the padding of 5 bytes, or 0xff).
  const struct {
    std::string_view text;
    std::string_view quoted;
  } cases[] = {{"dovac", "\\0"}, {"dovac\xff\xff\xff", "\\xff"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EditablePackage package(full_package());
    // Root pointer 0 is the compiler version. It is replaced by an unterminated byte list, and the
    // two cases differ in the byte the message layer quotes.
    set_unterminated(pointer(package.root(), 0), c.text);
    const auto read = Application::read(package.bytes());
    ASSERT_FALSE(read.has_value());
    ASSERT_EQ(read.error().kind(), PackageError::Kind::Capnp);
    const std::string& message = read.error().message();
    EXPECT_NE(message.find("not NUL-terminated"), std::string::npos) << message;
    EXPECT_NE(message.find(c.quoted), std::string::npos) << message;
    // Every byte of the message must be printable ASCII, from 0x20 to 0x7E.
    EXPECT_TRUE(std::ranges::all_of(message, [](char byte) { return byte >= 0x20 && byte < 0x7f; }))
        << message;
  }
}

}  // namespace
}  // namespace dova::package
