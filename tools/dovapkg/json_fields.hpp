#pragma once

// The JSON form walks the library's field lists.

#include "dova/package/fields.hpp"

namespace dovapkg {

namespace dp = dova::package;
using dp::fields;

}  // namespace dovapkg
