/*
 * Computes the sha256 digests that inspect reports, as plain text or as a JSON object, from an
 * application and the raw bytes of its package. Both forms start with the digest of the package
 * bytes. The text form adds one line per tile image only when asked. The JSON form always lists
 * each tile's image and segment digests and each binding's slice table digest. Any digest the
 * library fails to compute ends the call with that error, so no partial output is returned.
 */
#include "package_digests.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <vector>

namespace dovapkg {
namespace {

namespace dp = dova::package;

// A tile's image digest; none when the tile has no segments, which validation allows.
ToolResult<std::optional<dp::Sha256>> image_digest(const dp::Application& app,
                                                   const dp::TileImage& tile) {
  // An empty optional here is a success, kept apart from the error path below; callers print "(no
  // segments)" or null for it.
  if (tile.segments.empty()) return std::optional<dp::Sha256>();
  auto digest = dp::tile_image_digest(app, tile.physical_tile);
  if (!digest) return tl::unexpected(tool_error(digest.error()));
  return std::optional<dp::Sha256>(*digest);
}

}  // namespace

ToolResult<std::string> digests_text(const dp::Application& app,
                                     std::span<const std::uint8_t> package_bytes, bool all) {
  auto package = dp::package_digest(package_bytes);
  if (!package) return tl::unexpected(tool_error(package.error()));
  // The package line is written even when all is false, so a short run still shows the package
  // digest.
  std::string out = fmt::format("Digests (sha256):\n  package  {}\n", package->hex());
  if (!all) return out;
  for (const dp::TileImage& tile : app.tiles) {
    auto digest = image_digest(app, tile);
    if (!digest) return tl::unexpected(digest.error());
    out += fmt::format("  tile {} image  {}\n", tile.physical_tile,
                       *digest ? (*digest)->hex() : std::string("(no segments)"));
  }
  return out;
}

ToolResult<Json> digests_json(const dp::Application& app,
                              std::span<const std::uint8_t> package_bytes) {
  auto package = dp::package_digest(package_bytes);
  if (!package) return tl::unexpected(tool_error(package.error()));
  Json tiles = Json::array();
  for (const dp::TileImage& tile : app.tiles) {
    auto image = image_digest(app, tile);
    if (!image) return tl::unexpected(image.error());
    Json segments = Json::array();
    for (const dp::Segment& segment : tile.segments) {
      auto data = dp::segment_digest(segment);
      if (!data) return tl::unexpected(tool_error(data.error()));
      segments.push_back(Json{{"address", segment.address}, {"data", data->hex()}});
    }
    tiles.push_back(Json{{"physical_tile", tile.physical_tile},
                         {"image", *image ? Json((*image)->hex()) : Json(nullptr)},
                         {"segments", std::move(segments)}});
  }
  Json bindings = Json::array();
  // Captures bindings by reference so that all three lists append into one array, in input,
  // output, weight order.
  const auto add_bindings = [&](std::string_view direction,
                                const std::vector<dp::Binding>& list) -> ToolResult<void> {
    for (const dp::Binding& binding : list) {
      auto table = dp::slice_table_digest(binding);
      if (!table) return tl::unexpected(tool_error(table.error()));
      bindings.push_back(Json{{"direction", std::string(direction)},
                              {"name", binding.name},
                              {"slice_table", table->hex()}});
    }
    return {};
  };
  // The braced list calls all three lambdas before the loop starts, so every binding is tried;
  // only the first failure among them is returned.
  for (auto added : {add_bindings("input", app.inputs), add_bindings("output", app.outputs),
                     add_bindings("weight", app.weights)}) {
    if (!added) return tl::unexpected(added.error());
  }
  return Json{{"algorithm", "sha256"},
              {"package", package->hex()},
              {"tiles", std::move(tiles)},
              {"bindings", std::move(bindings)}};
}

}  // namespace dovapkg
