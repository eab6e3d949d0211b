#pragma once

// The library's errors about an application, made easier to act on: where in the JSON form the
// item at fault is, when the tool can tell, and a hint at the rule. The library's text is kept
// as it is.

#include <string>

#include "dova/package.hpp"

namespace dovapkg {

struct ErrorPlace {
  std::string path;  // JSON path of the item at fault ("tiles[0].segments[1]"), or empty
  std::string hint;  // what the rule asks, or empty
};

ErrorPlace place_error(const dova::package::Application& app,
                       const dova::package::PackageError& error);

// "PATH: ERROR (HINT)", each part only where there is one.
std::string explain_error(const dova::package::Application& app,
                          const dova::package::PackageError& error);

}  // namespace dovapkg
