// Consistency rules of an application package. The rules run in a fixed order and the first one
// that breaks ends validation, so the message a caller sees does not depend on anything examined
// later. A valid application costs one pass over each list plus a sort of its ids, names and page
// indices and the per-tile sort of segment ranges; a message is formatted only for the rule that
// fails.
//
// Ids and names are compared in sorted vectors, not hash tables: the standard library hashes an
// integer to itself, so a package whose tile ids or page indices are multiples of the table's
// bucket count puts them all in one bucket, and every insertion and lookup walks all of them (a
// 1 MB package took 30 s). Sorting costs the same whatever the values.
#include <algorithm>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dova/package/constants.hpp"
#include "dova/package/package_view.hpp"
#include "dova/package/records.hpp"
#include "dova/package/wire.hpp"
#include "guarded.hpp"

namespace dova::package {
namespace {

// Values a package chooses, sorted, for membership tests.
template <class T>
class SortedSet {
 public:
  explicit SortedSet(std::vector<T> values) : values_(std::move(values)) {
    std::sort(values_.begin(), values_.end());
  }
  bool contains(const T& value) const {
    return std::binary_search(values_.begin(), values_.end(), value);
  }
  bool has_repeats() const {
    return std::adjacent_find(values_.begin(), values_.end()) != values_.end();
  }

 private:
  std::vector<T> values_;
};

using TileIds = SortedSet<std::uint32_t>;

// For each position of `keys`, whether an earlier position holds the same key: the duplicate a
// walk in list order would meet first.
template <class T>
std::vector<bool> repeats_earlier(const std::vector<T>& keys) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<bool> repeated(keys.size(), false);
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (keys[order[i]] == keys[order[i - 1]]) repeated[order[i]] = true;
  }
  return repeated;
}

// Page index → page size, sorted by index.
class PageSizes {
 public:
  template <class Pages>
  explicit PageSizes(const Pages& pages) {
    sizes_.reserve(pages.size());
    for (const HostPage& page : pages) sizes_.emplace_back(page.index, page.size);
    std::sort(sizes_.begin(), sizes_.end());
  }
  bool has_repeats() const {
    return std::adjacent_find(sizes_.begin(), sizes_.end(), [](const auto& a, const auto& b) {
             return a.first == b.first;
           }) != sizes_.end();
  }
  // The size of the page with this index, if there is one.
  std::optional<std::uint64_t> size_of(std::uint32_t index) const {
    const auto found = std::lower_bound(sizes_.begin(), sizes_.end(), index,
                                        [](const std::pair<std::uint32_t, std::uint64_t>& page,
                                           std::uint32_t i) { return page.first < i; });
    if (found == sizes_.end() || found->first != index) return std::nullopt;
    return found->second;
  }

 private:
  std::vector<std::pair<std::uint32_t, std::uint64_t>> sizes_;
};

// [start, end) of one segment in tile memory.
using Range = std::pair<std::uint32_t, std::uint32_t>;

tl::unexpected<PackageError> fail(std::string message) {
  return tl::unexpected(PackageError::invalid(std::move(message)));
}

bool inside_tile_memory(std::uint32_t start, std::uint32_t end) {
  return start >= TILE_MEMORY_BASE && end <= TILE_MEMORY_END;
}

// One message for both faults, so which is met first does not matter.
Result<void> check_config_writes(const std::vector<DeviceConfigWrite>& writes) {
  std::vector<std::uint32_t> offsets;
  offsets.reserve(writes.size());
  for (const DeviceConfigWrite& write : writes) {
    if (write.offset % 4 != 0) return fail("unaligned or duplicate device configuration write");
    offsets.push_back(write.offset);
  }
  if (SortedSet<std::uint32_t>(std::move(offsets)).has_repeats()) {
    return fail("unaligned or duplicate device configuration write");
  }
  return {};
}

template <class Tile>
Result<void> check_segments(const Tile& tile) {
  for (const auto& segment : tile.segments) {
    const std::optional<std::uint32_t> end = checked_add(segment.address, segment.memory_size);
    if (!end) return fail("segment address overflow");
    if (!inside_tile_memory(segment.address, *end) || segment.data.size() > segment.memory_size) {
      return fail(fmt::format(
          "invalid segment on tile {}: address=0x{:x} end=0x{:x} memory_size={} data_size={}",
          tile.physical_tile, segment.address, *end, segment.memory_size, segment.data.size()));
    }
  }
  return {};
}

