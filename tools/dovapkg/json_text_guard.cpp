/*
 * Filters a stream buffer so a JSON parser sees text only up to the first NUL byte, or up to the
 * first run of whitespace outside strings that is longer than MAX_JSON_WHITESPACE_RUN. The source
 * is read and scanned in 64 KiB blocks. After the bytes before a fault, the next read returns end
 * of file, keeps the reason in cut_ and sets reached_.
 */
#include "json_text_guard.hpp"

#include <fmt/format.h>

#include <cstring>

namespace dovapkg {

JsonTextGuard::JsonTextGuard(std::streambuf& source)
    : source_(source), block_(std::size_t{1} << 16) {}

JsonTextGuard::int_type JsonTextGuard::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (cut_) {
    reached_ = true;
    return traits_type::eof();
  }
  // Adds the bytes of the block just handed out, so offsets in messages count from the source's
  // start.
  offset_ += static_cast<std::uint64_t>(egptr() - eback());
  const std::streamsize read =
      source_.sgetn(block_.data(), static_cast<std::streamsize>(block_.size()));
  if (read <= 0) return traits_type::eof();
  const std::size_t passed = scan(static_cast<std::size_t>(read));
  setg(block_.data(), block_.data(), block_.data() + passed);
  // Nothing passed means the block began at a fault, which set cut_, so this call returns end of
  // file.
  if (passed == 0) return underflow();
  return traits_type::to_int_type(block_[0]);
}

std::size_t JsonTextGuard::scan(std::size_t size) {
  const char* data = block_.data();
  const auto* nul = static_cast<const char*>(std::memchr(data, '\0', size));
  const std::size_t end = nul != nullptr ? static_cast<std::size_t>(nul - data) : size;
  std::size_t i = 0;
  while (i < end) {
    if (in_string_) {
      // Strings (segment data among them) are most of a large text: searched, not stepped.
      if (escaped_) {
        escaped_ = false;
        ++i;
        continue;
      }
      const auto* quote = static_cast<const char*>(std::memchr(data + i, '"', end - i));
      const std::size_t stop = quote != nullptr ? static_cast<std::size_t>(quote - data) : end;
      // A backslash before the quote skips the next byte, even in the following block, so an
      // escaped quote does not end the string.
      if (const auto* backslash = static_cast<const char*>(std::memchr(data + i, '\\', stop - i))) {
        i = static_cast<std::size_t>(backslash - data) + 1;
        escaped_ = true;
      } else if (quote != nullptr) {
        i = stop + 1;
        in_string_ = false;
      } else {
        i = end;
      }
      continue;
    }
    const char c = data[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      if (++whitespace_run_ > MAX_JSON_WHITESPACE_RUN) {
        cut_ = fmt::format("more than {} bytes of whitespace in a row, at offset {}",
                           MAX_JSON_WHITESPACE_RUN, offset_ + i);
        return i;
      }
    } else {
      whitespace_run_ = 0;
      in_string_ = c == '"';
    }
    ++i;
  }
  if (nul != nullptr) {
    cut_ = fmt::format("a NUL byte at offset {}, which JSON text never holds", offset_ + end);
  }
  return end;
}

}  // namespace dovapkg
