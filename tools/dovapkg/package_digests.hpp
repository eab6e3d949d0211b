#pragma once

// The content digests `inspect` shows, as text and as the "digests" object of the JSON form.

#include <cstdint>
#include <span>
#include <string>

#include "dova/package.hpp"
#include "json_form.hpp"
#include "tool_error.hpp"

namespace dovapkg {

// "Digests (sha256):" then the package's digest and, with `all`, each tile image's.
ToolResult<std::string> digests_text(const dova::package::Application& application,
                                     std::span<const std::uint8_t> package_bytes, bool all);

// {"algorithm": "sha256", "package": ..., "tiles": [{"physical_tile", "image", "segments":
// [{"address", "data"}]}], "bindings": [{"direction", "name", "slice_table"}]}. A tile whose image
// cannot be built (it has no segments) has "image": null.
ToolResult<Json> digests_json(const dova::package::Application& application,
                              std::span<const std::uint8_t> package_bytes);

}  // namespace dovapkg