// Runs after check_segments, so no end overflows. Empty segments take no part: they may lie
// inside another segment. `ranges` is scratch space reused across tiles.
template <class Tile>
Result<void> check_overlaps(const Tile& tile, std::vector<Range>& ranges) {
  ranges.clear();
  ranges.reserve(tile.segments.size());
  for (const auto& segment : tile.segments) {
    if (segment.memory_size != 0) {
      ranges.emplace_back(segment.address, segment.address + segment.memory_size);
    }
  }
  std::sort(ranges.begin(), ranges.end());
  const auto overlap = std::adjacent_find(
      ranges.begin(), ranges.end(),
      [](const Range& first, const Range& second) { return first.second > second.first; });
  if (overlap != ranges.end()) {
    const Range& first = overlap[0];
    const Range& second = overlap[1];
    return fail(fmt::format("overlapping segments on tile {}: 0x{:x}..0x{:x} and 0x{:x}..0x{:x}",
                            tile.physical_tile, first.first, first.second, second.first,
                            second.second));
  }
  return {};
}

template <class Tile>
std::vector<std::uint32_t> tile_ids_of(const std::vector<Tile>& tiles) {
  std::vector<std::uint32_t> ids;
  ids.reserve(tiles.size());
  for (const Tile& tile : tiles) ids.push_back(tile.physical_tile);
  return ids;
}

// Each tile is examined completely before the next one's duplicate test. `ids` are the tiles' ids,
// in their order.
template <class Tile>
Result<void> check_tiles(const std::vector<Tile>& tiles, const std::vector<std::uint32_t>& ids) {
  const std::vector<bool> repeated = repeats_earlier(ids);
  std::vector<Range> ranges;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const Tile& tile = tiles[i];
    if (repeated[i]) return fail(fmt::format("duplicate physical tile {}", tile.physical_tile));
    if (auto checked = check_segments(tile); !checked) return checked;
    if (auto checked = check_overlaps(tile, ranges); !checked) return checked;
  }
  return {};
}

template <class Step>
bool steps_in_order(const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].local_index != i) return false;
  }
  return true;
}

// One message for every fault, so which is met first does not matter.
template <class Plan>
Result<void> check_profile_plans(const std::vector<Plan>& plans, const TileIds& tile_ids) {
  for (const Plan& plan : plans) {
    if (!tile_ids.contains(plan.physical_tile) || !steps_in_order(plan.steps)) {
      return fail("invalid tile profile plan");
    }
  }
  if (TileIds(tile_ids_of(plans)).has_repeats()) return fail("invalid tile profile plan");
  return {};
}

template <class Region>
bool valid_region(const Region& region, const TileIds& tile_ids) {
  return !region.name.empty() && region.size != 0 && checked_add(region.address, region.size) &&
         (region.physical_tile == NO_SINGLE_TILE || tile_ids.contains(region.physical_tile));
}

template <class Symbol, class Region>
Result<void> check_debug_map(const std::vector<Symbol>& symbols, const std::vector<Region>& regions,
                             const TileIds& tile_ids) {
  const bool valid = std::none_of(symbols.begin(), symbols.end(),
                                  [](const Symbol& symbol) { return symbol.name.empty(); }) &&
                     std::all_of(regions.begin(), regions.end(), [&](const Region& region) {
                       return valid_region(region, tile_ids);
                     });
  if (!valid) return fail("invalid package debug map");
  return {};
}

template <class Binding>
Result<void> check_binding_slices(const Binding& binding, const TileIds& tile_ids) {
  for (const RegionSlice& slice : binding.slices) {
    if (slice.size > std::numeric_limits<std::uint32_t>::max()) {
      return fail(fmt::format("binding {} slice is too large", binding.name));
    }
    const std::optional<std::uint32_t> end =
        checked_add(slice.tile_address, static_cast<std::uint32_t>(slice.size));
    if (!end) return fail("binding address overflow");
    if (!tile_ids.contains(slice.tile) || !inside_tile_memory(slice.tile_address, *end)) {
      return fail(fmt::format("binding {} references invalid tile memory", binding.name));
    }
  }
  return {};
}

// Inputs, outputs and weights share one namespace and are walked in that order.
template <class App>
Result<void> check_bindings(const App& app, const TileIds& tile_ids) {
  std::vector<std::string_view> names;
  names.reserve(app.inputs.size() + app.outputs.size() + app.weights.size());
  for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
    for (const auto& binding : *list) names.emplace_back(binding.name);
  }
  const std::vector<bool> repeated = repeats_earlier(names);
  std::size_t i = 0;
  for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
    for (const auto& binding : *list) {
      if (binding.name.empty() || repeated[i++]) {
        return fail(fmt::format("empty or duplicate binding {}", binding.name));
      }
      if (auto checked = check_binding_slices(binding, tile_ids); !checked) return checked;
    }
  }
  return {};
}

template <class Exchange>
Result<void> check_host_pages(const Exchange& host, const PageSizes& pages) {
  if (pages.has_repeats()) return fail("invalid host page table");
  for (std::uint32_t index : host.attach_order) {
    if (!pages.size_of(index)) return fail("invalid host page table");
  }
  return {};
}

// [offset, offset + size) lies within a page of page_size bytes; a sum past 2^64 - 1 does not.
bool fits_in_page(std::uint64_t offset, std::uint64_t size, std::uint64_t page_size) {
  const std::optional<std::uint64_t> end = checked_add(offset, size);
  return end && *end <= page_size;
}

