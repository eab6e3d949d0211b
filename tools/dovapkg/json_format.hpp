#pragma once

// The versioned JSON documents of the tool. Each carries a top-level "format" key,
// "<kind>/<major>", naming what it is and the major version of its layout. Within a major version
// keys are only added, never renamed, removed or given another meaning; any other change makes a
// new major version. The names are defined here only, for every command that writes or reads a
// document.

#include <string_view>

#include "json_form.hpp"
#include "tool_error.hpp"

namespace dovapkg {

inline constexpr std::string_view APPLICATION_FORMAT = "dova_package.application/1";
inline constexpr std::string_view REPORT_FORMAT = "dova_package.report/1";
inline constexpr std::string_view COMPARE_FORMAT = "dova_package.compare/1";
inline constexpr std::string_view DIFF_FORMAT = "dova_package.diff/1";

// The document with "format" as its first key, followed by the keys of `body` (an object).
Json with_format(std::string_view format, const Json& body);

// Checks the "format" key of a document expected to be of the kind and major version `expected`
// (one of the names above). A document without the key is taken as it is, since documents written
// before the key existed have none. Refuses a value that is not a format name, names another kind
// or another major version; the message starts with "format: ".
ToolResult<void> check_format(const Json& document, std::string_view expected);

}  // namespace dovapkg
