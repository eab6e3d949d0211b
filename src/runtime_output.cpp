// The runtime output buffer's length, and the layout of the counter readings in it, checked
// against the plans.

#include "dova/package/runtime_output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "dova/package/constants.hpp"
#include "dova/package/wire.hpp"
#include "guarded.hpp"

namespace dova::package {
namespace {

tl::unexpected<PackageError> fail(std::string message) {
  return tl::unexpected(PackageError::invalid(std::move(message)));
}

Result<std::uint64_t> output_size(const Application& app) {
  std::uint64_t total = 0;
  for (const Binding& output : app.outputs) {
    const auto next = checked_add(total, binding_size(output));
    if (!next) return fail("output binding size overflow");
    total = *next;
  }
  return total;
}

Result<std::vector<TileReadings>> readings(const Application& app, std::uint64_t buffer_size) {
  // The profile binding starts after the outputs before it.
  std::uint64_t binding_base = 0;
  const Binding* profile = nullptr;
  for (const Binding& binding : app.outputs) {
    if (binding.name == PROFILE_BINDING_NAME) {
      profile = &binding;
      break;
    }
    const auto next = checked_add(binding_base, binding_size(binding));
    if (!next) return fail("output binding size overflow");
    binding_base = *next;
  }
  if (profile == nullptr) return fail("application has no cycle profile binding");

  // The last slice of each tile counts. Sorted, not hashed: the standard library hashes a tile id
  // to itself, and ids chosen as multiples of a hash table's bucket count would make every
  // lookup walk all of them.
  std::vector<const RegionSlice*> slices;
  slices.reserve(profile->slices.size());
  for (const RegionSlice& slice : profile->slices) slices.push_back(&slice);
  std::stable_sort(slices.begin(), slices.end(),
                   [](const RegionSlice* a, const RegionSlice* b) { return a->tile < b->tile; });
  // The last of the slices of `tile`, or none.
  const auto slice_of = [&](std::uint32_t tile) -> const RegionSlice* {
    const auto after =
        std::upper_bound(slices.begin(), slices.end(), tile,
                         [](std::uint32_t t, const RegionSlice* slice) { return t < slice->tile; });
    return after == slices.begin() || after[-1]->tile != tile ? nullptr : after[-1];
  };

  std::vector<TileReadings> layout;
  layout.reserve(app.profile_tiles.size());
  for (const TileProfilePlan& plan : app.profile_tiles) {
    const RegionSlice* found = slice_of(plan.physical_tile);
    if (found == nullptr) {
      return fail(fmt::format("cycle profile has no slice for tile {}", plan.physical_tile));
    }
    const RegionSlice& slice = *found;

    const auto count = checked_add<std::uint64_t>(plan.steps.size(), 1);
    const auto expected = count ? checked_mul(*count, PROFILE_READING_BYTES) : std::nullopt;
    if (!expected) return fail("profile sample size overflow");
    if (slice.size != *expected) {
      return fail(fmt::format("cycle profile slice for tile {} has size {}, expected {}",
                              plan.physical_tile, slice.size, *expected));
    }
    const auto start = checked_add(binding_base, slice.file_offset);
    if (!start) return fail("profile output offset overflow");
    const auto end = checked_add(*start, slice.size);
    if (!end) return fail("profile output range overflow");
    if (*end > buffer_size) return fail("profile binding exceeds runtime output");
    layout.push_back(TileReadings{plan.physical_tile, *start, *count});
  }
  return layout;
}

}  // namespace

Result<std::uint64_t> runtime_output_size(const Application& app) {
  // The maps and the errors' texts allocate; running out of memory is an error value too.
  return guarded([&] { return output_size(app); });
}

Result<std::vector<TileReadings>> profile_readings(const Application& app,
                                                   std::uint64_t output_size) {
  return guarded([&] { return readings(app, output_size); });
}

Result<std::uint64_t> profile_readings_end(const Application& app, std::uint64_t output_size) {
  auto layout = profile_readings(app, output_size);
  if (!layout) return tl::unexpected(std::move(layout.error()));
  std::uint64_t end = 0;
  // Each end was checked against the buffer's size, so none overflows.
  for (const TileReadings& plan : *layout) {
    end = std::max(end, plan.offset + plan.count * PROFILE_READING_BYTES);
  }
  return end;
}

StreamExtent runtime_output_extent(const Application& app) {
  const auto size = runtime_output_size(app);
  const auto end =
      profile_readings_end(app, size.value_or(std::numeric_limits<std::uint64_t>::max()));
  // Readings that cannot be placed in a buffer of any length give their error whatever the bytes:
  // none are needed.
  if (!end) return StreamExtent::first(0);
  const std::uint64_t keep = *end;
  if (keep > MAX_HELD_RUNTIME_OUTPUT) {
    return StreamExtent::refused(PackageError::invalid(
        fmt::format("the readings end at byte {} of the runtime output, past the {} bytes of a "
                    "stream held in memory: read it from a file",
                    keep, MAX_HELD_RUNTIME_OUTPUT)));
  }
  return StreamExtent::first(keep, size.value_or(keep));
}

}  // namespace dova::package
