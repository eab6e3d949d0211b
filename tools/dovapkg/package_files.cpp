#include "package_files.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <istream>
#include <limits>
#include <streambuf>

#include "files.hpp"

namespace dovapkg {

namespace dp = dova::package;

namespace {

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
ToolResult<Decoded<Record>> decode(const std::string& path, std::istream& in) {
  auto record = Record::read(in);
  if (!record) return tl::unexpected(file_error(path, record.error()));
  in.clear();
  in.ignore(std::numeric_limits<std::streamsize>::max());
  return Decoded<Record>{std::move(*record), static_cast<std::uint64_t>(in.gcount())};
}

// The file is read as the message is taken in, never held whole beside the message's own copy.
template <class Record>
ToolResult<Record> load(const std::string& path) {
  auto in = open_input_file(path);
  if (!in) return tl::unexpected(in.error());
  auto decoded = decode<Record>(path, *in);
  if (!decoded) return tl::unexpected(decoded.error());
  warn_trailing(path, decoded->trailing);
  return std::move(decoded->value);
}

}  // namespace

ToolResult<Decoded<dp::Application>> decode_application(const std::string& path,
                                                        const std::vector<std::uint8_t>& bytes) {
  SpanStreamBuf buffer(bytes);
  std::istream in(&buffer);
  return decode<dp::Application>(path, in);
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
  if (auto written = app.write(bytes); !written) return tl::unexpected(tool_error(written.error()));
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
