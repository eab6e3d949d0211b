// The package subcommands run as processes: sample, validate, inspect, pack and tile-image.

#include <fmt/format.h>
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

// Runs the dovapkg binary as a child process against packages in a per-test directory and checks
// its exit status, standard output, standard error and the files it leaves behind. Fixtures are
// built in memory from the reference applications, written with write_record or write_bytes, and
// then read back through read_package or read_bytes so the tool's bytes can be compared with the
// library's. The subcommands are chained here the way a user would chain them: sample, then
// validate, then inspect --json, then pack must give the same bytes back. Refusals are checked for
// their whole message and for leaving no output file, or leaving an existing one untouched.
// read_package records a test failure when the bytes do not parse and returns an empty
// Application, so the comparison that follows fails rather than the test crashing.
class PackageCommands : public ToolTest {
 protected:
  dp::Application read_package(const std::string& name) const {
    auto app = dp::Application::read(read_bytes(path(name)));
    EXPECT_TRUE(app) << app.error();
    return app ? *app : dp::Application{};
  }
};

TEST_F(PackageCommands, SampleValidateInspectJsonPackGivesTheSameBytes) {
  const ToolRun sample = run({"sample", "-o", "sample.dovapkg"});
  ASSERT_EQ(sample.status, 0) << sample.err;
  // sample writes the extended reference, not the plain one, so later checks on its summary
  // reflect that richer application.
  EXPECT_EQ(read_package("sample.dovapkg"), dp::reference::extended_sample());

  const ToolRun validate = run({"validate", "sample.dovapkg"});
  EXPECT_EQ(validate.status, 0);
  EXPECT_EQ(validate.out, "sample.dovapkg: ok (1 tile, compiler 0.1.0)\n");
  // A package that is valid is reported on standard output only; standard error must stay empty.
  EXPECT_EQ(validate.err, "");

  const ToolRun json = run({"inspect", "sample.dovapkg", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  write_text(path("sample.json"), json.out);
  const ToolRun pack = run({"pack", "sample.json", "-o", "packed.dovapkg"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  // pack must rebuild the package byte for byte from inspect's JSON, not just an equal
  // Application, so field order and encoding also round-trip.
  EXPECT_EQ(read_bytes(path("packed.dovapkg")), read_bytes(path("sample.dovapkg")));
}

TEST_F(PackageCommands, JsonRoundTripKeepsEveryPartAndSixtyFourBitValues) {
  // Every list of an application filled, with values at the edges of their widths.
  dp::Application app = dp::reference::extended_sample();
  // Quotes and non-ASCII characters test that the JSON escaping in inspect and the unescaping in
  // pack are inverse.
  app.compiler_version = "compiler \"x\" 2.0 – ü";
  // The shape holds the 32-bit maximum and the file offset the 64-bit maximum; the size of 0 keeps
  // the slice itself trivial.
  app.inputs.push_back(
      {.name = "in",
       .dtype = "f32",
       .shape = {4294967295u, 0},
       .slices = {
           {.tile = 0, .tile_address = 0x4c000, .file_offset = 18446744073709551615u, .size = 0}}});
  // An empty dtype, shape and slice list check that empty values survive rather than being dropped
  // from the JSON.
  app.weights.push_back({.name = "w", .dtype = "", .shape = {}, .slices = {}});
  app.entry_points.push_back({.name = "", .command = 4294967295u, .external_syncs = 7});
  app.host_exchange.pages.push_back({.index = 4294967295u, .size = 18446744073709551615u});
  write_record("edge.dovapkg", app);

  const ToolRun json = run({"inspect", "edge.dovapkg", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // 18446744073709551615 must appear as exact digits: a JSON reader that went through a double
  // would round it, since a double cannot hold every integer above 2^53.
  EXPECT_NE(json.out.find("18446744073709551615"), std::string::npos);
  write_text(path("edge.json"), json.out);
  const ToolRun pack = run({"pack", "edge.json", "-o", "edge2.dovapkg"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(read_bytes(path("edge2.dovapkg")), read_bytes(path("edge.dovapkg")));
  // Both checks are needed: equal bytes show the encoding is stable, equal Applications show no
  // field was lost in both directions alike.
  EXPECT_EQ(read_package("edge2.dovapkg"), app);
}

TEST_F(PackageCommands, ValidateReportsEveryFileAndFailsIfAnyFails) {
  write_record("good.dovapkg", dp::reference::sample());
  write_text(path("garbage.dovapkg"), "this is not a package");
  // Half of a valid message: the framing still parses far enough to be called a package, unlike
  // the garbage file.
  std::vector<std::uint8_t> truncated = [&] {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(dp::reference::extended_sample().write(bytes));
    bytes.resize(bytes.size() / 2);
    return bytes;
  }();
  write_bytes(path("truncated.dovapkg"), truncated);

  const ToolRun run_all =
      run({"validate", "good.dovapkg", "missing.dovapkg", "garbage.dovapkg", "truncated.dovapkg"});
  // One failing file is enough to make the whole run exit 1, yet every file is still reported.
  EXPECT_EQ(run_all.status, 1);
  std::istringstream lines(run_all.out);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  // Exactly one line per argument, in argument order, with no extra summary line.
  ASSERT_EQ(got.size(), 4u) << run_all.out;
  EXPECT_EQ(got[0], "good.dovapkg: ok (1 tile, compiler 0.1.0)");
  EXPECT_EQ(got[1], "missing.dovapkg: error: Io(No such file or directory)");
  EXPECT_EQ(got[2].rfind("garbage.dovapkg: error: Capnp(", 0), 0u) << got[2];
  EXPECT_EQ(got[3].rfind("truncated.dovapkg: error: Capnp(", 0), 0u) << got[3];

  // Naming the same good file twice is not an error in itself.
  EXPECT_EQ(run({"validate", "good.dovapkg", "good.dovapkg"}).status, 0);
}

TEST_F(PackageCommands, BytesAfterThePackageAreReportedNotHidden) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(dp::reference::sample().write(bytes));
  // Four bytes after a complete message are not part of it; the file still validates.
  bytes.insert(bytes.end(), {'j', 'u', 'n', 'k'});
  write_bytes(path("long.dovapkg"), bytes);
  const ToolRun validate = run({"validate", "long.dovapkg"});
  EXPECT_EQ(validate.status, 0);
  EXPECT_EQ(validate.out, "long.dovapkg: ok (1 tile, compiler 0.1.0)\n");
  EXPECT_EQ(validate.err,
            "warning: long.dovapkg: 4 bytes after the end of the message are ignored\n");
  const ToolRun inspect = run({"inspect", "long.dovapkg"});
  EXPECT_EQ(inspect.status, 0);
  EXPECT_EQ(inspect.err,
            "warning: long.dovapkg: 4 bytes after the end of the message are ignored\n");
}

TEST_F(PackageCommands, OutputThroughLinksAndToDevices) {
  write_record("sample.dovapkg", dp::reference::sample());
  // A symbolic link stays a link; the file it names gets the image.
  write_text(path("real.bin"), "old");
  // The link target is relative, so it resolves against the link's own directory, here the test
  // directory.
  std::filesystem::create_symlink("real.bin", path("link.bin"));
  ASSERT_EQ(run({"tile-image", "sample.dovapkg", "--tile", "0", "-o", "link.bin"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.bin")));
  // real.bin held the three bytes of "old"; afterwards it holds only the eight-byte image, so the
  // target is replaced whole, not written over in part.
  EXPECT_EQ(read_bytes(path("real.bin")), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
  // A link to a file still to be made, through a chain of links and another directory: the file
  // is made where the last link points, and every link stays.
  std::filesystem::create_directory(path("sub"));
  // Resolved from inside sub, "../made.bin" points back up to made.bin in the test directory,
  // which does not exist yet.
  std::filesystem::create_symlink("../made.bin", path("sub/last.bin"));
  std::filesystem::create_symlink("sub/last.bin", path("first.bin"));
  ASSERT_EQ(run({"tile-image", "sample.dovapkg", "--tile", "0", "-o", "first.bin"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path("first.bin")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("sub/last.bin")));
  EXPECT_EQ(read_bytes(path("made.bin")), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
  // A loop of links is refused and leaves both links as they were.
  std::filesystem::create_symlink("loop_b.bin", path("loop_a.bin"));
  std::filesystem::create_symlink("loop_a.bin", path("loop_b.bin"));
  const ToolRun loop = run({"tile-image", "sample.dovapkg", "--tile", "0", "-o", "loop_a.bin"});
  EXPECT_EQ(loop.status, 1);
  // The message is the system's text for a symbolic-link loop, prefixed with the output name the
  // user gave.
  EXPECT_EQ(loop.err, "error: loop_a.bin: Io(Too many levels of symbolic links)\n");
  EXPECT_TRUE(std::filesystem::is_symlink(path("loop_a.bin")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("loop_b.bin")));
  // A device is written to, not replaced.
  ASSERT_EQ(run({"tile-image", "sample.dovapkg", "--tile", "0", "-o", "/dev/null"}).status, 0);
  // /dev/null is still a character device afterwards, so the tool wrote into it instead of
  // renaming a new file over it.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST_F(PackageCommands, InspectSummarisesEveryPart) {
  write_record("sample.dovapkg", dp::reference::extended_sample());
  const ToolRun inspect = run({"inspect", "sample.dovapkg"});
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  for (const char* expected :
       {"Compiler version: 0.1.0", "Tiles: 1 (1 segment, 4 data bytes, 8 memory bytes)",
        "Bindings: 0 inputs, 0 outputs, 0 weights", "Host exchange: 2 pages, 1 call",
        "2 slices in 1 batch, 32 bytes", "Entry points: 0", "Configuration writes: 1",
        "0x4018  0xc000000d", "Profile plans: 1 (1 step)", "Debug map: 1 symbol, 1 region",
        "linked executable   any  0x4c000     8"}) {
    // Each expected text is looked for as a substring; the failure message prints both the missing
    // text and the whole output.
    EXPECT_NE(inspect.out.find(expected), std::string::npos) << expected << "\n" << inspect.out;
  }
}

TEST_F(PackageCommands, InspectCountsOneOfAThingInTheSingular) {
  dp::Application app = dp::reference::extended_sample();
  // at(0) relies on the extended reference having at least one host call, as its summary of one
  // call shows.
  dp::HostCall& call = app.host_exchange.calls.at(0);
  call.inputs.resize(1);
  call.inputs[0].size = 1;
  // One input of size 1 ending the only batch gives the singular forms "1 slice" and "1 byte" next
  // to "1 batch".
  call.input_batch_ends = {1};
  // Validated first so a failure here points at the edited fixture, not at inspect.
  ASSERT_TRUE(app.validate()) << app.validate().error().to_string();
  write_record("one.dovapkg", app);
  const ToolRun inspect = run({"inspect", "one.dovapkg"});
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  EXPECT_NE(inspect.out.find("1 slice in 1 batch, 1 byte "), std::string::npos) << inspect.out;
}

TEST_F(PackageCommands, InspectCondensesThousandsOfTilesUnlessAll) {
  dp::Application app = dp::reference::sample();
  // Copies of tile 0 with physical tiles 1 to 2999 make 3000 tiles in all.
  for (std::uint32_t t = 1; t < 3000; ++t) {
    dp::TileImage tile = app.tiles[0];
    tile.physical_tile = t;
    app.tiles.push_back(tile);
  }
  write_record("big.dovapkg", app);
  const ToolRun condensed = run({"inspect", "big.dovapkg"});
  ASSERT_EQ(condensed.status, 0) << condensed.err;
  // With 2980 tiles folded away, the condensed listing shows 20 rows.
  EXPECT_NE(condensed.out.find("... 2980 more tiles (--all lists every row)"), std::string::npos)
      << condensed.out;
  // The last tile, 2999, is still listed in the condensed form.
  EXPECT_NE(condensed.out.find("\n  2999 "), std::string::npos);
  const ToolRun all = run({"inspect", "big.dovapkg", "--all"});
  ASSERT_EQ(all.status, 0);
  EXPECT_EQ(all.out.find("more tiles"), std::string::npos);
  // Tile 1500 sits in the folded middle, so it appears only with --all.
  EXPECT_NE(all.out.find("\n  1500 "), std::string::npos);
}

TEST_F(PackageCommands, TileImageWritesTheReferenceTileImage) {
  write_record("sample.dovapkg", dp::reference::extended_sample());
  // --tile takes one id per use, so the file may follow it.
  const ToolRun image = run({"tile-image", "--tile", "0", "sample.dovapkg", "-o", "tile0.bin"});
  ASSERT_EQ(image.status, 0) << image.err;
  // The eight bytes are the reference tile's image: four data bytes followed by zeros up to its
  // memory size of 8.
  EXPECT_EQ(read_bytes(path("tile0.bin")), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
  // Nothing goes to standard output when the image goes to a file; the status line is on standard
  // error.
  EXPECT_EQ(image.out, "");
  // SHA-256 of 01 02 03 04 00 00 00 00.
  EXPECT_EQ(image.err,
            "tile 0: load base 0x4c000, 8 bytes, sha256 "
            "e25f9f0a2c2664632d1be5e2f25b2794c371091b61eb762ad98861da3a2221ee, written to "
            "tile0.bin\n");

  const ToolRun unknown = run({"tile-image", "sample.dovapkg", "--tile", "7", "-o", "tile7.bin"});
  EXPECT_EQ(unknown.status, 1);
  // The error lists the tiles the package does have, here only tile 0.
  EXPECT_EQ(unknown.err,
            "error: sample.dovapkg: Invalid(\"unknown tile 7\") (the package's tiles are 0)\n");
  // A refused tile leaves no output file behind.
  EXPECT_FALSE(std::filesystem::exists(path("tile7.bin")));
}

// One case for PackRefuses: the test name, the JSON input and the exact standard error expected
// from pack.
struct PackRefusal {
  const char* name;
  const char* json;
  const char* error;  // standard error, whole
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const PackRefusal& value, std::ostream* out) { *out << value.name; }

// Parameterised over PackRefusal; each case is run twice, into a fresh directory and over an
// existing file.
class PackRefuses : public ToolTest, public ::testing::WithParamInterface<PackRefusal> {};

TEST_P(PackRefuses, WithTheMessageAndWritesNothing) {
  write_text(path("app.json"), GetParam().json);
  const ToolRun fresh = run({"pack", "app.json", "-o", "app.dovapkg"});
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.err, GetParam().error);
  EXPECT_EQ(fresh.out, "");
  EXPECT_FALSE(std::filesystem::exists(path("app.dovapkg")));

  // A file already in the way is left exactly as it was, and no temporary file remains.
  write_text(path("app.dovapkg"), "previous contents");
  EXPECT_EQ(run({"pack", "app.json", "-o", "app.dovapkg"}).status, 1);
  EXPECT_EQ(read_text(path("app.dovapkg")), "previous contents");
  std::size_t entries = 0;
  // Counting every entry in the directory catches a temporary file left behind by a failed write.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2u);  // app.json and app.dovapkg
}

// Cases cover JSON parsing and schema errors first, then refusals that come from the library's own
// validation.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackRefuses,
    ::testing::Values(
        PackRefusal{"Validation", "{}", "error: app.json: Invalid(\"application has no tiles\")\n"},
        PackRefusal{"UnknownKey", R"({"tiles": [{"segments": [{}, {"adress": 1}]}]})",
                    "error: app.json: tiles[0].segments[1].adress: unknown key\n"},
        PackRefusal{"OutOfRange", R"({"tiles": [{"segments": [{}, {"address": 4294967296}]}]})",
                    "error: app.json: tiles[0].segments[1].address: 4294967296 is out of range "
                    "for a 32-bit field (0 to 4294967295)\n"},
        PackRefusal{"WrongType", R"({"tiles": [{"physical_tile": "0"}]})",
                    "error: app.json: tiles[0].physical_tile: expected an unsigned integer, "
                    "found string\n"},
        PackRefusal{"BadHex", R"({"tiles": [{"segments": [{"data": "0x01"}]}]})",
                    "error: app.json: tiles[0].segments[0].data: invalid hexadecimal digit "
                    "\"x\" at position 1\n"},
        PackRefusal{"NewerFormat", R"({"format": "dova_package.application/2", "tiles": []})",
                    "error: app.json: format: \"dova_package.application/2\" is version 2 of "
                    "dova_package.application, which this dovapkg does not read (it reads "
                    "version 1)\n"},
        PackRefusal{"ReportFormat", R"({"format": "dova_package.report/1", "clock_hz": 1})",
                    "error: app.json: format: \"dova_package.report/1\" is a "
                    "dova_package.report document, not a dova_package.application document\n"},
        PackRefusal{"BadFormatName", R"({"format": "application"})",
                    "error: app.json: format: \"application\" is not a format name such as "
                    "\"dova_package.application/1\"\n"},
        PackRefusal{"FormatNotText", R"({"format": 1})",
                    "error: app.json: format: expected a string, found number\n"},
        PackRefusal{"NotJson", "tiles:",
                    "error: app.json: invalid JSON: parse error at line 1, "
                    "column 2: syntax error while parsing value - invalid "
                    "literal; last read: 'ti'\n"},
        // Refusals by the library: the message points at the item at fault and keeps the
        // library's text.
        PackRefusal{"SegmentBelowTheWindow",
                    R"({"tiles": [{"segments": [{"address": 311296, "memory_size": 4},
                                              {"address": 311288, "memory_size": 8}]}]})",
                    "error: app.json: tiles[0].segments[1]: Invalid(\"invalid segment on tile 0: "
                    "address=0x4bff8 end=0x4c000 memory_size=8 data_size=0\") (segments must lie "
                    "in the tile memory window 0x4c000..0xe8000, with no more data than their "
                    "memory_size)\n"},
        PackRefusal{"SegmentOverflow",
                    R"({"tiles": [{"physical_tile": 2},
                                {"physical_tile": 1, "segments":
                                    [{"address": 4294967295, "memory_size": 2}]}]})",
                    "error: app.json: tiles[1].segments[0]: Invalid(\"segment address overflow\") "
                    "(segments must lie in the tile memory window 0x4c000..0xe8000, with no more "
                    "data than their memory_size)\n"},
        PackRefusal{"DuplicateTile", R"({"tiles": [{"physical_tile": 4}, {"physical_tile": 4}]})",
                    "error: app.json: tiles[1].physical_tile: Invalid(\"duplicate physical tile "
                    "4\")\n"},
        PackRefusal{"SliceOnAMissingTile",
                    R"({"tiles": [{"physical_tile": 0}, {"physical_tile": 2}],
                      "outputs": [{"name": "out", "slices": [{"tile": 9,
                                   "tile_address": 311296, "size": 4}]}]})",
                    "error: app.json: outputs[0].slices[0]: Invalid(\"binding out references "
                    "invalid tile memory\") (tile 9 does not exist; the tiles are 0, 2)\n"},
        PackRefusal{"SliceAboveTheWindow",
                    R"({"tiles": [{}], "weights": [{"name": "w", "slices": [
                      {"tile_address": 311296}, {"tile_address": 950256, "size": 32}]}]})",
                    "error: app.json: weights[0].slices[1]: Invalid(\"binding w references invalid "
                    "tile memory\") (binding slices must lie in the tile memory window "
                    "0x4c000..0xe8000)\n"},
        PackRefusal{"DuplicateBinding",
                    R"({"tiles": [{}], "inputs": [{"name": "x"}], "weights": [{"name": "x"}]})",
                    "error: app.json: weights[0].name: Invalid(\"empty or duplicate binding x\") "
                    "(inputs, outputs and weights share one set of names, none of them empty)\n"},
        PackRefusal{"ProfilePlanOfAMissingTile",
                    R"({"tiles": [{}], "profile_tiles": [{"physical_tile": 6}]})",
                    "error: app.json: profile_tiles[0].physical_tile: Invalid(\"invalid tile "
                    "profile plan\") (tile 6 does not exist; the tiles are 0)\n"}),
    case_name);

