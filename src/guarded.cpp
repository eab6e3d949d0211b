#include "guarded.hpp"

#include <string>

namespace dova::package {

PackageError capnp_error(const kj::Exception& exception) {
  // A description may quote a NUL byte of the message (an unterminated text does): read it by its
  // length, not up to the first NUL, and spell such bytes out so the text stays printable.
  std::string description;
  for (const char c : exception.getDescription()) {
    if (c == '\0') {
      description += "\\0";
    } else {
      description += c;
    }
  }
  return PackageError::capnp(std::move(description));
}

}  // namespace dova::package
