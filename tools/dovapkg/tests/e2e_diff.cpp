// dovapkg diff run as a process: what it lists, its views and its exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json_form.hpp"
#include "process.hpp"
#include "reference.hpp"

namespace dovapkg::testing {
namespace {

namespace dp = dova::package;

// A 16-byte u8 input bound to one slice of tile 0 at 0x4C100. `offset` places it in the file, so
// a, b and c sit at 0, 16 and 32.
dp::Binding input(std::string name, std::uint64_t offset) {
  return dp::Binding{.name = std::move(name),
                     .dtype = "u8",
                     .shape = {16},
                     .slices = {dp::RegionSlice{
                         .tile = 0, .tile_address = 0x4C100, .file_offset = offset, .size = 16}}};
}

dp::Application base() {
  // The extra segment at 0x50000 becomes tile 0's segments[1], the one the equal-size edit below
  // changes. Its 32 bytes of 0xAB give a known digest.
  dp::Application app = dp::reference::extended_sample();
  app.tiles[0].segments.push_back(dp::Segment{
      .address = 0x50000, .memory_size = 32, .data = std::vector<std::uint8_t>(32, 0xAB)});
  app.inputs = {input("a", 0), input("b", 16), input("c", 32)};
  return app;
}

// Returns the SHA-256 in hex, or empty if the library returns an error, so a failed digest shows
// up as a mismatch in the expected text.
std::string digest(const std::vector<std::uint8_t>& bytes) {
  auto value = dp::sha256(bytes);
  return value ? value->hex() : std::string();
}

class Diff : public ToolTest {
 protected:
  // Writes the base application and the edited one, and diffs them with the extra arguments.
  ToolRun diff(void (*edit)(dp::Application&), std::vector<std::string> extra = {}) const {
    // `after` starts as a separate copy of base(), so the edit never reaches the "a" side.
    dp::Application after = base();
    edit(after);
    // Both files are rewritten on every call, so one test could diff several edits in turn.
    write_record("a.dovapkg", base());
    write_record("b.dovapkg", after);
    std::vector<std::string> args = {"diff", "a.dovapkg", "b.dovapkg"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
};

TEST_F(Diff, APackageWithItselfListsNothing) {
  write_record("a.dovapkg", base());
  // With no changes, both the listing and the --stat view print nothing and exit with 0.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--stat"}}) {
    std::vector<std::string> args = {"diff", "a.dovapkg", "a.dovapkg"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolRun same = run(args);
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(same.err, "");
  }
  // In JSON, "same" is true and "changes" is present as an empty array rather than left out.
  const ToolRun json = run({"diff", "a.dovapkg", "a.dovapkg", "--json"});
  EXPECT_EQ(json.status, 0);
  const auto parsed = parse_json(json.out);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ((*parsed)["format"], "dova_package.diff/1");
  EXPECT_EQ((*parsed)["same"], true);
  EXPECT_EQ((*parsed)["changes"], Json::array());
}

TEST_F(Diff, OtherwiseSegmentedBytesHoldTheSameApplication) {
  const std::string seeds = DOVAPKG_SEEDS;
  const std::string plain = seeds + "/application/extended";
  const std::string segmented = seeds + "/application/extended_segmented";
  // The two seed files must differ in bytes for the test to mean anything. diff compares the
  // decoded applications, so segmenting equal contents differently lists nothing.
  ASSERT_NE(read_bytes(plain), read_bytes(segmented));
  const ToolRun same = run({"diff", plain, segmented});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.out, "");
}

TEST_F(Diff, SegmentBytesChangedAtEqualSizeAreListedByDigest) {
  const ToolRun changed =
      diff([](dp::Application& app) { app.tiles[0].segments[1].data[31] = 0xCD; });
  EXPECT_EQ(changed.status, 1) << changed.err;
  std::vector<std::uint8_t> before(32, 0xAB);
  std::vector<std::uint8_t> after = before;
  after[31] = 0xCD;
  EXPECT_EQ(changed.out,
            "changed   segment       tile 0 segment 0x50000  (32 -> 32 bytes, +0)\n"
            "    data: sha256:" +
                digest(before) + ", 32 bytes -> sha256:" + digest(after) + ", 32 bytes\n");
  EXPECT_EQ(changed.err, "");
}

TEST_F(Diff, AnAddedTileIsListedWithItsSize) {
  // Inserting tile 9 before tile 0 lists one added tile and nothing else, so tiles are matched by
  // physical number, not by position. Its size is its 3 data bytes, not its memory_size of 8.
  const ToolRun added = diff([](dp::Application& app) {
    app.tiles.insert(app.tiles.begin(),
                     dp::TileImage{.physical_tile = 9,
                                   .segments = {dp::Segment{
                                       .address = 0x4C000, .memory_size = 8, .data = {1, 2, 3}}}});
  });
  EXPECT_EQ(added.status, 1);
  EXPECT_EQ(added.out, "added     tile          tile 9  (0 -> 3 bytes, +3)\n");
}

TEST_F(Diff, ARenamedBindingIsRemovedAndAdded) {
  // Bindings are matched by name: giving b a new name counts as one added and one removed input,
  // not one changed.
  const ToolRun renamed =
      diff([](dp::Application& app) { app.inputs[1].name = "renamed"; }, {"--stat"});
  EXPECT_EQ(renamed.status, 1);
  EXPECT_EQ(renamed.out, "input: 1 added, 1 removed, 0 changed, 0 reordered\n");
}

TEST_F(Diff, AChangedConfigurationValue) {
  // The config write is named by its address, 0x4018, and its old and new values are shown in hex.
  const ToolRun changed =
      diff([](dp::Application& app) { app.device_config_writes[0].value = 0x10; });
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.out,
            "changed   config write  config write 0x4018\n"
            "    value: 0xc000000d -> 0x10\n");
}

TEST_F(Diff, AReorderedInputListIsOneOrderChange) {
  // Swapping a and b gives one reordered change covering the whole list, carrying both orders, and
  // no added or removed input.
  const ToolRun reordered =
      diff([](dp::Application& app) { std::swap(app.inputs[0], app.inputs[1]); }, {"--json"});
  EXPECT_EQ(reordered.status, 1);
  const auto parsed = parse_json(reordered.out);
  ASSERT_TRUE(parsed) << parsed.error().text();
  const Json expected = Json::parse(R"({
    "format": "dova_package.diff/1",
    "before": "a.dovapkg",
    "after": "b.dovapkg",
    "same": false,
    "counts": [{"kind": "input", "added": 0, "removed": 0, "changed": 0, "reordered": 1}],
    "changes": [{"kind": "input", "change": "reordered", "item": "inputs",
                 "size_before": 0, "size_after": 0,
                 "fields": [{"field": "order",
                             "before": "[input \"a\", input \"b\", input \"c\"]",
                             "after": "[input \"b\", input \"a\", input \"c\"]"}]}]
  })");
  EXPECT_EQ(*parsed, expected);
}

TEST_F(Diff, ErrorsExitTwoAndNameTheFile) {
  write_record("a.dovapkg", base());
  write_text(path("garbage.dovapkg"), "not a package");
  // Errors exit with 2, kept apart from the 1 that means the packages differ, and standard output
  // stays empty.
  const ToolRun missing = run({"diff", "a.dovapkg", "missing.dovapkg"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "error: missing.dovapkg: Io(No such file or directory)\n");
  EXPECT_EQ(missing.out, "");
  // A file that is not a package is reported with its name first; the rest of the message is not
  // pinned.
  const ToolRun garbage = run({"diff", "garbage.dovapkg", "a.dovapkg"});
  EXPECT_EQ(garbage.status, 2);
  EXPECT_EQ(garbage.err.rfind("error: garbage.dovapkg: ", 0), 0u) << garbage.err;
  // A single package is a usage error and also exits with 2.
  const ToolRun usage = run({"diff", "a.dovapkg"});
  EXPECT_EQ(usage.status, 2);
}

// Every view of a diff that touches every kind of item, byte for byte against reference files in
// data/. The two applications are kept as documents there (diff_before.json, diff_after.json);
// the references were made by the first, document-building JSON writer, e.g.
//   dovapkg pack diff_before.json -o A.dovapkg && dovapkg pack diff_after.json -o B.dovapkg
//   dovapkg diff A.dovapkg B.dovapkg --json > diff_before_after.json
// A deliberate change of the output updates them (and, beyond new keys, the "format" version).
TEST_F(Diff, ViewsMatchTheReferenceFiles) {
  const std::filesystem::path data = DOVAPKG_TEST_DATA;
  // Both packages are built by pack from the JSON documents in data/, so the references depend
  // only on those documents and the tool.
  ASSERT_EQ(run({"pack", (data / "diff_before.json").string(), "-o", "A.dovapkg"}).status, 0);
  ASSERT_EQ(run({"pack", (data / "diff_after.json").string(), "-o", "B.dovapkg"}).status, 0);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string reference;
  } cases[] = {
      {{"diff", "A.dovapkg", "B.dovapkg", "--json"}, 1, "diff_before_after.json"},
      {{"diff", "A.dovapkg", "B.dovapkg"}, 1, "diff_before_after.txt"},
      {{"diff", "A.dovapkg", "B.dovapkg", "--stat"}, 1, "diff_before_after_stat.txt"},
      {{"diff", "A.dovapkg", "A.dovapkg", "--json"}, 0, "diff_same.json"},
  };
  // Each view must write nothing to standard error and match its reference exactly. Putting ==
  // inside EXPECT_TRUE reports only the reference's name on a mismatch, not both texts.
  for (const auto& c : cases) {
    const ToolRun result = run(c.args);
    EXPECT_EQ(result.status, c.status) << c.reference << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.reference;
    EXPECT_TRUE(result.out == read_text(data / c.reference)) << "differs from " << c.reference;
  }
}

}  // namespace
}  // namespace dovapkg::testing
