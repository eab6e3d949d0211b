/*
 * Turns a library error about an application into a JSON path and a hint. It matches the error's
 * message text against known prefixes and suffixes, then walks the application again to find the
 * first item that breaks the rule that was matched. Only errors of kind Invalid are placed, and an
 * unrecognised message gives an empty place, so explain_error then prints the library's text
 * alone. The walks go through tiles, then inputs, outputs and weights in that order, and stop at
 * the first fault. When no fault is found, the hint is kept with an empty path.
 */
#include "error_hints.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <set>

namespace dovapkg {
namespace {

namespace dp = dova::package;

// Caps how many tile ids a hint lists.
constexpr std::size_t LISTED_TILES = 10;

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal rather
  // than throwing.
  return text.substr(0, prefix.size()) == prefix;
}

std::string window_hint(std::string_view what) {
  return fmt::format("{} must lie in the tile memory window {:#x}..{:#x}", what,
                     dp::TILE_MEMORY_BASE, dp::TILE_MEMORY_END);
}

std::string tile_ids(const dp::Application& app) {
  std::vector<std::uint32_t> ids;
  for (const dp::TileImage& tile : app.tiles) {
    if (ids.size() == LISTED_TILES) break;
    ids.push_back(tile.physical_tile);
  }
  // With 13 tiles this gives the first 10 ids followed by " and 3 more".
  return fmt::format("{}{}", fmt::join(ids, ", "),
                     app.tiles.size() > LISTED_TILES
                         ? fmt::format(" and {} more", app.tiles.size() - LISTED_TILES)
                         : "");
}

// The application's tile ids. Ordered sets here, not hash tables: the standard library hashes an
// id to itself, and ids a package chose as multiples of the bucket count would make each test
// walk all of them.
std::set<std::uint32_t> tile_set(const dp::Application& app) {
  std::set<std::uint32_t> ids;
  for (const dp::TileImage& tile : app.tiles) ids.insert(tile.physical_tile);
  return ids;
}

ErrorPlace segment_place(const dp::Application& app) {
  for (std::size_t t = 0; t < app.tiles.size(); ++t) {
    const auto& segments = app.tiles[t].segments;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      const dp::Segment& segment = segments[s];
      // The sum is taken in 64 bits so it cannot wrap: address 0xFFFFFFF0 plus size 0x20 gives
      // 0x100000010, which fails the 32-bit check.
      const std::uint64_t end = std::uint64_t{segment.address} + segment.memory_size;
      if (end > std::numeric_limits<std::uint32_t>::max() ||
          segment.address < dp::TILE_MEMORY_BASE || end > dp::TILE_MEMORY_END ||
          segment.data.size() > segment.memory_size) {
        return {fmt::format("tiles[{}].segments[{}]", t, s),
                window_hint("segments") + ", with no more data than their memory_size"};
      }
    }
  }
  // No segment found at fault: the place has no path, only the rule.
  return {{}, window_hint("segments")};
}

struct BindingList {
  std::string_view name;
  const std::vector<dp::Binding>* bindings;
};

std::vector<BindingList> binding_lists(const dp::Application& app) {
  // The pointers refer into app, so the lists are valid only while app is. Their order sets both
  // the search order and the JSON names used in paths.
  return {{"inputs", &app.inputs}, {"outputs", &app.outputs}, {"weights", &app.weights}};
}

// The first slice of the named binding (any binding when the name is empty) that breaks the
// tile memory rules.
ErrorPlace slice_place(const dp::Application& app, std::optional<std::string_view> name) {
  const std::set<std::uint32_t> tiles = tile_set(app);
  for (const BindingList& list : binding_lists(app)) {
    for (std::size_t b = 0; b < list.bindings->size(); ++b) {
      const dp::Binding& binding = (*list.bindings)[b];
      // With no name given, every binding is checked.
      if (name && binding.name != *name) continue;
      for (std::size_t s = 0; s < binding.slices.size(); ++s) {
        const dp::RegionSlice& slice = binding.slices[s];
        const std::string path = fmt::format("{}[{}].slices[{}]", list.name, b, s);
        // A slice on a missing tile is reported before its address is checked.
        if (!tiles.contains(slice.tile)) {
          return {path, fmt::format("tile {} does not exist; the tiles are {}", slice.tile,
                                    tile_ids(app))};
        }
        const std::uint64_t end = std::uint64_t{slice.tile_address} + slice.size;
        if (slice.tile_address < dp::TILE_MEMORY_BASE || end > dp::TILE_MEMORY_END) {
          return {path, window_hint("binding slices")};
        }
      }
    }
  }
  return {{}, window_hint("binding slices")};
}

ErrorPlace binding_place(const dp::Application& app, std::string_view name) {
  for (const BindingList& list : binding_lists(app)) {
    for (std::size_t b = 0; b < list.bindings->size(); ++b) {
      // Gives the path only; the caller supplies the hint.
      if ((*list.bindings)[b].name == name) return {fmt::format("{}[{}]", list.name, b), {}};
    }
  }
  return {};
}

