// The compare subcommand: the runs of a base build against those of a new one, with a gate.

#include <fmt/format.h>

#include "commands.hpp"
#include "compare_views.hpp"
#include "json_stream.hpp"
#include "output_checks.hpp"
#include "package_files.hpp"
#include "status_lines.hpp"
#include "table.hpp"

namespace dovapkg {

namespace dp = dova::package;

namespace {

ToolResult<std::vector<dp::ProfileReport>> load_reports(const std::vector<std::string>& files) {
  std::vector<dp::ProfileReport> reports;
  reports.reserve(files.size());
  for (const std::string& file : files) {
    auto report = load_report(file);
    if (!report) return tl::unexpected(report.error());
    reports.push_back(std::move(*report));
  }
  return reports;
}

// The file of the first run that does not share the first run's plan, or none.
std::string_view mixed_plan_file(const std::vector<dp::ProfileReport>& runs,
                                 const std::vector<std::string>& files) {
  for (std::size_t r = 1; r < runs.size() && r < files.size(); ++r) {
    if (!dp::same_plan(runs[0], runs[r])) return files[r];
  }
  return {};
}

}  // namespace

ToolResult<int> run_compare(const CompareOptions& options) {
  std::vector<std::string> inputs = options.base;
  inputs.insert(inputs.end(), options.next.begin(), options.next.end());
  if (auto checked = check_outputs(inputs, {std::string(STANDARD_OUTPUT)}); !checked) {
    return tl::unexpected(checked.error());
  }
  auto base = load_reports(options.base);
  if (!base) return tl::unexpected(base.error());
  auto next = load_reports(options.next);
  if (!next) return tl::unexpected(next.error());
  auto comparison = dp::compare_profiles(*base, *next, options.selection);
  if (!comparison) {
    std::string_view file = mixed_plan_file(*base, options.base);
    if (file.empty()) file = mixed_plan_file(*next, options.next);
    return tl::unexpected(file_error(file, comparison.error()));
  }

  // Every selected step belongs to a tile row: none means nothing was compared, which a gate
  // would pass. Most likely a selection that names nothing in these reports.
  if (comparison->tiles.empty()) {
    print_status("warning: no step is selected in either side's reports: nothing is compared\n");
  }

  std::optional<dp::GateRule> rule;
  std::optional<dp::GateDecision> decision;
  if (options.fail_above) {
    rule = dp::GateRule{*options.fail_above, options.min_cycles};
    decision = dp::gate(*comparison, *rule);
  }
  if (options.json) {
    StdoutSink sink;
    TextOutput out(sink);
    JsonStream json(out, 2);
    write_comparison_json(json, *comparison, rule, decision);
    out.put('\n');
  } else if (options.csv) {
    fmt::print("{}", comparison_csv(*comparison));
  } else {
    fmt::print("{}", comparison_text(*comparison, options.top, options.all));
  }
  if (!decision) return 0;
  // The comparison reaches standard output before the decision reaches standard error; a
  // comparison that could not be written fails the command, whatever the gate says.
  if (auto flushed = flush_standard_output(); !flushed) return tl::unexpected(flushed.error());
  if (decision->passed) {
    print_status("gate passed: nothing grew by more than {:g}%\n", rule->fail_above_percent);
    return 0;
  }
  for (const std::string& reason : decision->reasons)
    print_status("gate failed: {}\n", terminal_text(reason));
  return GATE_FAILED;
}

}  // namespace dovapkg
