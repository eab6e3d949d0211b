#pragma once

// The subcommands. Each prints its data on standard output and its status on standard error, and
// returns the exit status, or the error that main prints after "error: " (exit status 1). An
// output path "-" means standard output.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dova/package/profile_analysis.hpp"
#include "tool_error.hpp"

namespace dovapkg {

ToolResult<int> run_sample(const std::string& out);
ToolResult<int> run_validate(const std::vector<std::string>& files);
struct InspectOptions {
  std::string file;
  bool json = false;  // every field as JSON instead of the summary
  bool all = false;   // every row of long tables
};
ToolResult<int> run_inspect(const InspectOptions& options);
ToolResult<int> run_pack(const std::string& json_file, const std::string& out);
struct TileImageOptions {
  std::string file;
  std::vector<std::uint32_t> tiles;  // each --tile, in order
  bool all = false;                  // every tile of the package, in package order
  std::string out;  // the image file for one --tile; otherwise a directory of tile-<id>.bin
};
ToolResult<int> run_tile_image(const TileImageOptions& options);

ToolResult<int> run_simulate(const std::string& file, const std::string& out, std::uint64_t seed);
struct ProfileOptions {
  std::string file;    // the package
  std::string output;  // the runtime output buffer
  std::uint64_t clock_hz = 0;
  std::string out;  // the report file
  // The buffer must be exactly as long as the outputs end to end; this accepts a longer one, as
  // some runtimes pad it.
  bool allow_trailing = false;
};
ToolResult<int> run_profile(const ProfileOptions& options);

struct ReportOptions {
  std::string file;
  bool json = false;
  bool csv = false;
  bool all = false;
  std::optional<dova::package::StatisticsGrouping> by;
  bool imbalance = false;
  std::size_t top = 5;
  bool quiet = false;  // no summary when files are written
  dova::package::SampleSelection selection;
  std::optional<std::string> trace;
  std::optional<std::string> perfetto;
  std::optional<std::string> svg;
};
ToolResult<int> run_report(const ReportOptions& options);

// Exit status of compare when the gate fails.
inline constexpr int GATE_FAILED = 3;

struct CompareOptions {
  std::vector<std::string> base;
  std::vector<std::string> next;
  bool json = false;
  bool csv = false;
  bool all = false;
  std::size_t top = 5;
  std::optional<double> fail_above;
  double min_cycles = dova::package::GateRule{}.min_cycles;
  dova::package::SampleSelection selection;
};
ToolResult<int> run_compare(const CompareOptions& options);

ToolResult<int> run_demo(const std::string& directory);

// Exit status 0 when the two packages hold the same application, 1 when they differ; main turns
// an error into status 2.
struct DiffOptions {
  std::string before;
  std::string after;
  bool json = false;
  bool stat = false;  // one line per kind of item
};
ToolResult<int> run_diff(const DiffOptions& options);

}  // namespace dovapkg
