/*
 * Builds the fixture for the profiling tests. profiled_app extends the reference sample with
 * copies of its first tile at physical tiles 3 and 5, gives those tiles profile steps, and
 * declares two outputs. known_output lays out bytes to match those outputs, and ProfiledRunTest
 * writes both into each test's directory before profile runs the profile command on them.
 */
#include "profiled_app.hpp"

#include <fmt/format.h>

#include "reference.hpp"

namespace dovapkg::testing {

namespace dp = dova::package;

// Little-endian: 0x96 appends 96 00 00 00.
void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The kernel name comes from the operation: "mm" gives "kernel.mm".
dp::ProfileStep step(std::uint32_t index, dp::ProfileStepKind kind, const std::string& operation) {
  return dp::ProfileStep{.local_index = index,
                         .operation = operation,
                         .kind = kind,
                         .kernel = fmt::format("kernel.{}", operation)};
}

dp::Application profiled_app() {
  using K = dp::ProfileStepKind;
  dp::Application app = dp::reference::sample();
  for (std::uint32_t t : {3u, 5u}) {
    // Each added tile is a copy of tile 0 that differs only in its physical tile.
    dp::TileImage tile = app.tiles[0];
    tile.physical_tile = t;
    app.tiles.push_back(tile);
  }
  app.profile_tiles = {
      {.physical_tile = 3,
       .steps = {step(0, K::Compute, "mm"), step(1, K::Exchange, "gather"),
                 step(2, K::Idle, "wait")}},
      {.physical_tile = 5,
       .steps = {step(0, K::Synchronization, "sync"), step(1, K::Compute, "mm2")}}};
  // The prefix slice is 16 u8 bytes. The profile.cycles slices put tile 5's 12 bytes (three u32)
  // at offset 0 and tile 3's 16 bytes (four u32) at offset 12: 28 bytes, the shape's seven u32.
  app.outputs = {{.name = "prefix",
                  .dtype = "u8",
                  .shape = {16},
                  .slices = {{.tile = 0, .tile_address = 0x4c000, .file_offset = 0, .size = 16}}},
                 {.name = "profile.cycles",
                  .dtype = "u32",
                  .shape = {7},
                  .slices = {{.tile = 5, .tile_address = 0xe0000, .file_offset = 0, .size = 12},
                             {.tile = 3, .tile_address = 0xe0000, .file_offset = 12, .size = 16}}}};
  return app;
}

std::vector<std::uint8_t> known_output() {
  // The 16 bytes of 0xA5 fill "prefix". Tile 5's readings come before tile 3's, as in the slices:
  // 16 + 12 + 16 = 44 bytes.
  std::vector<std::uint8_t> bytes(16, 0xA5);
  for (std::uint32_t r : TILE5) put_u32(bytes, r);
  for (std::uint32_t r : TILE3) put_u32(bytes, r);
  return bytes;
}

void ProfiledRunTest::SetUp() {
  ToolTest::SetUp();
  write_record("app.dovapkg", profiled_app());
  write_bytes(path("output.bin"), known_output());
}

void ProfiledRunTest::profile(const std::string& clock) const {
  // The clock text goes to --clock-hz as given, so callers can pass forms such as "1.5GHz".
  const ToolRun run_profile =
      run({"profile", "app.dovapkg", "output.bin", "--clock-hz", clock, "-o", "report.dovaprof"});
  ASSERT_EQ(run_profile.status, 0) << run_profile.err;
}

}  // namespace dovapkg::testing
