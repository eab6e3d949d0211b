#pragma once

// Packages and profile reports as files: the library encodes and decodes, these open the files.
// A package file is mapped, not copied, and read through a view of the mapping.

#include <cstdint>
#include <string>
#include <vector>

#include "dova/package.hpp"
#include "files.hpp"
#include "tool_error.hpp"

namespace dovapkg {

// A validated package file: its mapping and the view over it (which refers into the mapping).
struct PackageFile {
  InputBytes file;
  dova::package::PackageView view;
};

// Maps the file (a stream is read to the end of its message, no further) and reads it through a
// view (validation and events as Application::read). No warning is printed.
ToolResult<PackageFile> open_package(const std::string& path);

// Bytes after the end of the message are ignored by the library; the tool warns about them, since
// they are often a second package or a damaged file: "warning: FILE: N bytes after the end of the
// message are ignored" on standard error, without N for a stream read only as far as its message.
void warn_trailing(const std::string& path, const InputBytes& file, std::uint64_t message_bytes);
void warn_trailing(const std::string& path, const PackageFile& package);

// Reading warns about trailing bytes.
ToolResult<dova::package::Application> load_application(const std::string& path);
// Writes nothing when the library refuses the application. Its error then has no file name (the
// caller names the file the application came from) and carries, where the tool can tell, the
// JSON path of the item at fault and a hint at the rule.
ToolResult<void> save_application(const dova::package::Application& app, const std::string& path);

ToolResult<dova::package::ProfileReport> load_report(const std::string& path);
ToolResult<void> save_report(const dova::package::ProfileReport& report, const std::string& path);

}  // namespace dovapkg
