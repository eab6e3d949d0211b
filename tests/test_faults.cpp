// Faults on the caller's side: byte sinks and sources that fail part way. Every such failure is a
// Capnp error value, the success event is not emitted, and the library keeps working afterwards.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "checks.hpp"
#include "dova/package.hpp"
#include "reference.hpp"

namespace dova::package {
namespace {

using Kind = PackageError::Kind;

// How a stream buffer fails once its budget of bytes is spent: throwing a std::exception, or
// anything else (a caller's stream may throw any type).
enum class Failing { Refuse, Throw, ThrowNonStd };

// Accepts `budget` bytes, then refuses more or throws.
class FailingSink final : public std::streambuf {
 public:
  // The budget counts bytes across all write calls together, so the room left shrinks as accepted_
  // grows.
  FailingSink(std::size_t budget, Failing failing) : budget_(budget), failing_(failing) {}
  const std::string& accepted() const { return accepted_; }

 protected:
  // Takes as many bytes as the budget still allows. A call that does not fit in full either
  // throws, in the throwing modes, or returns the short count, which the ostream treats as a
  // failed write and marks with badbit. A call that fits exactly neither throws nor falls short.
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const std::size_t room = budget_ - accepted_.size();
    const std::size_t taken = std::min(room, static_cast<std::size_t>(size));
    accepted_.append(data, taken);
    if (taken < static_cast<std::size_t>(size) && failing_ == Failing::Throw) {
      throw std::runtime_error("disk full");
    }
    if (taken < static_cast<std::size_t>(size) && failing_ == Failing::ThrowNonStd) throw 28;
    return static_cast<std::streamsize>(taken);
  }
  // An eof flush is answered as success; any other single character goes through xsputn, so it
  // spends the same budget.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::size_t budget_;
  Failing failing_;
  std::string accepted_;
};

// Delivers the first `budget` bytes of `bytes`, then reports the end or throws. Not seekable, so
// the reader cannot learn the length in advance.
class FailingSource final : public std::streambuf {
 public:
  // The budget is clamped to the number of bytes, so a budget at or past the end delivers
  // everything.
  FailingSource(std::string bytes, std::size_t budget, Failing failing)
      : bytes_(std::move(bytes)), budget_(std::min(budget, bytes_.size())), failing_(failing) {}

 protected:
  // Hands out one byte per call through a one-character get area, so the stream has to return here
  // for each byte and the fault lands at exactly budget bytes. It throws only when bytes were held
  // back, so a source whose budget covers every byte ends with eof even in the throwing modes.
  int_type underflow() override {
    if (position_ < budget_) {
      setg(bytes_.data() + position_, bytes_.data() + position_, bytes_.data() + position_ + 1);
      ++position_;
      return traits_type::to_int_type(bytes_[position_ - 1]);
    }
    if (failing_ == Failing::Throw && budget_ < bytes_.size()) {
      throw std::runtime_error("connection reset");
    }
    if (failing_ == Failing::ThrowNonStd && budget_ < bytes_.size()) throw 104;
    return traits_type::eof();
  }

 private:
  std::string bytes_;
  std::size_t budget_;
  std::size_t position_ = 0;
  Failing failing_;
};

struct SinkCase {
  const char* name;
  Failing failing;
  std::ios_base::iostate exceptions;
};

// With goodbit, the stream only records the failure in its state. With badbit, it throws:
// std::ios_base::failure for a refused write, or it rethrows whatever the buffer threw.
const SinkCase SINK_CASES[] = {
    {"refusing", Failing::Refuse, std::ios_base::goodbit},
    {"refusing, stream throws", Failing::Refuse, std::ios_base::badbit},
    {"throwing", Failing::Throw, std::ios_base::goodbit},
    {"throwing, stream throws", Failing::Throw, std::ios_base::badbit},
    {"throwing a non-exception, stream throws", Failing::ThrowNonStd, std::ios_base::badbit},
};

std::vector<std::uint8_t> bytes_of(const Application& application) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(application.write(bytes));
  return bytes;
}

