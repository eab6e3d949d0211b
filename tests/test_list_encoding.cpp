// The readers refuse a list whose encoding does not match its field's type, which the message
// layer would otherwise reinterpret: bytes or numbers read as structs, structs read as numbers. So
// a package read as a report, or a damaged pointer, gives an error instead of made-up records.

#include <capnp/any.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "application.capnp.h"
#include "dova/package.hpp"
#include "encoding_fixtures.hpp"
#include "package_editing.hpp"
#include "profile.capnp.h"
#include "profile_common.capnp.h"
#include "reference.hpp"

namespace dova::package {
namespace {

namespace app = application_capnp;
namespace common = profile_common_capnp;
namespace prof = profile_capnp;

// Views the builder as an AnyStruct and returns pointer slot index as an AnyPointer, so a case can
// put a value of any encoding into a field, which the typed setters would not accept. The index
// counts positions in the struct's pointer section.
template <class StructBuilder>
capnp::AnyPointer::Builder pointer(StructBuilder owner, unsigned index) {
  return capnp::AnyStruct::Builder(std::move(owner)).getPointerSection()[index];
}

// Stores the bytes as a Data blob, a list of bytes, in the given slot, replacing whatever that
// slot held.
void set_bytes(capnp::AnyPointer::Builder field, std::string_view bytes) {
  field.setAs<capnp::Data>(
      capnp::Data::Reader(reinterpret_cast<const kj::byte*>(bytes.data()), bytes.size()));
}

// Reads the bytes once from a span and once from a stream. Each read must fail, the span's with a
// Capnp-kind error, and the stream's error must equal the span's, so both entry points refuse
// alike.
template <class Record>
void expect_capnp(const std::vector<std::uint8_t>& bytes, const std::string& label) {
  const Result<Record> from_span = Record::read(bytes);
  ASSERT_FALSE(from_span.has_value()) << label << ": read succeeded";
  EXPECT_EQ(from_span.error().kind(), PackageError::Kind::Capnp)
      << label << ": " << from_span.error();
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  const Result<Record> from_stream = Record::read(stream);
  ASSERT_FALSE(from_stream.has_value()) << label << " (stream): read succeeded";
  EXPECT_EQ(from_stream.error(), from_span.error()) << label;
}

// Both the reference package and the full one must fail with a Capnp-kind error when read as a
// report.
TEST(ListEncoding, PackageReadAsAReportIsRefused) {
  // The package's compiler version and target texts would otherwise be read as the report's tiles.
  expect_capnp<ProfileReport>(fixtures::written(reference::sample()), "reference package");
  expect_capnp<ProfileReport>(fixtures::written(fixtures::full_application()), "full package");
}

// Unlike the list-encoding cases, this refusal is an invalid-kind error with the header message,
// not a Capnp one.
TEST(ListEncoding, ReportReadAsAPackageIsRefused) {
  // The report's one pointer is its tiles; the package's target, pointer 1, is then absent.
  const Result<Application> read =
      Application::read(fixtures::written(reference::profile_report()));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), PackageError::invalid("incompatible package header"));
}

using Root = app::Application::Builder;

// Each case edits one slot of a full application so that a field holds the wrong encoding. Byte
// lists, texts or number lists go where struct lists are expected, and struct lists go where
// number lists, texts or data are expected.
TEST(ListEncoding, PackageListsOfAnotherEncodingAreRefused) {
  struct Case {
    const char* label;
    std::function<void(Root)> edit;
  };
  const Case cases[] = {
      // Where a list of structs is expected.
      {"tiles is a byte list", [](Root r) { set_bytes(pointer(r, 2), "dova21 bytes"); }},
      {"tiles is a text", [](Root r) { pointer(r, 2).setAs<capnp::Text>("dova21"); }},
      {"inputs is a list of 32-bit numbers",
       [](Root r) { pointer(r, 3).initAs<capnp::List<std::uint32_t>>(2); }},
      {"weights is a list of 16-bit numbers",
       [](Root r) { pointer(r, 5).initAs<capnp::List<std::uint16_t>>(3); }},
      {"entry points is a void list",
       [](Root r) { pointer(r, 7).initAs<capnp::List<capnp::Void>>(2); }},
      {"device configuration writes are 64-bit numbers",
       [](Root r) { pointer(r, 8).initAs<capnp::List<std::uint64_t>>(3); }},
      {"debug symbols is a list of texts",
       [](Root r) { pointer(r, 10).initAs<capnp::List<capnp::Text>>(1).set(0, "kernel"); }},
      {"debug regions is a byte list", [](Root r) { set_bytes(pointer(r, 11), "region"); }},
      {"segments is a byte list", [](Root r) { set_bytes(pointer(r.getTiles()[1], 0), "seg"); }},
      {"binding slices is a list of 64-bit numbers",
       [](Root r) { pointer(r.getWeights()[0], 3).initAs<capnp::List<std::uint64_t>>(3); }},
      {"host pages is a byte list",
       [](Root r) { set_bytes(pointer(r.getHostExchange(), 0), "pages"); }},
      {"host calls is a list of 32-bit numbers",
       [](Root r) { pointer(r.getHostExchange(), 2).initAs<capnp::List<std::uint32_t>>(2); }},
      {"host call inputs is a byte list",
       [](Root r) { set_bytes(pointer(r.getHostExchange().getCalls()[0], 1), "inputs"); }},
      {"host call outputs is a list of 64-bit numbers",
       [](Root r) {
         // The second host call's outputs slot gets two 64-bit numbers instead of structs.
         pointer(r.getHostExchange().getCalls()[1], 2).initAs<capnp::List<std::uint64_t>>(2);
       }},
      {"profile plans is a byte list", [](Root r) { set_bytes(pointer(r, 9), "plans"); }},
      {"plan steps is a list of 64-bit numbers",
       [](Root r) { pointer(r.getProfileTiles()[0], 0).initAs<capnp::List<std::uint64_t>>(4); }},
      {"step metadata is a byte list",
       [](Root r) { set_bytes(pointer(r.getProfileTiles()[0].getSteps()[1], 2), "meta"); }},
      {"step activities is a list of 16-bit numbers",
       [](Root r) {
         pointer(r.getProfileTiles()[0].getSteps()[0], 3).initAs<capnp::List<std::uint16_t>>(3);
       }},
      // Where a list of numbers is expected.
      {"binding shape is a struct list",
       [](Root r) { pointer(r.getInputs()[0], 2).initAsListOfAnyStruct(1, 0, 4); }},
      {"attach order is a list of 64-bit numbers",
       [](Root r) { pointer(r.getHostExchange(), 1).initAs<capnp::List<std::uint64_t>>(4); }},
      {"input batch ends is a struct list",
       [](Root r) {
         // initAsListOfAnyStruct(1, 0, 2) builds two structs, each of one data word and no
         // pointers, where a list of numbers is expected.
         pointer(r.getHostExchange().getCalls()[0], 3).initAsListOfAnyStruct(1, 0, 2);
       }},
      // Where a text or data is expected.
      {"compiler version is a struct list",
       [](Root r) { pointer(r, 0).initAsListOfAnyStruct(1, 0, 2); }},
      {"segment data is a struct list",
       [](Root r) { pointer(r.getTiles()[0].getSegments()[0], 0).initAsListOfAnyStruct(1, 0, 2); }},
      {"binding name is a struct list",
       [](Root r) { pointer(r.getInputs()[0], 0).initAsListOfAnyStruct(0, 1, 1); }},
  };
  // The base package is written once, and every case edits a fresh EditablePackage over it, so no
  // case sees another case's edit.
  const auto base = fixtures::written(fixtures::full_application());
  for (const Case& c : cases) {
    fixtures::EditablePackage package(base);
    c.edit(package.root());
    expect_capnp<Application>(package.bytes(), c.label);
    // A package view refuses it with the same error.
    const auto view = PackageView::open(package.bytes());
    ASSERT_FALSE(view.has_value()) << c.label;
    // The view's error is compared with the read's, so a view that reported a different fault in
    // the same bytes would fail here.
    EXPECT_EQ(view.error(), Application::read(package.bytes()).error()) << c.label;
  }
}

