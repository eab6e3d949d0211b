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
#include "dova/package/mapped_file.hpp"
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

// The most of a runtime output read from a stream that a reader holds in memory: its bytes up to
// the last reading. A file is mapped instead, whatever its size.
inline constexpr std::uint64_t MAX_HELD_RUNTIME_OUTPUT = std::uint64_t{1} << 30;

// How far to read a runtime output that comes as a stream (MappedFile::open): its bytes up to the
// last reading kept, and the rest counted up to the length the outputs declare, so that its
// length can be checked without holding it. The outputs after the profile binding do not move
// the readings, so their sizes may overflow. Readings that cannot be placed in a buffer of any
// length need nothing read: profile_report gives their error whatever the bytes.
// Readings that end past MAX_HELD_RUNTIME_OUTPUT refuse the stream with Invalid("the readings end
// at byte N of the runtime output, past the 1073741824 bytes of a stream held in memory: read it
// from a file").
StreamExtent runtime_output_extent(const Application& app);

}  // namespace dova::package
