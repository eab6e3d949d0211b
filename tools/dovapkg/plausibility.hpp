#pragma once

// Signs that a runtime output buffer was not a run of the package: readings that jump around as
// random or misplaced data would.

#include <optional>
#include <string>

#include "dova/package/profile.hpp"

namespace dovapkg {

// A real run wraps the 32-bit counter about once every 2^32 cycles, so a step rarely ends below
// its start. A tile on which more than a quarter of the steps, and at least two, do so is
// implausible. Returns a sentence naming how many tiles look so and the first of them, or none.
std::optional<std::string> implausible_readings(const dova::package::ProfileReport& report);

}  // namespace dovapkg
