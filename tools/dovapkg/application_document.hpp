#pragma once

// The JSON document of a package as `inspect --json` shows it and `demo` saves it: "format"
// (json_format.hpp) first, then the application's fields, then "digests" (package_digests.hpp).
// `pack` reads it back, checking "format" and ignoring "digests".

#include <cstdint>
#include <span>

#include "dova/package.hpp"
#include "text_output.hpp"
#include "tool_error.hpp"

namespace dovapkg {

// Written as it goes, without a document tree. The digests are computed first: on failure
// nothing is written.
ToolResult<void> write_application_document(TextOutput& out,
                                            const dova::package::Application& application,
                                            std::span<const std::uint8_t> package_bytes);

}  // namespace dovapkg
