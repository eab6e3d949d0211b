// The digests that inspect and its JSON form show, checked against the library's.

#include <gtest/gtest.h>

#include "json_form.hpp"
#include "process.hpp"
#include "reference.hpp"

namespace dovapkg::testing {
namespace {

namespace dp = dova::package;

// Records a failure when the library returns an error but still returns an empty string, so the
// test goes on and the missing digest shows up as a mismatch.
std::string hex(const dp::Result<dp::Sha256>& digest) {
  EXPECT_TRUE(digest);
  return digest ? digest->hex() : std::string();
}

class Digests : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    app_ = dp::reference::extended_sample();
    // Tile 4 has two segments, each with fewer data bytes than its memory_size. The input "in"
    // covers 4 bytes at its first segment's address.
    app_.tiles.push_back(dp::TileImage{
        .physical_tile = 4,
        .segments = {dp::Segment{.address = 0x4C000, .memory_size = 4, .data = {9}},
                     dp::Segment{.address = 0x4C010, .memory_size = 2, .data = {5, 6}}}});
    app_.inputs.push_back(dp::Binding{
        .name = "in", .slices = {dp::RegionSlice{.tile = 4, .tile_address = 0x4C000, .size = 4}}});
    // bytes_ keeps the exact encoding, so the expected package digest is computed from the same
    // bytes the tool reads.
    ASSERT_TRUE(app_.write(bytes_));
    write_bytes(path("app.dovapkg"), bytes_);
  }

  dp::Application app_;
  std::vector<std::uint8_t> bytes_;
};

TEST_F(Digests, InspectShowsThePackageDigestAndWithAllEachTileImage) {
  // The expected lines come from the library's own digest functions on app_ and bytes_, so the
  // tool must agree with them to the character.
  const std::string package = "  package  " + hex(dp::package_digest(bytes_)) + "\n";
  const std::string tile4 = "  tile 4 image  " + hex(dp::tile_image_digest(app_, 4)) + "\n";

  const ToolRun brief = run({"inspect", "app.dovapkg"});
  ASSERT_EQ(brief.status, 0) << brief.err;
  EXPECT_NE(brief.out.find("Digests (sha256):\n" + package), std::string::npos) << brief.out;
  // Without --all, the tile image digests are left out.
  EXPECT_EQ(brief.out.find("tile 4 image"), std::string::npos);

  const ToolRun all = run({"inspect", "app.dovapkg", "--all"});
  ASSERT_EQ(all.status, 0) << all.err;
  // With --all, the tile lines follow the package line, tile 0 first and then tile 4.
  EXPECT_NE(all.out.find(package + "  tile 0 image  " + hex(dp::tile_image_digest(app_, 0)) + "\n" +
                         tile4),
            std::string::npos)
      << all.out;
}

TEST_F(Digests, InspectJsonCarriesEveryDigestAndPackIgnoresThem) {
  const ToolRun json = run({"inspect", "app.dovapkg", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto parsed = parse_json(json.out);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ((*parsed)["format"], "dova_package.application/1");
  const Json& digests = (*parsed)["digests"];
  EXPECT_EQ(digests["algorithm"], "sha256");
  EXPECT_EQ(digests["package"], hex(dp::package_digest(bytes_)));
  // There are two tiles: tile 0 from the sample and the added tile 4, which sits at index 1.
  ASSERT_EQ(digests["tiles"].size(), 2u);
  const Json& tile = digests["tiles"][1];
  EXPECT_EQ(tile["physical_tile"], 4);
  EXPECT_EQ(tile["image"], hex(dp::tile_image_digest(app_, 4)));
  ASSERT_EQ(tile["segments"].size(), 2u);
  EXPECT_EQ(tile["segments"][1]["address"], 0x4C010);
  EXPECT_EQ(tile["segments"][1]["data"], hex(dp::segment_digest(app_.tiles[1].segments[1])));
  ASSERT_EQ(digests["bindings"].size(), 1u);
  EXPECT_EQ(digests["bindings"][0]["direction"], "input");
  EXPECT_EQ(digests["bindings"][0]["name"], "in");
  EXPECT_EQ(digests["bindings"][0]["slice_table"], hex(dp::slice_table_digest(app_.inputs[0])));

  // Digests that no longer match the contents change nothing: pack recomputes nothing from them.
  (*parsed)["digests"]["package"] = "0";
  write_text(path("app.json"), dump_json(*parsed));
  const ToolRun pack = run({"pack", "app.json", "-o", "packed.dovapkg"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(read_bytes(path("packed.dovapkg")), bytes_);
}

}  // namespace
}  // namespace dovapkg::testing
