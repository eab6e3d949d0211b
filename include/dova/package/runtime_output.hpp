#pragma once

// The runtime output buffer of a run, and where a profiled run's cycle counter readings lie in it.
// The buffer holds the application's output bindings end to end, in list order, each
// binding_size() bytes long. The binding named PROFILE_BINDING_NAME ("profile.cycles") holds, for
// each profile plan of N steps, N + 1 little-endian 32-bit readings of the tile's counter
// (adjacent steps share one), in the binding's slice for that tile; a later slice for a tile
// replaces an earlier one.

#include <cstdint>
#include <vector>

#include "dova/package/error.hpp"
#include "dova/package/records.hpp"

namespace dova::package {

// The length of the runtime output buffer: the sum of binding_size() over `app.outputs`.
// Invalid("output binding size overflow") when the sum exceeds 2^64 - 1.
Result<std::uint64_t> runtime_output_size(const Application& app);

inline constexpr std::uint64_t PROFILE_READING_BYTES = 4;

// One plan's readings in the runtime output buffer.
struct TileReadings {
  std::uint32_t physical_tile = 0;
  std::uint64_t offset = 0;  // of the first reading, in bytes from the buffer's start
  std::uint64_t count = 0;   // the plan's step count + 1
  bool operator==(const TileReadings&) const = default;
};

// The readings of every plan in `app.profile_tiles`, in plan order, for a buffer of `output_size`
// bytes. Invalid errors, checked plan by plan in this order: "output binding size overflow",
// "application has no cycle profile binding", "cycle profile has no slice for tile T", "profile
// sample size overflow", "cycle profile slice for tile T has size S, expected E", "profile output
// offset overflow", "profile output range overflow", "profile binding exceeds runtime output".
// Application::profile_report reports the same errors.
Result<std::vector<TileReadings>> profile_readings(const Application& app,
                                                   std::uint64_t output_size);

// How much of the buffer's start Application::profile_report reads: up to the end of the last
// reading (0 without plans), for a buffer of `output_size` bytes, with the errors of
// profile_readings. A reader of a stream need keep no more.
Result<std::uint64_t> profile_readings_end(const Application& app, std::uint64_t output_size);

}  // namespace dova::package
