// The writers refuse records that their own readers would refuse, or that the message format
// cannot hold: before validation's success is logged, before anything reaches the sink, with the
// error the reader gives for that field (found by planting the same fault in a written message and
// reading it), and the first fault in writing order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "application.capnp.h"
#include "dova/package.hpp"
#include "encoding_fixtures.hpp"
#include "package_editing.hpp"
#include "profile.capnp.h"
#include "profile_common.capnp.h"
#include "reference.hpp"
#include "write_check.hpp"

namespace dova::package {
namespace {

namespace app = application_capnp;
namespace common = profile_common_capnp;
using Root = app::Application::Builder;
using ReportRoot = profile_capnp::Profile::Builder;

capnp::Text::Reader text(const std::string& value) {
  return capnp::Text::Reader(value.c_str(), value.size());
}

const std::vector<std::uint8_t> SINK_BEFORE = {1, 2, 3};

// Writes `record` to a vector and to a stream that already hold bytes, and requires both to fail
// with `expected`, leaving the bytes and emitting no event.
template <class Record>
void expect_refused(const Record& record, const PackageError& expected, const std::string& label) {
  fixtures::EventRecorder events;
  std::vector<std::uint8_t> sink = SINK_BEFORE;
  const Result<void> to_vector = record.write(sink);
  ASSERT_FALSE(to_vector.has_value()) << label;
  EXPECT_EQ(to_vector.error(), expected) << label;
  EXPECT_EQ(sink, SINK_BEFORE) << label;
  std::ostringstream stream("abc", std::ios::ate);
  const Result<void> to_stream = record.write(stream);
  ASSERT_FALSE(to_stream.has_value()) << label;
  EXPECT_EQ(to_stream.error(), expected) << label;
  EXPECT_EQ(stream.str(), "abc") << label;
  EXPECT_TRUE(events.events().empty()) << label << ": " << events.events().front();
}

// One place of a fault, in the record and in a message.
struct Site {
  const char* label;
  std::function<void(Application&, const std::string&)> in_record;
  std::function<void(Root, const std::string&)> in_message;
};

ProfileStep& plan_step(Application& a, unsigned index) { return a.profile_tiles[0].steps[index]; }
common::Step::Builder plan_step(Root r, unsigned index) {
  return r.getProfileTiles()[0].getSteps()[index];
}

const std::vector<Site>& text_sites() {
  using S = const std::string&;
  static const std::vector<Site> sites = {
      {"compiler_version", [](Application& a, S t) { a.compiler_version = t; },
       [](Root r, S t) { r.setCompilerVersion(text(t)); }},
      {"inputs[1].name", [](Application& a, S t) { a.inputs[1].name = t; },
       [](Root r, S t) { r.getInputs()[1].setName(text(t)); }},
      {"outputs[0].dtype", [](Application& a, S t) { a.outputs[0].dtype = t; },
       [](Root r, S t) { r.getOutputs()[0].setDtype(text(t)); }},
      {"weights[0].name", [](Application& a, S t) { a.weights[0].name = t; },
       [](Root r, S t) { r.getWeights()[0].setName(text(t)); }},
      {"host_exchange.calls[1].name",
       [](Application& a, S t) { a.host_exchange.calls[1].name = t; },
       [](Root r, S t) { r.getHostExchange().getCalls()[1].setName(text(t)); }},
      {"entry_points[1].name", [](Application& a, S t) { a.entry_points[1].name = t; },
       [](Root r, S t) { r.getEntryPoints()[1].setName(text(t)); }},
      {"step operation", [](Application& a, S t) { plan_step(a, 1).operation = t; },
       [](Root r, S t) { plan_step(r, 1).setOperation(text(t)); }},
      {"step kernel", [](Application& a, S t) { plan_step(a, 1).kernel = t; },
       [](Root r, S t) { plan_step(r, 1).setKernel(text(t)); }},
      {"step metadata name", [](Application& a, S t) { plan_step(a, 1).metadata[1].name = t; },
       [](Root r, S t) { plan_step(r, 1).getMetadata()[1].setName(text(t)); }},
      {"step metadata value", [](Application& a, S t) { plan_step(a, 1).metadata[0].value = t; },
       [](Root r, S t) { plan_step(r, 1).getMetadata()[0].setValue(text(t)); }},
      {"debug_symbols[1].name", [](Application& a, S t) { a.debug_symbols[1].name = t; },
       [](Root r, S t) { r.getDebugSymbols()[1].setName(text(t)); }},
      {"debug_regions[1].name", [](Application& a, S t) { a.debug_regions[1].name = t; },
       [](Root r, S t) { r.getDebugRegions()[1].setName(text(t)); }},
  };
  return sites;
}

// What the reader reports for the message with the fault planted.
PackageError read_error(const std::function<void(Root)>& plant) {
  fixtures::EditablePackage edited(fixtures::written(fixtures::full_application()));
  plant(edited.root());
  const Result<Application> read = Application::read(edited.bytes());
  EXPECT_FALSE(read.has_value());
  return read ? PackageError::invalid("read succeeded") : read.error();
}

struct BadText {
  std::string bytes;
  PackageError error;
};

const std::vector<BadText> BAD_TEXTS = {
    {"caf\xE9", PackageError::utf8(3, std::nullopt)},
    {"\xFF", PackageError::utf8(0, 1)},
    {"ab\xE2\x28\xA1", PackageError::utf8(2, 1)},
    {"\xF0\x9F\x98\x80 ok \xED\xA0\x80", PackageError::utf8(8, 1)},  // a surrogate
    {"x\xC0\xAF", PackageError::utf8(1, 1)},                         // an overlong
};

TEST(WriteCheck, PackageTextsMustBeUtf8AsTheReaderRequires) {
  for (const Site& site : text_sites()) {
    for (const BadText& bad : BAD_TEXTS) {
      const std::string label = std::string(site.label) + " = " + testing::PrintToString(bad.bytes);
      Application application = fixtures::full_application();
      site.in_record(application, bad.bytes);
      ASSERT_TRUE(application.validate()) << label;
      expect_refused(application, bad.error, label);
      EXPECT_EQ(read_error([&](Root r) { site.in_message(r, bad.bytes); }), bad.error) << label;
    }
  }
}

// The check clears ASCII texts a word at a time: a bad byte on either side of a word boundary, or
// in the overlapping last word, is still found, with the reader's exact position.
TEST(WriteCheck, FaultsAtWordBoundariesAreFound) {
  const std::size_t offsets[] = {0, 3, 7, 8, 15, 16, 23};
  for (const Site& site : text_sites()) {
    for (const std::size_t offset : offsets) {
      for (const std::size_t tail : {std::size_t{0}, std::size_t{5}}) {
        const std::string bad = std::string(offset, 'a') + "\xFF" + std::string(tail, 'z');
        const std::string label = std::string(site.label) + " = " + testing::PrintToString(bad);
        Application application = fixtures::full_application();
        site.in_record(application, bad);
        expect_refused(application, PackageError::utf8(offset, 1), label);
      }
    }
  }
}

// Valid texts that are not ASCII pass the check in every place and read back as written.
TEST(WriteCheck, NonAsciiUtf8TextsAreWritten) {
  const std::string valid[] = {"caf\xC3\xA9", "\xE2\x82\xAC 8 bytes", "\xF0\x9F\x98\x80"};
  for (const Site& site : text_sites()) {
    for (const std::string& text : valid) {
      const std::string label = std::string(site.label) + " = " + testing::PrintToString(text);
      Application application = fixtures::full_application();
      site.in_record(application, text);
      std::vector<std::uint8_t> bytes;
      ASSERT_TRUE(application.write(bytes)) << label;
      const Result<Application> read = Application::read(bytes);
      ASSERT_TRUE(read.has_value()) << label;
      EXPECT_EQ(*read, application) << label;
    }
  }
}

TEST(WriteCheck, PackageEnumerantsMustBeDefined) {
  struct Case {
    const char* label;
    std::function<void(Application&)> in_record;
    std::function<void(Root)> in_message;
    PackageError error;
  };
  const Case cases[] = {
      {"step kind 9",
       [](Application& a) { plan_step(a, 2).kind = static_cast<ProfileStepKind>(9); },
       [](Root r) { plan_step(r, 2).setKind(static_cast<common::StepKind>(9)); },
       PackageError::schema_enum(9)},
      {"step kind 4",
       [](Application& a) { plan_step(a, 0).kind = static_cast<ProfileStepKind>(4); },
       [](Root r) { plan_step(r, 0).setKind(static_cast<common::StepKind>(4)); },
       PackageError::schema_enum(4)},
      {"activity kind 3",
       [](Application& a) {
         plan_step(a, 0).exchange_activities[2].kind = static_cast<ExchangeActivityKind>(3);
       },
       [](Root r) {
         plan_step(r, 0).getExchangeActivities()[2].setKind(
             static_cast<common::ExchangeActivityKind>(3));
       },
       PackageError::schema_enum(3)},
      {"activity kind 65535",
       [](Application& a) {
         plan_step(a, 1).exchange_activities[0].kind = static_cast<ExchangeActivityKind>(65535);
       },
       [](Root r) {
         plan_step(r, 1).getExchangeActivities()[0].setKind(
             static_cast<common::ExchangeActivityKind>(65535));
       },
       PackageError::schema_enum(65535)},
  };
  for (const Case& c : cases) {
    Application application = fixtures::full_application();
    c.in_record(application);
    expect_refused(application, c.error, c.label);
    EXPECT_EQ(read_error(c.in_message), c.error) << c.label;
  }
}

// Of two faults, the one written first is reported, as the reader reports the one read first.
TEST(WriteCheck, FirstFaultInWritingOrderIsReported) {
  struct Fault {
    std::function<void(Application&)> in_record;
    std::function<void(Root)> in_message;
  };
  const auto bad_text = [](const Site& site, const std::string& bytes) {
    return Fault{[&site, bytes](Application& a) { site.in_record(a, bytes); },
                 [&site, bytes](Root r) { site.in_message(r, bytes); }};
  };
  const Fault bad_kind{
      [](Application& a) { plan_step(a, 1).kind = static_cast<ProfileStepKind>(6); },
      [](Root r) { plan_step(r, 1).setKind(static_cast<common::StepKind>(6)); }};
  const auto& sites = text_sites();
  const auto site = [&](std::string_view label) -> const Site& {
    for (const Site& s : sites) {
      if (label == s.label) return s;
    }
    throw std::logic_error("no such site");
  };
  struct Case {
    const char* label;
    Fault first;
    Fault second;
    PackageError error;
  };
  const Case cases[] = {
      {"compiler version before debug symbol", bad_text(site("compiler_version"), "a\xFF"),
       bad_text(site("debug_symbols[1].name"), "\xFF"), PackageError::utf8(1, 1)},
      {"inputs before outputs", bad_text(site("inputs[1].name"), "ab\xFF"),
       bad_text(site("outputs[0].dtype"), "\xFF"), PackageError::utf8(2, 1)},
      {"host call before entry point", bad_text(site("host_exchange.calls[1].name"), "abc\xFF"),
       bad_text(site("entry_points[1].name"), "\xFF"), PackageError::utf8(3, 1)},
      {"operation before kind", bad_text(site("step operation"), "abcd\xFF"), bad_kind,
       PackageError::utf8(4, 1)},
      {"kind before kernel", bad_kind, bad_text(site("step kernel"), "\xFF"),
       PackageError::schema_enum(6)},
      {"kernel before metadata", bad_text(site("step kernel"), "abcde\xFF"),
       bad_text(site("step metadata value"), "\xFF"), PackageError::utf8(5, 1)},
      {"debug symbol before debug region", bad_text(site("debug_symbols[1].name"), "ab\xC3"),
       bad_text(site("debug_regions[1].name"), "\xFF"), PackageError::utf8(2, std::nullopt)},
  };
  for (const Case& c : cases) {
    for (const bool planted_in_order : {true, false}) {
      Application application = fixtures::full_application();
      (planted_in_order ? c.first : c.second).in_record(application);
      (planted_in_order ? c.second : c.first).in_record(application);
      expect_refused(application, c.error, c.label);
    }
    EXPECT_EQ(read_error([&](Root r) {
                c.first.in_message(r);
                c.second.in_message(r);
              }),
              c.error)
        << c.label;
  }
}

TEST(WriteCheck, ValidationComesFirst) {
  Application application = fixtures::full_application();
  application.compiler_version = "\xFF";
  application.tiles.push_back(application.tiles[0]);
  expect_refused(application, PackageError::invalid("duplicate physical tile 0"), "duplicate tile");
}

// What the report reader gives for the reference report with a fault planted.
PackageError report_read_error(const std::function<void(ReportRoot)>& plant) {
  fixtures::EditableReport edited(fixtures::written(reference::profile_report()));
  plant(edited.root());
  const Result<ProfileReport> read = ProfileReport::read(edited.bytes());
  EXPECT_FALSE(read.has_value());
  return read ? PackageError::invalid("read succeeded") : read.error();
}

TEST(WriteCheck, ReportTextsAndEnumerantsAsTheReaderRequires) {
  using StepBuilder = common::Step::Builder;
  const auto sample_step = [](ReportRoot r, unsigned sample) -> StepBuilder {
    return r.getTiles()[0].getSamples()[sample].getStep();
  };
  struct Case {
    const char* label;
    std::function<void(ProfileStep&)>
        in_record;  // on sample 2's step, or sample 0's for activities
    std::function<void(StepBuilder)> in_message;
    unsigned sample;
    PackageError error;
  };
  const Case cases[] = {
      {"kernel", [](ProfileStep& s) { s.kernel = "\xFF"; },
       [](StepBuilder s) { s.setKernel(text("\xFF")); }, 2, PackageError::utf8(0, 1)},
      {"operation", [](ProfileStep& s) { s.operation = "caf\xE9"; },
       [](StepBuilder s) { s.setOperation(text("caf\xE9")); }, 2,
       PackageError::utf8(3, std::nullopt)},
      {"metadata name", [](ProfileStep& s) { s.metadata[0].name = "in\x80"; },
       [](StepBuilder s) { s.getMetadata()[0].setName(text("in\x80")); }, 2,
       PackageError::utf8(2, 1)},
      {"metadata value", [](ProfileStep& s) { s.metadata[0].value = "8\xF4\x90"; },
       [](StepBuilder s) { s.getMetadata()[0].setValue(text("8\xF4\x90")); }, 2,
       PackageError::utf8(1, 1)},
      {"step kind 7", [](ProfileStep& s) { s.kind = static_cast<ProfileStepKind>(7); },
       [](StepBuilder s) { s.setKind(static_cast<common::StepKind>(7)); }, 2,
       PackageError::schema_enum(7)},
      {"activity kind 5",
       [](ProfileStep& s) { s.exchange_activities[1].kind = static_cast<ExchangeActivityKind>(5); },
       [](StepBuilder s) {
         s.getExchangeActivities()[1].setKind(static_cast<common::ExchangeActivityKind>(5));
       },
       0, PackageError::schema_enum(5)},
  };
  for (const Case& c : cases) {
    ProfileReport report = reference::profile_report();
    c.in_record(report.tiles[0].samples[c.sample].step);
    expect_refused(report, c.error, c.label);
    EXPECT_EQ(report_read_error([&](ReportRoot r) { c.in_message(sample_step(r, c.sample)); }),
              c.error)
        << c.label;
  }
}

TEST(WriteCheck, ReportFirstFaultInWritingOrderIsReported) {
  ProfileReport report = reference::profile_report();
  report.tiles[0].samples[3].step.operation = "\xFF";
  report.tiles[0].samples[1].step.kind = static_cast<ProfileStepKind>(8);
  report.tiles[0].samples[1].step.kernel = "\xFF";
  expect_refused(report, PackageError::schema_enum(8), "sample 1 before sample 3");
}

// The most elements of a list: the 29-bit element count, and for a list of structs the one
// segment of at most 2^29 - 1 words that holds the list, its tag and its pointer's landing pad.
TEST(WriteCheck, ListBounds) {
  const std::size_t most = (std::size_t{1} << 29) - 1;
  EXPECT_EQ(max_list_elements(0), most);            // numbers
  EXPECT_EQ(max_list_elements(1), most - 2);        // device configuration writes
  EXPECT_EQ(max_list_elements(2), (most - 2) / 2);  // host pages, step metadata
  EXPECT_EQ(max_list_elements(3), 178'956'969u);    // tile images, segments, region slices
  EXPECT_EQ(max_list_elements(4), 134'217'727u);    // host slices
  EXPECT_EQ(max_list_elements(7), 76'695'844u);     // steps
}

// A message builder that hands out a small first segment for the root and, for any later one,
// records the words the message layer asked for and refuses it: a list at the size bound is tried
// without the gigabytes it would take.
class SegmentRequests final : public capnp::MessageBuilder {
 public:
  struct Refused {};