TEST(Faults, PackageSinkFailingAfterEveryLengthGivesCapnp) {
  const Application application = reference::extended_sample();
  const std::vector<std::uint8_t> whole = bytes_of(application);
  for (const SinkCase& sink_case : SINK_CASES) {
    // Budgets run from 0 to one short of the whole package, so every proper prefix is tried and
    // each one must fail.
    for (std::size_t budget = 0; budget < whole.size(); ++budget) {
      FailingSink buffer(budget, sink_case.failing);
      std::ostream sink(&buffer);
      sink.exceptions(sink_case.exceptions);
      fuzz::EventRecorder events;
      const auto written = application.write(sink);
      ASSERT_FALSE(written.has_value()) << sink_case.name << ", budget " << budget;
      EXPECT_EQ(written.error().kind(), Kind::Capnp) << written.error();
      EXPECT_TRUE(events.saw("writing application package"));
      EXPECT_FALSE(events.saw("application package written")) << sink_case.name << ", " << budget;
      // Whatever the sink accepted is the start of the package.
      EXPECT_EQ(buffer.accepted(), fuzz::as_string(whole).substr(0, buffer.accepted().size()));
    }
  }
  // The library is not left in a broken state: the same application still writes in full.
  std::ostringstream good;
  ASSERT_TRUE(application.write(good));
  EXPECT_EQ(good.str(), fuzz::as_string(whole));
}

TEST(Faults, ReportSinkFailingAfterEveryLengthGivesCapnp) {
  const ProfileReport report = reference::profile_report();
  std::vector<std::uint8_t> whole;
  ASSERT_TRUE(report.write(whole));
  for (const SinkCase& sink_case : SINK_CASES) {
    // As with the package, every proper prefix of the report's bytes is a budget that must end in
    // a Capnp error.
    for (std::size_t budget = 0; budget < whole.size(); ++budget) {
      FailingSink buffer(budget, sink_case.failing);
      std::ostream sink(&buffer);
      sink.exceptions(sink_case.exceptions);
      const auto written = report.write(sink);
      ASSERT_FALSE(written.has_value()) << sink_case.name << ", budget " << budget;
      EXPECT_EQ(written.error().kind(), Kind::Capnp) << written.error();
    }
  }
  std::ostringstream good;
  ASSERT_TRUE(report.write(good));
  EXPECT_EQ(good.str(), fuzz::as_string(whole));
}

// A stream set to throw passes on whatever its buffer threw; what is not a std::exception still
// ends as a Capnp error, never escaping the library.
TEST(Faults, NonStandardExceptionsBecomeUnknownExceptionErrors) {
  const PackageError unknown = PackageError::capnp("unknown exception");
  const Application application = reference::extended_sample();
  const ProfileReport report = reference::profile_report();
  // Budget 0 fails on the first byte and budget 20 part way through; in both cases the thrown int
  // must come out as exactly this error, not as an int.
  for (const std::size_t budget : {std::size_t{0}, std::size_t{20}}) {
    FailingSink package_buffer(budget, Failing::ThrowNonStd);
    std::ostream package_sink(&package_buffer);
    package_sink.exceptions(std::ios_base::badbit);
    const auto package_written = application.write(package_sink);
    ASSERT_FALSE(package_written.has_value());
    EXPECT_EQ(package_written.error(), unknown) << budget;
    FailingSink report_buffer(budget, Failing::ThrowNonStd);
    std::ostream report_sink(&report_buffer);
    report_sink.exceptions(std::ios_base::badbit);
    const auto report_written = report.write(report_sink);
    ASSERT_FALSE(report_written.has_value());
    EXPECT_EQ(report_written.error(), unknown) << budget;

    // The read side uses the same budgets with FailingSource, which throws 104 once it stops short
    // of the end.
    FailingSource package_bytes(fuzz::as_string(bytes_of(application)), budget,
                                Failing::ThrowNonStd);
    std::istream package_source(&package_bytes);
    package_source.exceptions(std::ios_base::badbit);
    const auto package_read = Application::read(package_source);
    ASSERT_FALSE(package_read.has_value());
    EXPECT_EQ(package_read.error(), unknown) << budget;
    std::vector<std::uint8_t> report_whole;
    ASSERT_TRUE(report.write(report_whole));
    FailingSource report_bytes(fuzz::as_string(report_whole), budget, Failing::ThrowNonStd);
    std::istream report_source(&report_bytes);
    report_source.exceptions(std::ios_base::badbit);
    const auto report_read = ProfileReport::read(report_source);
    ASSERT_FALSE(report_read.has_value());
    EXPECT_EQ(report_read.error(), unknown) << budget;
  }
}

