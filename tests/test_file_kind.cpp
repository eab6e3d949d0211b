// identify_file and runtime_output_size: telling packages from reports, and the length of a run's
// output buffer.

#include <gtest/gtest.h>

#include <limits>

#include "dova/package.hpp"
#include "encoding_fixtures.hpp"
#include "package_editing.hpp"
#include "reference.hpp"

namespace dova::package {
namespace {

using fixtures::written;

// Takes the bytes by value and resizes them to size, keeping the first size bytes; the cases use
// it for half a package, a report short of its last 8 bytes, and a package's first 8 bytes alone.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Taken together, the cases say a package is still recognised with its schema version set to 4,
// with trailing bytes, over many segments or cut in half, but a different target makes it Unknown.
// A report is recognised when cut short but not once its schema version is 6.
TEST(IdentifyFile, TellsPackagesReportsAndNeither) {
  const std::vector<std::uint8_t> package = written(reference::extended_sample());
  const std::vector<std::uint8_t> report = written(reference::profile_report());
  std::vector<std::uint8_t> old_package = package;
  {
    // Each edit works on its own copy of package inside a block, and its bytes are taken before
    // the editor goes out of scope.
    fixtures::EditablePackage edit(package);
    edit.root().setSchemaVersion(4);
    old_package = edit.bytes();
  }
  std::vector<std::uint8_t> other_target;
  {
    fixtures::EditablePackage edit(package);
    edit.root().setTarget("dova22");
    other_target = edit.bytes();
  }
  std::vector<std::uint8_t> spread;  // the package over many small segments
  {
    fixtures::EditablePackage edit(package, 32);
    spread = edit.bytes();
  }
  std::vector<std::uint8_t> unsupported_report;
  {
    fixtures::EditableReport edit(report);
    edit.root().setSchemaVersion(6);
    unsupported_report = edit.bytes();
  }
  std::vector<std::uint8_t> with_trailing = package;
  with_trailing.insert(with_trailing.end(), {1, 2, 3});
  const std::string text = "this is not a package";

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    FileKind kind;
  };
  const Case cases[] = {
      {"package", package, FileKind::ApplicationPackage},
      {"package with trailing bytes", with_trailing, FileKind::ApplicationPackage},
      {"package in small segments", spread, FileKind::ApplicationPackage},
      {"package of another version", old_package, FileKind::ApplicationPackage},
      {"truncated package", cut(package, package.size() / 2), FileKind::ApplicationPackage},
      {"package of another target", other_target, FileKind::Unknown},
      {"report", report, FileKind::ProfileReport},
      {"truncated report", cut(report, report.size() - 8), FileKind::ProfileReport},
      {"report of an unsupported version", unsupported_report, FileKind::Unknown},
      {"empty", {}, FileKind::Unknown},
      {"text", {text.begin(), text.end()}, FileKind::Unknown},
      {"segment table only", cut(package, 8), FileKind::Unknown},
      {"zeros", std::vector<std::uint8_t>(64, 0), FileKind::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_string(identify_file(c.bytes)), to_string(c.kind)) << c.name;
  }
}

TEST(IdentifyFile, NamesEachKind) {
  EXPECT_EQ(to_string(FileKind::ApplicationPackage), "application package");
  EXPECT_EQ(to_string(FileKind::ProfileReport), "cycle profile report");
  EXPECT_EQ(to_string(FileKind::Unknown), "unknown");
}

// The sample alone gives 0. The input "in" adds nothing. "a" adds 24, its offset 8 plus size 16,
// "empty" adds 0, and "b" adds 16, since its slices cover bytes 0 to 16, so the total is 24 + 16 =
// 40.
TEST(RuntimeOutputSize, SumsTheOutputBindingsOnly) {
  Application app = reference::sample();
  EXPECT_EQ(runtime_output_size(app), std::uint64_t{0});
  app.inputs.push_back({.name = "in", .slices = {{.file_offset = 0, .size = 1000}}});
  app.outputs.push_back({.name = "a", .slices = {{.file_offset = 8, .size = 16}}});
  app.outputs.push_back({.name = "empty"});
  app.outputs.push_back(
      {.name = "b", .slices = {{.file_offset = 0, .size = 4}, {.file_offset = 4, .size = 12}}});
  EXPECT_EQ(runtime_output_size(app), std::uint64_t{24 + 16});

  // The huge slice ends at 2^64 − 20, which fits in 64 bits by itself, but with the 40 already
  // counted the total passes 2^64 − 1, so an invalid-kind error comes back instead of a wrapped
  // sum.
  app.outputs.push_back(
      {.name = "huge",
       .slices = {{.file_offset = std::numeric_limits<std::uint64_t>::max() - 20, .size = 1}}});
  EXPECT_EQ(
      runtime_output_size(app),
      Result<std::uint64_t>(tl::unexpected(PackageError::invalid("output binding size overflow"))));
}

}  // namespace
}  // namespace dova::package
