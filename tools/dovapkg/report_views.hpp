#pragma once

// The views of a cycle profile report that `dovapkg report` offers. The numbers come from the
// library's statistics (dova/package/profile_analysis.hpp); these functions only lay them out.

#include <cstddef>
#include <optional>
#include <string>

#include "dova/package/profile.hpp"
#include "dova/package/profile_analysis.hpp"
#include "text_output.hpp"

namespace dovapkg {

struct ViewOptions {
  dova::package::SampleSelection selection;  // every view shows only the samples it keeps
  bool all = false;                          // list every row; draw every tile of the picture
  std::size_t top = 5;                       // rows of the longest-step and imbalance lists
};

// A table per tile (steps, cycles, share of each step kind, wall time, exchange activity) and
// the longest steps. Long tables are condensed unless `all` is set.
std::string report_summary(const dova::package::ProfileReport& report,
                           const ViewOptions& options = {});

// The statistics of the selected steps grouped by kind, operation, kernel or tile, longest total
// first.
std::string report_groups(const dova::package::ProfileReport& report,
                          dova::package::StatisticsGrouping grouping,
                          const ViewOptions& options = {});

// How tile totals and shared step positions spread across tiles; the critical tile.
std::string report_imbalance(const dova::package::ProfileReport& report,
                             const ViewOptions& options = {});

// One row per selected sample, with a heading row.
void write_report_csv(const dova::package::ProfileReport& report, TextOutput& out,
                      const dova::package::SampleSelection& selection = {});
std::string report_csv(const dova::package::ProfileReport& report,
                       const dova::package::SampleSelection& selection = {});

// Trace Event Format JSON: one track per selected tile, one complete event per selected sample
// at its place on the tile's time line, its exchange activities nested inside it.
void write_report_trace(const dova::package::ProfileReport& report, TextOutput& out,
                        const dova::package::SampleSelection& selection = {});
std::string report_trace(const dova::package::ProfileReport& report,
                         const dova::package::SampleSelection& selection = {});

// A trace in the protobuf trace format: one process for the device; one track per selected tile
// with a slice per selected step, named by its operation, with its kind and kernel as
// annotations, and its exchange activities nested inside; and a counter per step kind of how many
// tiles are in such a selected step. Times are nanoseconds, on the time line of the JSON trace.
void write_report_perfetto(const dova::package::ProfileReport& report, TextOutput& out,
                           const dova::package::SampleSelection& selection = {});
// Why the selected samples' times do not fit the trace's 64-bit nanoseconds (a time line of
// centuries at a slow clock), or none when they do: the trace would wrap them silently.
std::optional<std::string> perfetto_time_overflow(const dova::package::ProfileReport& report,
                                                  const dova::package::SampleSelection& selection);

// A timeline picture: one row per tile (or per group of tiles when there are many, unless `all`
// is set), each step a rectangle coloured by kind, with a legend and a time axis.
std::string report_svg(const dova::package::ProfileReport& report, const ViewOptions& options = {});

// "tiles 3, 5; kinds Compute; operation "mat*"; cycles 200 to 600", or "" for the default
// selection.
std::string describe_selection(const dova::package::SampleSelection& selection);

}  // namespace dovapkg
