// The package subcommands: sample, validate, inspect, pack and tile-image.

#include <fmt/format.h>

#include <cstdio>

#include "application_document.hpp"
#include "commands.hpp"
#include "error_hints.hpp"
#include "files.hpp"
#include "json_form.hpp"
#include "output_checks.hpp"
#include "package_digests.hpp"
#include "package_files.hpp"
#include "package_summary.hpp"
#include "plural.hpp"
#include "reference.hpp"
#include "table.hpp"

namespace dovapkg {

namespace dp = dova::package;

namespace {

// "wrote FILE (N tiles, compiler V)" on standard error, which carries status; standard output
// may be the package itself.
void print_wrote(const std::string& out, const dp::Application& app) {
  fmt::print(stderr, "wrote {} ({}, compiler {})\n",
             out == STANDARD_OUTPUT ? "standard output" : out,
             plural(app.tiles.size(), "tile", "tiles"), printable(app.compiler_version));
}

}  // namespace

ToolResult<int> run_sample(const std::string& out) {
  const dp::Application app = dp::reference::extended_sample();
  if (auto saved = save_application(app, out); !saved) return tl::unexpected(saved.error());
  print_wrote(out, app);
  return 0;
}

ToolResult<int> run_validate(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& file : files) {
    auto bytes = read_file(file);
    if (!bytes) {
      fmt::print("{}: error: {}\n", file, bytes.error().message);
      status = 1;
      continue;
    }
    auto decoded = decode_application(file, *bytes);
    if (!decoded) {
      fmt::print("{}: error: {}\n", file, decoded.error().message);
      status = 1;
      continue;
    }
    fmt::print("{}: ok ({}, compiler {})\n", file,
               plural(decoded->value.tiles.size(), "tile", "tiles"),
               printable(decoded->value.compiler_version));
    std::fflush(stdout);  // the warning follows its file's line on a shared terminal
    warn_trailing(file, decoded->trailing);
  }
  return status;
}

ToolResult<int> run_inspect(const std::string& file, bool json, bool all) {
  // The bytes are kept for the package digest.
  auto bytes = read_file(file);
  if (!bytes) return tl::unexpected(bytes.error());
  auto decoded = decode_application(file, *bytes);
  if (!decoded) return tl::unexpected(decoded.error());
  warn_trailing(file, decoded->trailing);
  const dp::Application& app = decoded->value;
  if (!json) {
    auto digests = digests_text(app, *bytes, all);
    if (!digests) return tl::unexpected(digests.error());
    fmt::print("{}{}", inspect_text(app, all), *digests);
    return 0;
  }
  StdoutSink sink;
  TextOutput out(sink);
  if (auto written = write_application_document(out, app, *bytes); !written) {
    return tl::unexpected(written.error());
  }
  return 0;
}

ToolResult<int> run_pack(const std::string& json_file, const std::string& out) {
  if (auto checked = check_outputs({json_file}, {out}); !checked) {
    return tl::unexpected(checked.error());
  }
  auto text = read_text_file(json_file);
  if (!text) return tl::unexpected(text.error());
  auto json = parse_json(*text);
  if (!json) return tl::unexpected(file_error(json_file, json.error().message));
  auto app = application_from_json(*json);
  if (!app) return tl::unexpected(file_error(json_file, app.error().message));
  if (auto saved = save_application(*app, out); !saved) {
    // The library refused the application: the fault lies in the JSON file.
    if (saved.error().file.empty())
      return tl::unexpected(file_error(json_file, saved.error().message));
    return tl::unexpected(saved.error());
  }
  print_wrote(out, *app);
  return 0;
}

ToolResult<int> run_tile_image(const std::string& file, std::uint32_t tile,
                               const std::string& out) {
  if (auto checked = check_outputs({file}, {out}); !checked) return tl::unexpected(checked.error());
  auto app = load_application(file);
  if (!app) return tl::unexpected(app.error());
  auto image = app->tile_image(tile);
  if (!image) return tl::unexpected(file_error(file, explain_error(*app, image.error())));
  // The library found the tile and its segments, so there is a load base.
  const std::uint32_t load_base = tile_load_base(*app, tile).value_or(0);
  auto digest = dp::sha256(*image);
  if (!digest) return tl::unexpected(file_error(file, digest.error()));
  if (auto written = write_file(out, *image); !written) return tl::unexpected(written.error());
  fmt::print(stderr, "tile {}: load base {:#x}, {}, sha256 {}, written to {}\n", tile, load_base,
             plural(image->size(), "byte", "bytes"), digest->hex(),
             out == STANDARD_OUTPUT ? "standard output" : out);
  return 0;
}

}  // namespace dovapkg