// The missing directories are not created; the error names the output path, not the input.
TEST_F(PackageCommands, OutputIntoAMissingDirectoryNamesTheFile) {
  write_text(path("app.json"), dump_json(to_json(dp::reference::sample())));
  const ToolRun pack = run({"pack", "app.json", "-o", "no/such/dir/app.dovapkg"});
  EXPECT_EQ(pack.status, 1);
  EXPECT_EQ(pack.err, "error: no/such/dir/app.dovapkg: Io(No such file or directory)\n");
}

// Three tiles, one of them without segments.
dp::Application three_tiles() {
  dp::Application app;
  app.tiles = {
      dp::TileImage{5, 0, 0, 0, {dp::Segment{0x4c000, 4, {1, 2}, 0}}},
      dp::TileImage{2, 0, 0, 0, {}},
      dp::TileImage{
          9, 0, 0, 0, {dp::Segment{0x4c010, 2, {7, 8}, 0}, dp::Segment{0x4c000, 1, {6}, 0}}}};
  return app;
}

// What tile-image says of the image of tile 5 or 9 of three_tiles() it writes into `directory`.
std::string image_written(std::uint32_t tile, const std::string& directory) {
  // Only tiles 5 and 9 of three_tiles() have images; any tile number other than 5 gets tile 9's
  // text.
  const std::string image =
      tile == 5
          ? "4 bytes, sha256 d81fe96dc500bc43e1cd5800bef9d72b3d030bdb7e860e10c522e4246b30bd93"
          : "18 bytes, sha256 69926ca97276c1190325b9f7af0c2cbc782c7308fe00a17337d866f4d95dae25";
  const std::string number = std::to_string(tile);
  // The file name is directory + "/tile-N.bin", the naming tile-image uses when it writes into a
  // directory.
  return "tile " + number + ": load base 0x4c000, " + image + ", written to " + directory +
         "/tile-" + number + ".bin\n";
}