ErrorPlace duplicate_binding_place(const dp::Application& app) {
  std::set<std::string_view> seen;
  for (const BindingList& list : binding_lists(app)) {
    for (std::size_t b = 0; b < list.bindings->size(); ++b) {
      const std::string& name = (*list.bindings)[b].name;
      // The names share one set across all three lists: an input "x" followed by a weight "x" is
      // reported at weights[0].name.
      if (name.empty() || !seen.insert(name).second) {
        return {fmt::format("{}[{}].name", list.name, b),
                "inputs, outputs and weights share one set of names, none of them empty"};
      }
    }
  }
  return {};
}

ErrorPlace duplicate_tile_place(const dp::Application& app) {
  std::set<std::uint32_t> seen;
  for (std::size_t t = 0; t < app.tiles.size(); ++t) {
    if (!seen.insert(app.tiles[t].physical_tile).second) {
      // The second tile carrying an id is the one reported, with no hint.
      return {fmt::format("tiles[{}].physical_tile", t), {}};
    }
  }
  return {};
}

ErrorPlace profile_plan_place(const dp::Application& app) {
  const std::string hint =
      "each plan names an existing tile, no tile has two plans, and the steps' local_index "
      "counts 0, 1, 2, ...";
  const std::set<std::uint32_t> tiles = tile_set(app);
  std::set<std::uint32_t> planned;
  for (std::size_t p = 0; p < app.profile_tiles.size(); ++p) {
    const dp::TileProfilePlan& plan = app.profile_tiles[p];
    const std::string path = fmt::format("profile_tiles[{}]", p);
    if (!tiles.contains(plan.physical_tile)) {
      return {path + ".physical_tile", fmt::format("tile {} does not exist; the tiles are {}",
                                                   plan.physical_tile, tile_ids(app))};
    }
    if (!planned.insert(plan.physical_tile).second) return {path + ".physical_tile", hint};
    for (std::size_t s = 0; s < plan.steps.size(); ++s) {
      // Each step's local_index must equal its position: the indices 0, 1, 3 are reported at
      // steps[2].
      if (plan.steps[s].local_index != s) {
        return {fmt::format("{}.steps[{}].local_index", path, s), hint};
      }
    }
  }
  return {{}, hint};
}

// The tile id at the end of "... tile N" or after the prefix, when it is a number.
std::optional<std::string_view> after(std::string_view text, std::string_view prefix) {
  // Returns what follows the prefix, or nothing when the text does not start with it.
  if (!starts_with(text, prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

}  // namespace

ErrorPlace place_error(const dp::Application& app, const dp::PackageError& error) {
  if (error.kind() != dp::PackageError::Kind::Invalid) return {};
  const std::string_view message = error.message();
  if (starts_with(message, "invalid segment on tile ") || message == "segment address overflow") {
    return segment_place(app);
  }
  if (starts_with(message, "overlapping segments on tile ")) {
    return {{}, "the segments of one tile must not overlap"};
  }
  if (starts_with(message, "duplicate physical tile ")) return duplicate_tile_place(app);
  // "binding NAME references invalid tile memory" leaves "NAME references invalid tile memory"
  // here, and the suffix is cut off to get NAME.
  if (auto rest = after(message, "binding ")) {
    constexpr std::string_view invalid_memory = " references invalid tile memory";
    constexpr std::string_view too_large = " slice is too large";
    if (rest->ends_with(invalid_memory)) {
      return slice_place(app, rest->substr(0, rest->size() - invalid_memory.size()));
    }
    if (rest->ends_with(too_large)) {
      ErrorPlace place = binding_place(app, rest->substr(0, rest->size() - too_large.size()));
      // The hint is set even when no binding has that name, which leaves the path empty.
      place.hint = "a slice's size must fit in 32 bits";
      return place;
    }
    // This message names no binding, so every binding's slices are searched.
    if (*rest == "address overflow") return slice_place(app, std::nullopt);
  }
  if (starts_with(message, "empty or duplicate binding ")) return duplicate_binding_place(app);
  if (message == "invalid tile profile plan") return profile_plan_place(app);
  if (message == "application has no cycle profile binding") {
    return {{}, fmt::format("that is an output binding named \"{}\"", dp::PROFILE_BINDING_NAME)};
  }
  if (starts_with(message, "unknown tile ")) {
    return {{}, fmt::format("the package's tiles are {}", tile_ids(app))};
  }
  return {};
}

std::string explain_error(const dp::Application& app, const dp::PackageError& error) {
  const ErrorPlace place = place_error(app, error);
  // For example, "tiles[0].segments[1]: ERROR (HINT)"; without a path, the library's text comes
  // first on its own.
  std::string text =
      place.path.empty() ? error.to_string() : fmt::format("{}: {}", place.path, error.to_string());
  if (!place.hint.empty()) text += fmt::format(" ({})", place.hint);
  return text;
}

}  // namespace dovapkg
