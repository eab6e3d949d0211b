// Running out of memory anywhere inside an operation gives an error value, never an exception out
// of the library: each operation is run with its first allocation failing, then its second, and so
// on until it completes without reaching the failing one. Every run must return either the
// operation's normal result or the Capnp error for memory, and a sink must hold either all of the
// message or nothing new.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dova/package.hpp"
#include "encoding_fixtures.hpp"
#include "failing_allocator.hpp"
#include "reference.hpp"

namespace dova::package {
namespace {

const PackageError OUT_OF_MEMORY = PackageError::capnp("out of memory while handling the message");

const PackageError STREAM_REFUSED =
    PackageError::capnp("the output stream refused the message bytes");

// Enough for every operation here; a loop that reaches it has stopped making progress.
constexpr std::size_t MOST_ALLOCATIONS = 20'000;

// Runs `operation` with each allocation in turn failing, after `prepare` (which runs with
// allocation working). `check` receives the result of a run and whether the failing allocation
// was reached in it. Returns how many runs reached it.
template <class Prepare, class Operation, class Check>
std::size_t fail_each_allocation(Prepare prepare, Operation operation, Check check) {
  for (std::size_t n = 0; n < MOST_ALLOCATIONS; ++n) {
    prepare();
    bool threw = false;
    bool reached = false;
    std::optional<decltype(operation())> result;
    try {
      oom::FailingAllocation failing(n);
      result.emplace(operation());
      reached = oom::FailingAllocation::failed();
    } catch (...) {
      threw = true;
    }
    EXPECT_FALSE(threw) << "an exception escaped with allocation " << n << " failing";
    if (threw) return n;
    check(*result, reached);
    if (!reached) return n;
  }
  ADD_FAILURE() << "still allocating after " << MOST_ALLOCATIONS << " allocations";
  return MOST_ALLOCATIONS;
}

template <class Operation, class Check>
std::size_t fail_each_allocation(Operation operation, Check check) {
  return fail_each_allocation([] {}, std::move(operation), std::move(check));
}

// Requires `result` to be `expected`, or the memory error when the failing allocation was reached.
template <class T>
void expect_result_or_out_of_memory(const Result<T>& result, const Result<T>& expected,
                                    bool reached, const std::string& label) {
  if (reached && !result && result.error() == OUT_OF_MEMORY) return;
  const std::string where = label + (reached ? " (allocation failed)" : "");
  ASSERT_EQ(result.has_value(), expected.has_value())
      << where << ": " << (result ? std::string("success") : result.error().to_string());
  if (!result) {
    EXPECT_EQ(result.error(), expected.error()) << where;
  } else if constexpr (!std::is_void_v<T>) {
    EXPECT_EQ(*result, *expected) << where;
  }
}

Application with_duplicate_tile() {
  Application application = fixtures::full_application();
  application.tiles[1].physical_tile = application.tiles[0].physical_tile;
  return application;
}

Application with_bad_text() {
  Application application = fixtures::full_application();
  application.profile_tiles[0].steps[1].kernel = "kernel \xFF";
  return application;
}

TEST(OutOfMemory, ValidationGivesAnErrorValue) {
  const Application cases[] = {fixtures::full_application(), with_duplicate_tile()};
  for (const Application& application : cases) {
    const Result<void> expected = application.validate();
    const std::size_t failing = fail_each_allocation([&] { return application.validate(); },
                                                     [&](const Result<void>& result, bool reached) {
                                                       expect_result_or_out_of_memory(
                                                           result, expected, reached, "validate");
                                                     });
    // The invalid case formats its message, so at least one allocation was made to fail.
    if (!expected) {
      EXPECT_GT(failing, 0u);
    }
  }
}

TEST(OutOfMemory, HostBatchEndsGiveAnErrorValue) {
  const HostCall call = fixtures::full_application().host_exchange.calls[0];
  const std::vector<std::uint32_t> ends = {3, 2};
  const Result<void> expected = validate_host_batch_ends(call, "input", ends, 3);
  ASSERT_FALSE(expected.has_value());
  const std::size_t failing = fail_each_allocation(
      [&] { return validate_host_batch_ends(call, "input", ends, 3); },
      [&](const Result<void>& result, bool reached) {
        expect_result_or_out_of_memory(result, expected, reached, "batch ends");
      });
  EXPECT_GT(failing, 0u);
}

// A record written to a vector and to a stream that already hold bytes: either the whole message
// follows them, or nothing does.
template <class Record>
void expect_write_all_or_nothing(const Record& record, const std::string& label) {
  const std::vector<std::uint8_t> before = {7, 7};
  std::vector<std::uint8_t> expected_bytes = before;
  const Result<void> expected = record.write(expected_bytes);

  std::vector<std::uint8_t> sink;
  const std::size_t failing = fail_each_allocation(
      // A new vector each run: one that kept the capacity of an earlier run would skip the
      // reservation, and with it the allocation that fails last.
      [&] { sink = std::vector<std::uint8_t>(before); }, [&] { return record.write(sink); },
      [&](const Result<void>& result, bool reached) {
        expect_result_or_out_of_memory(result, expected, reached, label + " to a vector");
        if (result) {
          EXPECT_EQ(sink, expected_bytes) << label;
        } else {
          EXPECT_EQ(sink, before) << label;
        }
      });
  EXPECT_GT(failing, 0u) << label;

  std::ostringstream stream;
  fail_each_allocation(
      [&] { stream = std::ostringstream(); }, [&] { return record.write(stream); },
      [&](const Result<void>& result, bool reached) {
        // The stream's own buffer failing to grow is the stream refusing the bytes.
        if (reached && !result && result.error() == STREAM_REFUSED) return;
        expect_result_or_out_of_memory(result, expected, reached, label + " to a stream");
        if (result) {
          EXPECT_EQ(stream.str().size(), expected_bytes.size() - before.size()) << label;
        }
      });
}

// Segment data large enough to be copied from the records at framing time, not through the
// message.
Application with_large_segment() {
  Application application = fixtures::full_application();
  Segment& segment = application.tiles[0].segments[2];
  segment.data.assign(40 << 10, 0x5A);
  segment.memory_size = 40 << 10;
  return application;
}

TEST(OutOfMemory, PackageWritingGivesAnErrorValue) {
  expect_write_all_or_nothing(fixtures::full_application(), "valid package");
  ASSERT_TRUE(with_large_segment().validate().has_value());
  expect_write_all_or_nothing(with_large_segment(), "package with large segment data");
  expect_write_all_or_nothing(with_bad_text(), "package with a bad text");
  expect_write_all_or_nothing(with_duplicate_tile(), "invalid package");
}

TEST(OutOfMemory, ReportWritingGivesAnErrorValue) {
  expect_write_all_or_nothing(reference::profile_report(), "valid report");
  ProfileReport bad = reference::profile_report();
  bad.tiles[0].samples[0].step.operation = "\xC3";
  expect_write_all_or_nothing(bad, "report with a bad text");
}

TEST(OutOfMemory, ReadingGivesAnErrorValue) {
  const std::vector<std::uint8_t> bytes = fixtures::written(fixtures::full_application());
  const Result<Application> expected = Application::read(bytes);
  ASSERT_TRUE(expected.has_value());
  const std::size_t failing =
      fail_each_allocation([&] { return Application::read(bytes); },
                           [&](const Result<Application>& result, bool reached) {
                             expect_result_or_out_of_memory(result, expected, reached, "read");
                           });
  EXPECT_GT(failing, 0u);
}

TEST(OutOfMemory, RuntimeOutputSizeGivesAnErrorValue) {
  Application application = fixtures::full_application();
  application.outputs[0].slices[0].size = ~std::uint64_t{0};
  const Result<std::uint64_t> expected = runtime_output_size(application);
  ASSERT_FALSE(expected.has_value());
  fail_each_allocation([&] { return runtime_output_size(application); },
                       [&](const Result<std::uint64_t>& result, bool reached) {
                         expect_result_or_out_of_memory(result, expected, reached,
                                                        "runtime output size");
                       });
}

TEST(OutOfMemory, DiffGivesAnErrorValue) {
  const Application before = fixtures::full_application();
  Application after = before;
  after.compiler_version = "other";
  after.tiles[0].segments[0].data.push_back(1);
  after.host_exchange.calls[0].inputs[0].size += 1;
  after.tiles.pop_back();
  const Result<ApplicationDiff> expected = diff(before, after);
  ASSERT_TRUE(expected.has_value());
  ASSERT_FALSE(expected->same());
  const std::size_t failing =
      fail_each_allocation([&] { return diff(before, after); },
                           [&](const Result<ApplicationDiff>& result, bool reached) {
                             expect_result_or_out_of_memory(result, expected, reached, "diff");
                           });
  EXPECT_GT(failing, 0u);
}

// A debug text is whole or not given: debug_text returns the whole text or throws std::bad_alloc,
// and a string stream it is written to holds the whole text or is marked bad. A cut-off text that
// looks like success is the fault this rules out, for each allocation failing in turn.
template <class T>
void expect_whole_text_or_failure(const T& value, const std::string& label) {
  const std::string expected = debug_text(value);
  std::size_t failed_runs = 0;
  for (std::size_t n = 0; n < MOST_ALLOCATIONS; ++n) {
    std::optional<std::string> text;
    bool out_of_memory = false;
    bool reached = false;
    try {
      oom::FailingAllocation failing(n);
      text.emplace(debug_text(value));
      reached = oom::FailingAllocation::failed();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      reached = oom::FailingAllocation::failed();
    } catch (...) {
      ADD_FAILURE() << label << ": another exception with allocation " << n << " failing";
      return;
    }
    if (out_of_memory) {
      EXPECT_TRUE(reached) << label << ": std::bad_alloc without a failed allocation";
    } else {
      // Not EXPECT_EQ: a cut-off text would print the whole expected text with it.
      EXPECT_TRUE(*text == expected)
          << label << " with allocation " << n << " failing: " << text->size() << " of "
          << expected.size() << " bytes";
    }

    std::ostringstream stream;
    bool stream_reached = false;
    try {
      oom::FailingAllocation failing(n);
      stream << value;
      stream_reached = oom::FailingAllocation::failed();
    } catch (...) {
      ADD_FAILURE() << label << ": an exception left the stream writer with allocation " << n
                    << " failing";
      return;
    }
    if (stream) {
      EXPECT_TRUE(stream.str() == expected)
          << label << " to a stream with allocation " << n << " failing: " << stream.str().size()
          << " of " << expected.size() << " bytes";
    } else {
      EXPECT_TRUE(stream_reached) << label << ": stream marked bad without a failed allocation";
    }
    if (!reached && !stream_reached) {
      EXPECT_GT(failed_runs, 0u) << label;
      return;
    }
    ++failed_runs;
  }
  ADD_FAILURE() << label << ": still allocating after " << MOST_ALLOCATIONS << " allocations";
}

TEST(OutOfMemory, DebugTextIsWholeOrFails) {
  const Application application = fixtures::full_application();
  expect_whole_text_or_failure(application, "application");
  const ProfileReport report = reference::profile_report();
  expect_whole_text_or_failure(report, "profile report");
  expect_whole_text_or_failure(profile_statistics(report), "profile statistics");
  const std::vector<ProfileReport> runs = {report};
  const Result<ProfileComparison> comparison = compare_profiles(runs, runs);
  ASSERT_TRUE(comparison.has_value());
  expect_whole_text_or_failure(*comparison, "profile comparison");
  Application changed = application;
  changed.compiler_version = "other \"quoted\"";
  changed.tiles.pop_back();
  const Result<ApplicationDiff> difference = diff(application, changed);
  ASSERT_TRUE(difference.has_value());
  expect_whole_text_or_failure(*difference, "diff");
  expect_whole_text_or_failure(PackageError::invalid("a \"quoted\" rule"), "error");
  expect_whole_text_or_failure(PackageError::utf8(3, 1), "utf-8 error");
  const Result<Sha256> digest = sha256(application.tiles[0].segments[0].data);
  ASSERT_TRUE(digest.has_value());
  expect_whole_text_or_failure(*digest, "digest");
}

}  // namespace
}  // namespace dova::package