TEST_F(PackageCommands, TileImageAllWritesEveryImageInOneRead) {
  write_record("app.dovapkg", three_tiles());
  // --all with -o names a directory that does not exist yet, so the tool must create it.
  const ToolRun all = run({"tile-image", "app.dovapkg", "--all", "-o", "images"});
  ASSERT_EQ(all.status, 0) << all.err;
  // Status lines go to standard error, after every image is in place.
  EXPECT_EQ(all.out, "");
  // Tiles were given as 5, 2, 9 but reported as 2, 5, 9; tile 2 has no segments and is skipped
  // with a note, not an error.
  EXPECT_EQ(all.err, "tile 2: no loadable segments, no image written\n" +
                         image_written(5, "images") + image_written(9, "images"));
  EXPECT_EQ(read_bytes(path("images/tile-5.bin")), (std::vector<std::uint8_t>{1, 2, 0, 0}));
  // Tile 9's segments lie at 0x4c010 (two bytes 7, 8) and 0x4c000 (one byte 6), so the image runs
  // from 0x4c000 to 0x4c012: 18 bytes, with 6 at offset 0 and 7, 8 at offsets 16 and 17.
  std::vector<std::uint8_t> nine(18, 0);
  nine[0] = 6;
  nine[16] = 7;
  nine[17] = 8;
  EXPECT_EQ(read_bytes(path("images/tile-9.bin")), nine);
  // Tile 2 has nothing to load, so no empty file is made for it.
  EXPECT_FALSE(std::filesystem::exists(path("images/tile-2.bin")));
  // Written from a pipe, nothing on standard error is a progress line.
  EXPECT_EQ(all.err.find('\r'), std::string::npos);
  EXPECT_EQ(all.err.find("MiB/s"), std::string::npos);
}