using ReportRoot = prof::Profile::Builder;

// Same idea as the package cases but on the written reference report, checked only through
// ProfileReport::read.
TEST(ListEncoding, ReportListsOfAnotherEncodingAreRefused) {
  struct Case {
    const char* label;
    std::function<void(ReportRoot)> edit;
  };
  const Case cases[] = {
      {"tiles is a byte list", [](ReportRoot r) { set_bytes(pointer(r, 0), "tiles"); }},
      {"tiles is a list of 32-bit numbers",
       [](ReportRoot r) { pointer(r, 0).initAs<capnp::List<std::uint32_t>>(6); }},
      {"samples is a byte list",
       [](ReportRoot r) { set_bytes(pointer(r.getTiles()[0], 0), "samples"); }},
      {"samples is a list of 64-bit numbers",
       [](ReportRoot r) { pointer(r.getTiles()[0], 0).initAs<capnp::List<std::uint64_t>>(4); }},
      {"step metadata is a byte list",
       [](ReportRoot r) {
         set_bytes(pointer(r.getTiles()[0].getSamples()[1].getStep(), 2), "metadata");
       }},
      {"step activities is a void list",
       [](ReportRoot r) {
         // Nine void elements go where the step's activities are expected as structs.
         pointer(r.getTiles()[0].getSamples()[0].getStep(), 3).initAs<capnp::List<capnp::Void>>(9);
       }},
      {"step kernel is a struct list",
       [](ReportRoot r) {
         // initAsListOfAnyStruct(1, 0, 1) builds one struct of one data word where the step's
         // kernel text is expected.
         pointer(r.getTiles()[0].getSamples()[0].getStep(), 1).initAsListOfAnyStruct(1, 0, 1);
       }},
  };
  const auto base = fixtures::written(reference::profile_report());
  for (const Case& c : cases) {
    // Each case starts again from the same written report in a fresh editor.
    fixtures::EditableReport report(base);
    c.edit(report.root());
    expect_capnp<ProfileReport>(report.bytes(), c.label);
  }
}

// Absent lists still read as empty lists.
TEST(ListEncoding, AbsentListsReadAsEmpty) {
  // Clearing a slot leaves a null pointer, which the read must accept as an empty list. Since the
  // result still equals the sample, the sample's own lists in these slots are empty too.
  fixtures::EditablePackage package(fixtures::written(reference::sample()));
  for (unsigned index : {3u, 4u, 5u, 7u, 8u, 9u, 10u, 11u}) pointer(package.root(), index).clear();
  pointer(package.root(), 6).clear();
  const Result<Application> read = Application::read(package.bytes());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, reference::sample());

  fixtures::EditableReport report(fixtures::written(reference::profile_report()));
  // Clears the metadata of the second sample's step in the first tile, which must then read as
  // empty.
  pointer(report.root().getTiles()[0].getSamples()[1].getStep(), 2).clear();
  const Result<ProfileReport> report_read = ProfileReport::read(report.bytes());
  ASSERT_TRUE(report_read.has_value()) << report_read.error();
  EXPECT_TRUE(report_read->tiles[0].samples[1].step.metadata.empty());
}

}  // namespace
}  // namespace dova::package
