// The package subcommands: sample, validate, inspect, pack and tile-image.

#include <fmt/format.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "application_document.hpp"
#include "commands.hpp"
#include "digest_queue.hpp"
#include "error_hints.hpp"
#include "files.hpp"
#include "json_form.hpp"
#include "output_checks.hpp"
#include "package_digests.hpp"
#include "package_files.hpp"
#include "package_summary.hpp"
#include "plural.hpp"
#include "progress.hpp"
#include "reference.hpp"
#include "status_lines.hpp"
#include "table.hpp"

namespace dovapkg {

namespace dp = dova::package;

namespace {

// "wrote FILE (N tiles, compiler V)" on standard error, which carries status; standard output
// may be the package itself.
void print_wrote(const std::string& out, const dp::Application& app) {
  print_status("wrote {} ({}, compiler {})\n", shown_output(out),
               plural(app.tiles.size(), "tile", "tiles"), printable(app.compiler_version));
}

}  // namespace

ToolResult<int> run_sample(const std::string& out) {
  const dp::Application app = dp::reference::extended_sample();
  if (auto saved = save_application(app, out); !saved) return tl::unexpected(saved.error());
  print_wrote(out, app);
  return 0;
}

// Reads each package through a view of its mapping: only the structure is decoded, and no
// segment byte is touched.
ToolResult<int> run_validate(const std::vector<std::string>& files) {
  if (auto checked = check_outputs(files, {std::string(STANDARD_OUTPUT)}); !checked) {
    return tl::unexpected(checked.error());
  }
  int status = 0;
  for (const std::string& file : files) {
    auto package = open_package(file);
    if (!package) {
      fmt::print("{}: error: {}\n", terminal_text(file), terminal_text(package.error().message));
      status = 1;
      continue;
    }
    const dp::ApplicationView& app = package->view.application();
    fmt::print("{}: ok ({}, compiler {})\n", terminal_text(file),
               plural(app.tiles.size(), "tile", "tiles"), printable(app.compiler_version));
    std::fflush(stdout);  // the warning follows its file's line on a shared terminal
    warn_trailing(file, *package);
  }
  return status;
}

// The summary reads the view of the mapped package; only --json, which prints every segment's
// data, converts it into records, and streams them out.
ToolResult<int> run_inspect(const InspectOptions& options) {
  const std::string& file = options.file;
  if (auto checked = check_outputs({file}, {std::string(STANDARD_OUTPUT)}); !checked) {
    return tl::unexpected(checked.error());
  }
  auto package = open_package(file);
  if (!package) return tl::unexpected(package.error());
  warn_trailing(file, *package);
  // The digests are of records; the summary itself reads the view.
  auto app = package->view.to_application();
  if (!app) return tl::unexpected(file_error(file, app.error()));
  const std::span<const std::uint8_t> bytes = package->file.bytes();
  if (!options.json) {
    auto digests = digests_text(*app, bytes, options.all);
    if (!digests) return tl::unexpected(digests.error());
    fmt::print("{}{}", inspect_text(package->view.application(), options.all), *digests);
    return 0;
  }
  StdoutSink sink;
  TextOutput out(sink);
  if (auto written = write_application_document(out, *app, bytes); !written) {
    return tl::unexpected(written.error());
  }
  return 0;
}

ToolResult<int> run_pack(const std::string& json_file, const std::string& out) {
  if (auto checked = check_outputs({json_file}, {out}); !checked) {
    return tl::unexpected(checked.error());
  }
  // Memory is held to the tree, with segment data as bytes rather than hexadecimal, and then the
  // records: the text is read as it is parsed, and the tree is gone before the package is written.
  auto app = [&]() -> ToolResult<dp::Application> {
    auto json = [&]() -> ToolResult<Json> {
      auto text = InputFile::open(json_file);
      if (!text) return tl::unexpected(text.error());
      Progress progress("JSON read", (*text)->size());
      (*text)->report_to(progress);
      auto parsed = parse_json((*text)->stream(), JsonStrings::CompactHex);
      // A read error cut the text short: it, not the parser's complaint, is the fault.
      if (auto read = (*text)->status(); !read) return tl::unexpected(read.error());
      return parsed;
    }();
    if (!json) {
      if (!json.error().file.empty()) return tl::unexpected(json.error());
      return tl::unexpected(file_error(json_file, json.error().message));
    }
    auto read = application_from_json(std::move(*json));
    if (!read) return tl::unexpected(file_error(json_file, read.error().message));
    return read;
  }();
  if (!app) return tl::unexpected(app.error());
  if (auto saved = save_application(*app, out); !saved) {
    // The library refused the application: the fault lies in the JSON file.
    if (saved.error().file.empty())
      return tl::unexpected(file_error(json_file, saved.error().message));
    return tl::unexpected(saved.error());
  }
  print_wrote(out, *app);
  return 0;
}

namespace {

// The error of a tile the package cannot give an image of, explained as for the whole
// application. Only this failure converts the view into records.
ToolError tile_error(const std::string& file, const dp::PackageView& view, std::uint32_t tile,
                     const dp::PackageError& error) {
  auto app = view.to_application();
  if (!app) return file_error(file, error);
  // Of several tiles asked for, the one without segments is named: the library's message is
  // about the tile it was given.
  const bool empty_tile = std::ranges::any_of(app->tiles, [tile](const dp::TileImage& image) {
    return image.physical_tile == tile && image.segments.empty();
  });
  std::string message = explain_error(*app, error);
  return file_error(file, empty_tile ? fmt::format("tile {}: {}", tile, message) : message);
}

struct PlannedImage {
  std::uint32_t tile;
  dp::TileExtent extent;
  std::string out;
  std::string digest;  // SHA-256 of the image as written, in hex
};

}  // namespace

// Every image is built straight from the mapped package when its file is written; the images are
// written all or none.
ToolResult<int> run_tile_image(const TileImageOptions& options) {
  // One tile without --all keeps the plain form: -o names the image file.
  const bool single = !options.all && options.tiles.size() == 1;
  if (!single && is_standard_output(options.out)) {
    return tl::unexpected(
        tool_error("several images need a directory for -o, not standard output"));
  }
  const auto image_path = [&](std::uint32_t tile) {
    return single
               ? options.out
               : (std::filesystem::path(options.out) / fmt::format("tile-{}.bin", tile)).string();
  };
  // With --tile the outputs are known before anything is read; with --all once the package is.
  std::vector<std::string> outputs;
  for (const std::uint32_t tile : options.tiles) outputs.push_back(image_path(tile));
  if (auto checked = check_outputs({options.file}, outputs); !checked) {
    return tl::unexpected(checked.error());
  }

  auto package = open_package(options.file);
  if (!package) return tl::unexpected(package.error());
  warn_trailing(options.file, *package);
  const dp::PackageView& view = package->view;

  std::vector<std::uint32_t> tiles = options.tiles;
  if (options.all) {
    for (const dp::TileImageView& tile : view.application().tiles) {
      tiles.push_back(tile.physical_tile);
    }
  }
  std::vector<PlannedImage> images;
  std::uint64_t total = 0;
  for (const std::uint32_t tile : tiles) {
    auto extent = view.tile_extent(tile);
    if (!extent) {
      // A valid package may hold tiles without segments: --all passes over them.
      if (options.all) {
        print_status("tile {}: no loadable segments, no image written\n", tile);
        continue;
      }
      return tl::unexpected(tile_error(options.file, view, tile, extent.error()));
    }
    total += extent->size;
    images.push_back({tile, *extent, image_path(tile)});
  }
  if (options.all) {
    outputs.clear();
    for (const PlannedImage& image : images) outputs.push_back(image.out);
    if (auto checked = check_outputs({options.file}, outputs); !checked) {
      return tl::unexpected(checked.error());
    }
  }
  std::optional<OutputDirectory> directory;
  if (!single) {
    auto made = OutputDirectory::create(options.out);
    if (!made) return tl::unexpected(made.error());
    directory.emplace(std::move(*made));
  }

  {  // the progress line is gone before the status lines
    Progress progress("tile images", total);
    std::vector<DigestQueue::Digest> digests(images.size());
    DigestQueue hashing;
    std::optional<ToolError> failure;
    OutputSet set;
    for (std::size_t i = 0; i < images.size(); ++i) {
      set.add(images[i].out, [&, i](TextOutput& out) {
        const PlannedImage& image = images[i];
        std::vector<std::uint8_t>& buffer = hashing.next_buffer(image.extent.size);
        // The extent was found above, so the image has its size and the fill cannot fail.
        if (auto filled = view.tile_image_into(image.tile, buffer); !filled) {
          if (!failure) failure = tile_error(options.file, view, image.tile, filled.error());
          hashing.queue(digests[i]);
          return;
        }
        // The digest is taken on a second thread while the image is written.
        hashing.queue(digests[i]);
        out.put(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
        progress.advance(buffer.size());
      });
    }
    // Every digest is taken before the first image is renamed into place, so that a fault in
    // any image leaves every target as it was. An image written to standard output comes after
    // that check: its digest is checked after the commit.
    const auto images_sound = [&]() -> ToolResult<void> {
      hashing.finish();
      if (failure) return tl::unexpected(*failure);
      // A digest fails only where the crypto library does (memory ran out): not the file's fault.
      for (const DigestQueue::Digest& digest : digests) {
        if (digest && !*digest) return tl::unexpected(tool_error(digest->error().message()));
      }
      return {};
    };
    if (auto written = set.commit(images_sound); !written) {
      return tl::unexpected(written.error());
    }
    if (auto sound = images_sound(); !sound) return tl::unexpected(sound.error());
    for (std::size_t i = 0; i < images.size(); ++i) {
      const auto& digest = digests[i].value();  // stored for every image written
      if (!digest) return tl::unexpected(tool_error(digest.error().message()));
      images[i].digest = digest->hex();
    }
  }
  if (directory) directory->keep();
  for (const PlannedImage& image : images) {
    print_status("tile {}: load base {:#x}, {}, sha256 {}, written to {}\n", image.tile,
                 image.extent.load_base, plural(image.extent.size, "byte", "bytes"), image.digest,
                 shown_output(image.out));
  }
  return 0;
}

}  // namespace dovapkg
