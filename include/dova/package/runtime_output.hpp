#pragma once

// The runtime output buffer of a run: the application's output bindings end to end, in list
// order, each binding_size() bytes long.

#include <cstdint>

#include "dova/package/error.hpp"
#include "dova/package/records.hpp"

namespace dova::package {

// The length of the runtime output buffer: the sum of binding_size() over `app.outputs`.
// Invalid("output binding size overflow") when the sum exceeds 2^64 - 1.
Result<std::uint64_t> runtime_output_size(const Application& app);

}  // namespace dova::package
