// The package subcommands: sample, validate, inspect, pack and tile-image.

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "commands.hpp"
#include "files.hpp"
#include "json_form.hpp"
#include "json_stream.hpp"
#include "package_files.hpp"
#include "package_summary.hpp"
#include "progress.hpp"
#include "reference.hpp"
#include "table.hpp"

namespace dovapkg {

namespace dp = dova::package;

ToolResult<int> run_sample(const std::string& out) {
  const dp::Application app = dp::reference::extended_sample();
  if (auto saved = save_application(app, out); !saved) return tl::unexpected(saved.error());
  fmt::print("wrote {} ({} tiles, compiler {})\n", out, app.tiles.size(), app.compiler_version);
  return 0;
}

// Reads each package through a view of its mapping: only the structure is decoded, and no
// segment byte is touched.
ToolResult<int> run_validate(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& file : files) {
    auto package = open_package(file);
    if (!package) {
      fmt::print("{}: error: {}\n", file, package.error().message);
      status = 1;
      continue;
    }
    const dp::ApplicationView& app = package->view.application();
    fmt::print("{}: ok ({} tiles, compiler {})\n", file, app.tiles.size(),
               printable(app.compiler_version));
    std::fflush(stdout);  // the warning follows its file's line on a shared terminal
    warn_trailing(file, package->trailing());
  }
  return status;
}

// The summary reads the view of the mapped package; only --json, which prints every segment's
// data, converts it into records, and streams them out.
ToolResult<int> run_inspect(const std::string& file, bool json, bool all) {
  if (json) {
    auto app = load_application(file);
    if (!app) return tl::unexpected(app.error());
    StdoutSink sink;
    TextOutput out(sink);
    JsonStream stream(out, 2);
    write_json(stream, *app);
    out.put('\n');
    return 0;
  }
  auto package = open_package(file);
  if (!package) return tl::unexpected(package.error());
  warn_trailing(file, package->trailing());
  fmt::print("{}", inspect_text(package->view.application(), all));
  return 0;
}

ToolResult<int> run_pack(const std::string& json_file, const std::string& out) {
  auto text = read_text_file(json_file);
  if (!text) return tl::unexpected(text.error());
  auto json = parse_json(*text);
  if (!json) return tl::unexpected(file_error(json_file, json.error().message));
  auto app = application_from_json(*json);
  if (!app) return tl::unexpected(file_error(json_file, app.error().message));
  if (auto saved = save_application(*app, out); !saved) return tl::unexpected(saved.error());
  fmt::print("wrote {} ({} tiles, compiler {})\n", out, app->tiles.size(),
             printable(app->compiler_version));
  return 0;
}

namespace {

// Builds each image straight from the mapped package into one buffer and writes it out.
ToolResult<void> write_tile_image(const dp::PackageView& view, std::uint32_t tile,
                                  const std::string& out, std::vector<std::uint8_t>& image,
                                  Progress& progress) {
  auto extent = view.tile_extent(tile);
  if (!extent) return tl::unexpected(tool_error(extent.error()));
  image.resize(extent->size);
  if (auto filled = view.tile_image_into(tile, image); !filled) {
    return tl::unexpected(tool_error(filled.error()));
  }
  if (auto written = write_file(out, image); !written) return tl::unexpected(written.error());
  progress.advance(image.size());
  fmt::print("tile {}: load base {:#x}, {} bytes, written to {}\n", tile, extent->load_base,
             image.size(), out);
  return {};
}

}  // namespace

ToolResult<int> run_tile_image(const TileImageOptions& options) {
  auto package = open_package(options.file);
  if (!package) return tl::unexpected(package.error());
  warn_trailing(options.file, package->trailing());
  const dp::PackageView& view = package->view;

  std::vector<std::uint32_t> tiles = options.tiles;
  if (options.all) {
    tiles.clear();
    for (const dp::TileImageView& tile : view.application().tiles) {
      tiles.push_back(tile.physical_tile);
    }
  }
  // One tile without --all keeps the old form: -o names the image file.
  const bool single = !options.all && tiles.size() == 1;
  if (!single) {
    std::error_code error;
    std::filesystem::create_directories(options.out, error);
    if (error) return tl::unexpected(file_error(options.out, dp::PackageError::io(error)));
  }
  std::uint64_t total = 0;
  for (const std::uint32_t tile : tiles) {
    if (auto extent = view.tile_extent(tile)) total += extent->size;
  }
  Progress progress("tile images", total);
  std::vector<std::uint8_t> image;
  for (const std::uint32_t tile : tiles) {
    // A valid package may hold tiles without segments: --all passes over them.
    if (options.all && !view.tile_extent(tile)) {
      fmt::print(stderr, "tile {}: no loadable segments, no image written\n", tile);
      continue;
    }
    const std::string out =
        single ? options.out
               : (std::filesystem::path(options.out) / fmt::format("tile-{}.bin", tile)).string();
    if (auto written = write_tile_image(view, tile, out, image, progress); !written) {
      return tl::unexpected(written.error());
    }
  }
  return 0;
}

}  // namespace dovapkg