// The image directory is where the system puts it: ".." after a link leads out of the link's
// target, not back beside the link; "missing/.." passes through a directory made for it.
TEST_F(PackageCommands, TileImageDirectoriesAreWhereTheSystemPutsThem) {
  write_record("app.dovapkg", three_tiles());
  std::filesystem::create_directories(path("real/sub"));
  std::filesystem::create_directory_symlink("real/sub", path("link"));
  struct Case {
    const char* out;
    const char* where;  // where the images land
  };
  // link points to real/sub, so "link/../imgs" is real/imgs; "missing/../x" needs missing to exist
  // before ".." can be followed, and ends at x.
  for (const Case& c : {Case{"link/../imgs", "real/imgs"}, Case{"missing/../x", "x"}}) {
    SCOPED_TRACE(c.out);
    const ToolRun all = run({"tile-image", "app.dovapkg", "--all", "-o", c.out});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_TRUE(std::filesystem::exists(path(c.where) / "tile-5.bin"));
  }
  // No imgs beside the link shows ".." was not resolved by trimming the path text.
  EXPECT_FALSE(std::filesystem::exists(path("imgs")));
}

// Many images of different sizes pass through the digests' buffers in turn: each printed digest
// and each file is its own tile's image.
TEST_F(PackageCommands, TileImageAllGivesEveryImageItsOwnDigest) {
  dp::Application app;
  for (std::uint32_t tile = 0; tile < 48; ++tile) {
    // Sizes spread over 1 to 20000 bytes: tile 0 gets 1 byte, tile 1 gets 7920, tile 3 gets 23757
    // % 20000 + 1 = 3758.
    const std::uint32_t size = 1 + (tile * 7919) % 20000;
    // Addresses step 0, 8, 16 with tile % 3, so load bases and image lengths vary between
    // neighbouring tiles.
    dp::Segment segment{0x4c000 + 8 * (tile % 3), size, std::vector<std::uint8_t>(size), 0};
    // Each byte is offset by the tile number, so two tiles of the same size would still differ in
    // content.
    for (std::uint32_t i = 0; i < size; ++i) segment.data[i] = static_cast<std::uint8_t>(i + tile);
    app.tiles.push_back(dp::TileImage{tile, 0, 0, 0, {segment}});
  }
  write_record("many.dovapkg", app);
  const ToolRun all = run({"tile-image", "many.dovapkg", "--all", "-o", "images"});
  ASSERT_EQ(all.status, 0) << all.err;
  std::string expected;
  for (const dp::TileImage& tile : app.tiles) {
    // The library's own tile_memory gives the expected image and load base, so the tool must agree
    // with it byte for byte.
    const auto memory = app.tile_memory(tile.physical_tile);
    ASSERT_TRUE(memory);
    const std::vector<std::uint8_t>& image = memory->bytes;
    const std::string file = "images/tile-" + std::to_string(tile.physical_tile) + ".bin";
    EXPECT_EQ(read_bytes(path(file)), image) << file;
    expected += fmt::format("tile {}: load base {:#x}, {} {}, sha256 {}, written to {}\n",
                            tile.physical_tile, memory->load_base, image.size(),
                            image.size() == 1 ? "byte" : "bytes", dp::sha256(image)->hex(), file);
  }
  // Lines come in app.tiles order, which here is tile 0 to 47 ascending.
  EXPECT_EQ(all.err, expected);
}

