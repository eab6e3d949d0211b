#pragma once

// What the report views share beyond the library's statistics: the step kinds in display order.
// Step lengths, time lines and totals come from dova/package/profile_analysis.hpp.

#include <cstddef>

#include "dova/package/profile_analysis.hpp"

namespace dovapkg {

inline constexpr const auto& STEP_KINDS = dova::package::PROFILE_STEP_KINDS;

// Position of a kind in STEP_KINDS.
constexpr std::size_t kind_index(dova::package::ProfileStepKind kind) {
  return dova::package::step_kind_index(kind);
}

}  // namespace dovapkg
