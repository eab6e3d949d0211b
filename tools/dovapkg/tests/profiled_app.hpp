#pragma once

// A small profiled application and a run's output buffer with known readings, shared by the
// end-to-end tests of the profiling commands.

#include <cstdint>
#include <string>
#include <vector>

#include "dova/package.hpp"
#include "process.hpp"

namespace dovapkg::testing {

void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value);

dova::package::ProfileStep step(std::uint32_t index, dova::package::ProfileStepKind kind,
                                const std::string& operation);

// Tiles 3 and 5 profiled. The output buffer holds a 16-byte output, then "profile.cycles" with
// tile 5's three readings before tile 3's four.
dova::package::Application profiled_app();

// Tile 3: 100 cycles of compute, 206 of exchange across the wrap, 100 idle. Tile 5: 250 of
// synchronisation, 1000 of compute.
inline const std::vector<std::uint32_t> TILE3 = {0xFFFFFF00u, 0xFFFFFF64u, 0x32u, 0x96u};
inline const std::vector<std::uint32_t> TILE5 = {100, 350, 1350};

// The output buffer of profiled_app() with the readings TILE3 and TILE5: 44 bytes.
std::vector<std::uint8_t> known_output();

// A test's directory holding profiled_app() as app.dovapkg and known_output() as output.bin.
class ProfiledRunTest : public ToolTest {
 protected:
  void SetUp() override;
  // Profiles the known readings at the clock rate into report.dovaprof.
  void profile(const std::string& clock) const;
};

}  // namespace dovapkg::testing
