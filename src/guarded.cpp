#include "guarded.hpp"

#include <fmt/format.h>

#include <string>

namespace dova::package {

std::string printable_description(std::string_view description) {
  // A description may quote bytes of the message (an unterminated text does), which can be
  // anything: read it by its length, not up to the first NUL, and spell out every byte that is not
  // printable ASCII, so that the text is valid UTF-8 for every caller and safe on a terminal.
  std::string out;
  out.reserve(description.size());
  for (const char c : description) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) {
      out += "\\0";
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

PackageError capnp_error(const kj::Exception& exception) {
  const kj::StringPtr description = exception.getDescription();
  return PackageError::capnp(
      printable_description(std::string_view(description.begin(), description.size())));
}

}  // namespace dova::package
