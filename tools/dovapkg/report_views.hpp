#pragma once

// The views of a cycle profile report that `dovapkg report` offers.

#include <string>

#include "dova/package/profile.hpp"
#include "text_output.hpp"

namespace dovapkg {

// A table per tile (steps, cycles, share of each step kind, wall time) and the longest steps.
// Long tables are condensed unless `all` is set.
std::string report_summary(const dova::package::ProfileReport& report, bool all);

// One row per sample, with a heading row.
void write_report_csv(const dova::package::ProfileReport& report, TextOutput& out);
std::string report_csv(const dova::package::ProfileReport& report);

// Trace Event Format JSON: one track per tile, one complete event per sample, its exchange
// activities nested inside it.
void write_report_trace(const dova::package::ProfileReport& report, TextOutput& out);
std::string report_trace(const dova::package::ProfileReport& report);

// A trace in the protobuf trace format: one process for the device; one track per tile with a
// slice per step, named by its operation, with its kind and kernel as annotations, and its
// exchange activities nested inside; and a counter per step kind of how many tiles are in such a
// step. Times are nanoseconds, on the time line of the JSON trace.
void write_report_perfetto(const dova::package::ProfileReport& report, TextOutput& out);

// A timeline picture: one row per tile (or per group of tiles when there are many), each step a
// rectangle coloured by kind, with a legend and a time axis.
std::string report_svg(const dova::package::ProfileReport& report);

}  // namespace dovapkg
