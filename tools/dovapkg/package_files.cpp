#include "package_files.hpp"
#include "status_lines.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <type_traits>

#include "error_hints.hpp"
#include "files.hpp"
#include "table.hpp"

namespace dovapkg {

namespace dp = dova::package;

namespace {

// What a file is, said plainly, when it is not what a command reads.
std::string not_a_package(const std::string& path) {
  return fmt::format(
      "{} is a cycle profile report, not an application package (look at it with dovapkg report)",
      path);
}

std::string not_a_report(const std::string& path) {
  return fmt::format(
      "{} is an application package, not a cycle profile report (make one with dovapkg profile)",
      path);
}

// The error of a failed read, with what the file holds instead when it is another kind.
template <class Record>
ToolError read_error(const std::string& path, std::span<const std::uint8_t> bytes,
                     const dp::PackageError& error) {
  constexpr dp::FileKind wanted = std::is_same_v<Record, dp::Application>
                                      ? dp::FileKind::ApplicationPackage
                                      : dp::FileKind::ProfileReport;
  const dp::FileKind kind = dp::identify_file(bytes);
  if (kind == wanted) return file_error(path, error);
  if (kind == dp::FileKind::Unknown) {
    return file_error(path, fmt::format("{} (not a dovapkg package or report)", error.to_string()));
  }
  return tool_error(wanted == dp::FileKind::ApplicationPackage ? not_a_package(path)
                                                               : not_a_report(path));
}

// The bytes a stream is given, handed to an output file as they come. The file keeps its first
// failure and reports it on commit, so the stream itself never fails.
class FileStreambuf final : public std::streambuf {
 public:
  explicit FileStreambuf(OutputFile& file) : file_(file) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    file_.write(std::string_view(data, static_cast<std::size_t>(size)));
    return size;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char byte = traits_type::to_char_type(c);
      file_.write(std::string_view(&byte, 1));
    }
    return traits_type::not_eof(c);
  }

 private:
  OutputFile& file_;
};

// Writes the record to the file as the message is laid out, never whole in memory beside the
// records (a report can be a large part of the memory a run of the tool takes). A record the
// library refuses leaves no file: the output is dropped without a commit, and the refusal is
// told as `explain(error)` says.
template <class Record, class Explain>
ToolResult<void> save_record(const Record& record, const std::string& path, Explain explain) {
  auto file = OutputFile::create(path);
  if (!file) return tl::unexpected(file.error());
  FileStreambuf buffer(**file);
  std::ostream stream(&buffer);
  if (auto written = record.write(stream); !written) {
    return tl::unexpected(tool_error(explain(written.error())));
  }
  return (*file)->commit();
}

// Only the pages the reader touches are read from disk; of a stream, only its message is read.
ToolResult<InputBytes> map_file(const std::string& path) {
  return read_file(path, dp::StreamExtent::framed_message());
}

}  // namespace

ToolResult<PackageFile> open_package(const std::string& path) {
  auto file = map_file(path);
  if (!file) return tl::unexpected(file.error());
  auto view = dp::PackageView::read(file->bytes());
  if (!view) return tl::unexpected(read_error<dp::Application>(path, file->bytes(), view.error()));
  return PackageFile{std::move(*file), std::move(*view)};
}

void warn_trailing(const std::string& path, const InputBytes& file, std::uint64_t message_bytes) {
  const std::uint64_t trailing = file.bytes().size() - message_bytes;
  if (!file.file.whole()) {
    print_status("warning: {}: bytes after the end of the message are ignored\n",
                 terminal_text(path));
  } else if (trailing != 0) {
    print_status("warning: {}: {} bytes after the end of the message are ignored\n",
                 terminal_text(path), trailing);
  }
}

void warn_trailing(const std::string& path, const PackageFile& package) {
  warn_trailing(path, package.file, package.view.message_bytes());
}

ToolResult<dp::Application> load_application(const std::string& path) {
  auto package = open_package(path);
  if (!package) return tl::unexpected(package.error());
  warn_trailing(path, *package);
  auto app = package->view.to_application();
  if (!app) return tl::unexpected(file_error(path, app.error()));
  return std::move(*app);
}

ToolResult<void> save_application(const dp::Application& app, const std::string& path) {
  // The library checks the application before it writes a byte; its refusal names the item at
  // fault and the rule.
  return save_record(app, path,
                     [&](const dp::PackageError& error) { return explain_error(app, error); });
}

ToolResult<dp::ProfileReport> load_report(const std::string& path) {
  auto file = map_file(path);
  if (!file) return tl::unexpected(file.error());
  auto report = dp::ProfileReport::read(file->file);
  if (!report) {
    return tl::unexpected(read_error<dp::ProfileReport>(path, file->bytes(), report.error()));
  }
  // A package's root can also read as a report's when its pointers happen to fit; the kind of
  // the root decides.
  if (dp::identify_file(file->bytes()) == dp::FileKind::ApplicationPackage) {
    return tl::unexpected(tool_error(not_a_report(path)));
  }
  // The report read, so its segment table is sound.
  warn_trailing(path, *file, dp::framed_message_size(file->bytes()).value_or(0));
  return std::move(*report);
}

ToolResult<void> save_report(const dp::ProfileReport& report, const std::string& path) {
  return save_record(report, path, [](const dp::PackageError& error) { return error; });
}

}  // namespace dovapkg