TEST_F(PackageCommands, RepeatedTileOptionsWriteIntoADirectory) {
  write_record("app.dovapkg", three_tiles());
  const ToolRun two = run({"tile-image", "app.dovapkg", "--tile", "9", "--tile", "5", "-o", "out"});
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, "");
  // With repeated --tile the status lines follow the option order, 9 then 5.
  EXPECT_EQ(two.err, image_written(9, "out") + image_written(5, "out"));
  EXPECT_EQ(read_bytes(path("out/tile-5.bin")), (std::vector<std::uint8_t>{1, 2, 0, 0}));
  // Named without --all, a tile without segments is an error.
  const ToolRun empty = run({"tile-image", "app.dovapkg", "--tile", "5", "--tile", "2", "-o", "e"});
  EXPECT_EQ(empty.status, 1);
  // Unlike under --all, a named tile with nothing to load fails the whole command.
  EXPECT_EQ(empty.err, "error: app.dovapkg: tile 2: Invalid(\"tile has no loadable segments\")\n");
  // The images are written all or none: tile 5's is not written either.
  EXPECT_FALSE(std::filesystem::exists(path("e/tile-5.bin")));
  // An image that would replace the package itself is refused, and nothing is written.
  write_record("tile-5.bin", three_tiles());
  const std::vector<std::uint8_t> package = read_bytes(path("tile-5.bin"));
  // Writing every image into "." would make tile-5.bin, which is the input package's own name.
  const ToolRun over = run({"tile-image", "tile-5.bin", "--all", "-o", "."});
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.err.find("is the same file as input tile-5.bin"), std::string::npos) << over.err;
  EXPECT_EQ(read_bytes(path("tile-5.bin")), package);
  // The refusal comes before any image is written, so tile 9's file is not made either.
  EXPECT_FALSE(std::filesystem::exists(path("tile-9.bin")));
  // Several images cannot share standard output.
  const ToolRun piped = run({"tile-image", "app.dovapkg", "--tile", "5", "--tile", "9", "-o", "-"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "");
  // Standard output can take only one image, so two requested tiles with "-o -" is refused.
  EXPECT_EQ(piped.err, "error: several images need a directory for -o, not standard output\n");
  // Neither --tile nor --all exits 2, a usage error, distinct from the status 1 of a failed
  // command.
  EXPECT_EQ(run({"tile-image", "app.dovapkg", "-o", "x"}).status, 2);
  // --all and --tile together are also a usage error.
  EXPECT_EQ(run({"tile-image", "app.dovapkg", "--all", "--tile", "5", "-o", "x"}).status, 2);
}

