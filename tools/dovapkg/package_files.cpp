#include "package_files.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <istream>
#include <limits>
#include <streambuf>
#include <type_traits>

#include "error_hints.hpp"
#include "files.hpp"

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

// Tells what the file being decoded holds; asked only when it matters.
using KindOfFile = std::function<dp::FileKind()>;

// The error of a failed read, with what the file holds instead when it is another kind.
template <class Record>
ToolError read_error(const std::string& path, dp::FileKind kind, const dp::PackageError& error) {
  constexpr dp::FileKind wanted = std::is_same_v<Record, dp::Application>
                                      ? dp::FileKind::ApplicationPackage
                                      : dp::FileKind::ProfileReport;
  if (kind == wanted) return file_error(path, error);
  if (kind == dp::FileKind::Unknown) {
    return file_error(path, fmt::format("{} (not a dovapkg package or report)", error.to_string()));
  }
  return tool_error(wanted == dp::FileKind::ApplicationPackage ? not_a_package(path)
                                                               : not_a_report(path));
}

// An input stream over bytes already in memory, without a copy of them.
class SpanStreamBuf : public std::streambuf {
 public:
  explicit SpanStreamBuf(const std::vector<std::uint8_t>& bytes) {
    // The get area is only read from; streambuf merely lacks a const interface.
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(begin, begin, begin + bytes.size());
  }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    const off_type origin = direction == std::ios_base::beg   ? 0
                            : direction == std::ios_base::cur ? gptr() - eback()
                                                              : egptr() - eback();
    const off_type target = origin + offset;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }
};

// Reads one record through the stream form, which stops just past the message, then counts the
// bytes after it.
template <class Record>
ToolResult<Decoded<Record>> decode(const std::string& path, std::istream& in,
                                   const KindOfFile& kind_of_file) {
  auto record = Record::read(in);
  if (!record) return tl::unexpected(read_error<Record>(path, kind_of_file(), record.error()));
  // A package's root can also read as a report's when its pointers happen to fit; the kind of
  // the root decides.
  if constexpr (std::is_same_v<Record, dp::ProfileReport>) {
    if (kind_of_file() == dp::FileKind::ApplicationPackage) {
      return tl::unexpected(tool_error(not_a_report(path)));
    }
  }
  in.clear();
  in.ignore(std::numeric_limits<std::streamsize>::max());
  return Decoded<Record>{std::move(*record), static_cast<std::uint64_t>(in.gcount())};
}

// What a file holds, judged through a mapping of it, so that only the few pages the message
// root touches are read. A file that cannot be mapped (a pipe) is not recognised.
dp::FileKind identify_file_at(const std::string& path) {
  dp::FileKind kind = dp::FileKind::Unknown;
  const auto mapped = with_mapped_file(
      path, [&](std::span<const std::uint8_t> bytes) { kind = dp::identify_file(bytes); });
  return mapped ? kind : dp::FileKind::Unknown;
}

// The file is read as the message is taken in, never held whole beside the message's own copy.
template <class Record>
ToolResult<Record> load(const std::string& path) {
  auto in = open_input_file(path);
  if (!in) return tl::unexpected(in.error());
  auto decoded = decode<Record>(path, *in, [&] { return identify_file_at(path); });
  if (!decoded) return tl::unexpected(decoded.error());
  warn_trailing(path, decoded->trailing);
  return std::move(decoded->value);
}

}  // namespace

ToolResult<Decoded<dp::Application>> decode_application(const std::string& path,
                                                        const std::vector<std::uint8_t>& bytes) {
  SpanStreamBuf buffer(bytes);
  std::istream in(&buffer);
  return decode<dp::Application>(path, in, [&] { return dp::identify_file(bytes); });
}

void warn_trailing(const std::string& path, std::uint64_t trailing) {
  if (trailing == 0) return;
  fmt::print(stderr, "warning: {}: {} bytes after the end of the message are ignored\n", path,
             trailing);
}

ToolResult<dp::Application> load_application(const std::string& path) {
  return load<dp::Application>(path);
}

ToolResult<void> save_application(const dp::Application& app, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (auto written = app.write(bytes); !written) {
    return tl::unexpected(tool_error(explain_error(app, written.error())));
  }
  return write_file(path, bytes);
}

ToolResult<dp::ProfileReport> load_report(const std::string& path) {
  return load<dp::ProfileReport>(path);
}

ToolResult<void> save_report(const dp::ProfileReport& report, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (auto written = report.write(bytes); !written) {
    return tl::unexpected(tool_error(written.error()));
  }
  return write_file(path, bytes);
}

}  // namespace dovapkg
