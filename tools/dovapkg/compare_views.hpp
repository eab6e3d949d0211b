#pragma once

// The views of a comparison of runs that `dovapkg compare` offers. The numbers come from the
// library's compare_profiles and gate; these functions only lay them out.

#include <cstddef>
#include <optional>
#include <string>

#include "dova/package/profile_analysis.hpp"
#include "json_stream.hpp"

namespace dovapkg {

// Totals before → after with deltas, largest change first; spreads when a side has several
// runs; the most changed steps (up to `top`); added and removed operations. Long tables are
// condensed unless `all` is set.
std::string comparison_text(const dova::package::ProfileComparison& comparison, std::size_t top,
                            bool all);

// Every field of the comparison by name, and the gate's rule and decision when there is one,
// written as they go.
void write_comparison_json(JsonStream& out, const dova::package::ProfileComparison& comparison,
                           const std::optional<dova::package::GateRule>& rule,
                           const std::optional<dova::package::GateDecision>& decision);

// One row per total: the table it belongs to (total, tile, operation, kernel) and its fields.
std::string comparison_csv(const dova::package::ProfileComparison& comparison);

}  // namespace dovapkg