// The stream has failed before write starts, and write must report that as a Capnp error.
TEST(Faults, SinkThatFailedBeforeTheCallIsRefused) {
  std::ostringstream sink;
  sink.setstate(std::ios_base::failbit);
  const auto written = reference::sample().write(sink);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), Kind::Capnp);
}

struct SourceCase {
  const char* name;
  Failing failing;
  std::ios_base::iostate exceptions;
};

// Running out of input in the middle of a read sets failbit and eofbit on an istream, not badbit.
// That is why the throwing ending case also enables failbit: badbit alone would never throw there.
const SourceCase SOURCE_CASES[] = {
    {"ending", Failing::Refuse, std::ios_base::goodbit},
    {"ending, stream throws", Failing::Refuse, std::ios_base::badbit | std::ios_base::failbit},
    {"throwing", Failing::Throw, std::ios_base::goodbit},
    {"throwing, stream throws", Failing::Throw, std::ios_base::badbit},
    {"throwing a non-exception, stream throws", Failing::ThrowNonStd, std::ios_base::badbit},
};

// T needs a static read that takes a std::istream and returns something with has_value and
// error().kind().
template <class T>
void expect_source_faults_fail(const std::string& whole) {
  for (const SourceCase& source_case : SOURCE_CASES) {
    for (std::size_t budget = 0; budget < whole.size(); ++budget) {
      FailingSource buffer(whole, budget, source_case.failing);
      std::istream source(&buffer);
      source.exceptions(source_case.exceptions);
      const auto read = T::read(source);
      ASSERT_FALSE(read.has_value()) << source_case.name << ", budget " << budget;
      EXPECT_EQ(read.error().kind(), Kind::Capnp) << read.error();
    }
    // The same kind of source delivering everything reads in full.
    FailingSource buffer(whole, whole.size(), source_case.failing);
    std::istream source(&buffer);
    source.exceptions(source_case.exceptions);
    // This passes even in the throwing modes, because FailingSource throws only when it holds
    // bytes back, which shows the failures above come from the cut and not from the kind of
    // source.
    EXPECT_TRUE(T::read(source).has_value()) << source_case.name;
  }
}

TEST(Faults, PackageSourceFailingMidMessageGivesCapnp) {
  const std::vector<std::uint8_t> whole = bytes_of(reference::extended_sample());
  expect_source_faults_fail<Application>(fuzz::as_string(whole));
}

TEST(Faults, ReportSourceFailingMidMessageGivesCapnp) {
  std::vector<std::uint8_t> whole;
  ASSERT_TRUE(reference::profile_report().write(whole));
  expect_source_faults_fail<ProfileReport>(fuzz::as_string(whole));
}

TEST(Faults, FailedReadDoesNotEmitTheReadEvent) {
  const std::vector<std::uint8_t> whole = bytes_of(reference::extended_sample());
  // Half the package is delivered and then a runtime_error is thrown. Exceptions are left off, so
  // the istream catches the throw itself and sets badbit.
  FailingSource buffer(fuzz::as_string(whole), whole.size() / 2, Failing::Throw);
  std::istream source(&buffer);
  fuzz::EventRecorder events;
  ASSERT_FALSE(Application::read(source).has_value());
  // Only the start event may appear; a failed read emits no completion event.
  EXPECT_EQ(events.messages(), std::vector<std::string>{"reading application package"});
}

}  // namespace
}  // namespace dova::package
