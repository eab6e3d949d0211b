#include "package_files.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "files.hpp"

namespace dovapkg {

namespace dp = dova::package;

namespace {

ToolResult<dp::MappedFile> map_file(const std::string& path) {
  auto file = dp::MappedFile::open(path);
  if (!file) return tl::unexpected(file_error(path, file.error()));
  return std::move(*file);
}

}  // namespace

ToolResult<PackageFile> open_package(const std::string& path) {
  auto file = map_file(path);
  if (!file) return tl::unexpected(file.error());
  auto view = dp::PackageView::read(file->bytes());
  if (!view) return tl::unexpected(file_error(path, view.error()));
  return PackageFile{std::move(*file), std::move(*view)};
}

void warn_trailing(const std::string& path, std::uint64_t trailing) {
  if (trailing == 0) return;
  fmt::print(stderr, "warning: {}: {} bytes after the end of the message are ignored\n", path,
             trailing);
}

ToolResult<dp::Application> load_application(const std::string& path) {
  auto package = open_package(path);
  if (!package) return tl::unexpected(package.error());
  warn_trailing(path, package->trailing());
  auto app = package->view.to_application();
  if (!app) return tl::unexpected(file_error(path, app.error()));
  return std::move(*app);
}

ToolResult<void> save_application(const dp::Application& app, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (auto written = app.write(bytes); !written) return tl::unexpected(tool_error(written.error()));
  return write_file(path, bytes);
}

ToolResult<dp::ProfileReport> load_report(const std::string& path) {
  auto file = map_file(path);
  if (!file) return tl::unexpected(file.error());
  auto report = dp::ProfileReport::read(file->bytes());
  if (!report) return tl::unexpected(file_error(path, report.error()));
  // The report read, so its segment table is sound.
  const std::uint64_t size = dp::framed_message_size(file->bytes()).value_or(0);
  warn_trailing(path, file->bytes().size() - size);
  return std::move(*report);
}

ToolResult<void> save_report(const dp::ProfileReport& report, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (auto written = report.write(bytes); !written) {
    return tl::unexpected(tool_error(written.error()));
  }
  return write_file(path, bytes);
}

}  // namespace dovapkg