TEST_F(PackageCommands, ValidateReadsAPipe) {
  const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(dp::reference::extended_sample().write(out));
    return out;
  }();
  // The input named "pipe" is read from the bytes run_piped supplies, and that name is what the
  // output reports.
  const ToolRun validate = run_piped({"validate", "pipe"}, bytes);
  EXPECT_EQ(validate.status, 0) << validate.err;
  // Only the start is checked, since the extended sample's summary is covered elsewhere.
  EXPECT_EQ(validate.out.rfind("pipe: ok (", 0), 0u) << validate.out;
}

TEST_F(PackageCommands, APipeIsReadToTheEndOfItsPackage) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(dp::reference::sample().write(bytes));
  // Zero bytes of junk must give no warning; four must give one.
  for (const std::size_t junk : {0, 4}) {
    SCOPED_TRACE(junk);
    std::vector<std::uint8_t> stream = bytes;
    stream.insert(stream.end(), junk, 'j');
    const ToolRun validate = run_piped({"validate", "pipe"}, stream);
    EXPECT_EQ(validate.status, 0) << validate.err;
    EXPECT_EQ(validate.out, "pipe: ok (1 tile, compiler 0.1.0)\n");
    // Of a stream only the package is read, so the bytes after it are not counted.
    EXPECT_EQ(validate.err,
              junk == 0 ? "" : "warning: pipe: bytes after the end of the message are ignored\n");
  }
}