  kj::ArrayPtr<capnp::word> allocateSegment(capnp::uint minimum) override {
    if (first_.size() == 0) {
      first_ = kj::heapArray<capnp::word>(std::max<capnp::uint>(minimum, 64));
      std::memset(first_.begin(), 0, first_.asBytes().size());
      return first_;
    }
    requested = minimum;
    throw Refused{};
  }
  std::optional<capnp::uint> requested;

 private:
  kj::Array<capnp::word> first_;
};

// The bound is the message layer's own: a list of the most elements reaches the arena with a
// request it can grant (tag, elements and landing pad), and one more element is refused by the
// message layer before any memory is asked for. Each element size of the schemas' struct lists.
TEST(WriteCheck, ListBoundIsTheLargestListTheMessageLayerPlaces) {
  for (const std::uint16_t words : {1, 2, 3, 4, 7}) {
    const auto elements = static_cast<capnp::uint>(max_list_elements(words));
    {
      SegmentRequests message;
      auto root = message.getRoot<capnp::AnyPointer>();
      EXPECT_THROW(root.initAsListOfAnyStruct(words, 0, elements), SegmentRequests::Refused)
          << words;
      ASSERT_TRUE(message.requested) << words;
      EXPECT_LE(*message.requested, (capnp::uint{1} << 29) - 1) << words;
      EXPECT_EQ(*message.requested, std::uint64_t{elements} * words + 2) << words;
    }
    SegmentRequests message;
    auto root = message.getRoot<capnp::AnyPointer>();
    EXPECT_THROW(root.initAsListOfAnyStruct(words, 0, elements + 1), kj::Exception) << words;
    EXPECT_FALSE(message.requested) << words;
  }
}

// Texts of up to 2^29 - 2 bytes fit a message (with their NUL); a longer one is refused with the
// field named, before anything is logged or written. Each case holds half a gibibyte.
TEST(WriteCheck, TextTooLongForTheFormatIsRefusedByName) {
  std::string long_text(MAX_TEXT_BYTES, 'a');
  {
    Application application = reference::sample();
    application.compiler_version = std::move(long_text);
    EXPECT_TRUE(check_writable(application));
    application.compiler_version.push_back('a');
    expect_refused(application,
                   PackageError::invalid("compiler_version is too long for the message format: "
                                         "536870911 bytes, at most 536870910"),
                   "compiler version");
    long_text = std::move(application.compiler_version);
  }
  {
    Application application = fixtures::full_application();
    application.profile_tiles[0].steps[1].metadata[1].value = std::move(long_text);
    expect_refused(application,
                   PackageError::invalid("profile_tiles[0].steps[1].metadata[1].value is too long "
                                         "for the message format: 536870911 bytes, at most "
                                         "536870910"),
                   "metadata value");
    long_text = std::move(application.profile_tiles[0].steps[1].metadata[1].value);
  }
  {
    ProfileReport report = reference::profile_report();
    report.tiles[0].samples[2].step.kernel = std::move(long_text);
    expect_refused(report,
                   PackageError::invalid("tiles[0].samples[2].step.kernel is too long for the "
                                         "message format: 536870911 bytes, at most 536870910"),
                   "report kernel");
  }
}

}  // namespace
}  // namespace dova::package