// Boundaries rise strictly from at least 1 and the last one equals the slice count, so the
// batches are consecutive, non-empty and cover every slice. Every boundary is tested before the
// coverage.
Result<void> check_batch_ends(std::string_view call_name, std::string_view direction,
                              std::span<const std::uint32_t> ends, std::size_t slice_count) {
  std::size_t previous = 0;
  for (std::uint32_t end : ends) {
    if (end <= previous || end > slice_count) {
      return fail(
          fmt::format("host call {} has invalid {} batch boundary {}", call_name, direction, end));
    }
    previous = end;
  }
  if (previous != slice_count) {
    return fail(fmt::format("host call {} {} batches cover {} of {} slices", call_name, direction,
                            previous, slice_count));
  }
  return {};
}

// The command word is examined only when there are host calls to start.
template <class Exchange>
Result<void> check_startup(const Exchange& host, const PageSizes& pages) {
  if (host.calls.empty()) return {};
  const std::optional<std::uint64_t> page_size = pages.size_of(host.command_page);
  if (!page_size || !fits_in_page(host.command_offset, 4, *page_size)) {
    return fail("invalid host startup protocol");
  }
  return {};
}

template <class Call>
Result<void> check_host_slices(const Call& call, const std::vector<HostSlice>& slices,
                               const PageSizes& pages) {
  for (const HostSlice& slice : slices) {
    const std::optional<std::uint64_t> page_size = pages.size_of(slice.page);
    if (!page_size) return fail(fmt::format("host call {} references missing page", call.name));
    if (!fits_in_page(slice.page_offset, slice.size, *page_size)) {
      return fail(fmt::format("host call {} exceeds page bounds", call.name));
    }
  }
  return {};
}

template <class Call>
Result<void> check_host_call(const Call& call, const PageSizes& pages) {
  if (call.invocations == 0) {
    return fail(fmt::format("host call {} has no invocations", call.name));
  }
  if (auto checked =
          check_batch_ends(call.name, "input", call.input_batch_ends, call.inputs.size());
      !checked) {
    return checked;
  }
  if (auto checked =
          check_batch_ends(call.name, "output", call.output_batch_ends, call.outputs.size());
      !checked) {
    return checked;
  }
  if (auto checked = check_host_slices(call, call.inputs, pages); !checked) return checked;
  return check_host_slices(call, call.outputs, pages);
}

template <class Exchange>
Result<void> check_host_exchange(const Exchange& host) {
  const PageSizes pages(host.pages);
  if (auto checked = check_host_pages(host, pages); !checked) return checked;
  if (auto checked = check_startup(host, pages); !checked) return checked;
  for (const auto& call : host.calls) {
    if (auto checked = check_host_call(call, pages); !checked) return checked;
  }
  return {};
}

// The largest file_offset + size of the slices, each sum saturating at 2^64 - 1.
std::uint64_t file_image_size(const std::vector<RegionSlice>& slices) {
  std::uint64_t size = 0;
  for (const RegionSlice& slice : slices) {
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - slice.file_offset;
    const std::uint64_t end = slice.size > room ? std::numeric_limits<std::uint64_t>::max()
                                                : slice.file_offset + slice.size;
    size = std::max(size, end);
  }
  return size;
}

// The rules run on the owned records and on a package view alike: one implementation, so the two
// forms can never disagree.
template <class App>
Result<void> validate_application(const App& app) {
  if (app.tiles.empty()) return fail("application has no tiles");
  if (auto checked = check_config_writes(app.device_config_writes); !checked) return checked;
  std::vector<std::uint32_t> ids = tile_ids_of(app.tiles);
  if (auto checked = check_tiles(app.tiles, ids); !checked) return checked;
  const TileIds tile_ids(std::move(ids));
  if (auto checked = check_profile_plans(app.profile_tiles, tile_ids); !checked) return checked;
  if (auto checked = check_debug_map(app.debug_symbols, app.debug_regions, tile_ids); !checked) {
    return checked;
  }
  if (auto checked = check_bindings(app, tile_ids); !checked) return checked;
  return check_host_exchange(app.host_exchange);
}

}  // namespace

// Validation allocates (the sets of ids it has seen, the texts of its errors): running out of
// memory is an error value like any other, not an exception out of the library.
Result<void> Application::validate() const {
  return guarded([&] { return validate_application(*this); });
}

Result<void> PackageView::validate() const {
  return guarded([&] { return validate_application(application_); });
}

std::uint64_t binding_size(const Binding& binding) { return file_image_size(binding.slices); }

std::uint64_t binding_size(const BindingView& binding) { return file_image_size(binding.slices); }

Result<void> validate_host_batch_ends(const HostCall& call, std::string_view direction,
                                      std::span<const std::uint32_t> ends,
                                      std::size_t slice_count) {
  return guarded([&] { return check_batch_ends(call.name, direction, ends, slice_count); });
}

}  // namespace dova::package
