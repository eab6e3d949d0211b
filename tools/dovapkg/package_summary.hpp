#pragma once

// The readable summary of an application that `dovapkg inspect` prints.

#include <cstdint>
#include <string>

#include "dova/package/package_view.hpp"
#include "dova/package/records.hpp"

namespace dovapkg {

// Long listings are condensed unless `all` is set.
// Reads no segment data: sizes only.
std::string inspect_text(const dova::package::Application& application, bool all);
std::string inspect_text(const dova::package::ApplicationView& application, bool all);

}  // namespace dovapkg