// An endless input is read no further than the command needs: the segment table of /dev/zero
// describes an empty message, refused at once, where reading the device whole would have taken
// all memory.
TEST_F(PackageCommands, AnEndlessDeviceIsRefusedAtOnce) {
  write_record("app.dovapkg", dp::reference::sample());
  const std::string refused =
      "Capnp(message has an empty first segment) (not a dovapkg package or report)\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Each subcommand that reads a package or report is refused with the same reader message, only
  // its prefix differing between the validate form on standard output and the error form on
  // standard error.
  const Case cases[] = {
      {{"validate", "/dev/zero"}, 1, "/dev/zero: error: " + refused, ""},
      {{"inspect", "/dev/zero"}, 1, "", "error: /dev/zero: " + refused},
      {{"tile-image", "/dev/zero", "--all", "-o", "images"}, 1, "", "error: /dev/zero: " + refused},
      {{"simulate", "/dev/zero", "-o", "output.bin"}, 1, "", "error: /dev/zero: " + refused},
      {{"diff", "app.dovapkg", "/dev/zero"}, 2, "", "error: /dev/zero: " + refused},
      {{"report", "/dev/zero"}, 1, "", "error: /dev/zero: " + refused},
      {{"compare", "/dev/zero", "/dev/zero"}, 1, "", "error: /dev/zero: " + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // run_capped is the same runner the other /dev/zero checks use; each case must end with the
    // reader's refusal.
    const ToolRun result = run_capped(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace dovapkg::testing
