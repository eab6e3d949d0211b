// The diff subcommand: what changed between two packages.

#include "commands.hpp"
#include "diff_views.hpp"
#include "files.hpp"
#include "output_checks.hpp"
#include "package_files.hpp"

namespace dovapkg {

ToolResult<int> run_diff(const DiffOptions& options) {
  const std::string& before_file = options.before;
  const std::string& after_file = options.after;
  if (auto checked = check_outputs({before_file, after_file}, {std::string(STANDARD_OUTPUT)});
      !checked) {
    return tl::unexpected(checked.error());
  }
  // Both files are mapped and compared in place: segment data are read once, by the comparison.
  auto before = open_package(before_file);
  if (!before) return tl::unexpected(before.error());
  warn_trailing(before_file, *before);
  auto after = open_package(after_file);
  if (!after) return tl::unexpected(after.error());
  warn_trailing(after_file, *after);
  auto result = dova::package::diff(before->view, after->view);
  if (!result) return tl::unexpected(tool_error(result.error()));
  StdoutSink sink;
  TextOutput out(sink);
  if (options.json) {
    write_diff_json(out, *result, before_file, after_file);
  } else if (options.stat) {
    write_diff_stat(out, *result);
  } else {
    write_diff_text(out, *result);
  }
  return result->same() ? 0 : 1;
}

}  // namespace dovapkg
