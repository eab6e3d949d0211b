// The diff subcommand: what changed between two packages.

#include <fmt/format.h>

#include "commands.hpp"
#include "diff_views.hpp"
#include "package_files.hpp"

namespace dovapkg {

ToolResult<int> run_diff(const std::string& before_file, const std::string& after_file, bool json,
                         bool stat) {
  auto before = load_application(before_file);
  if (!before) return tl::unexpected(before.error());
  auto after = load_application(after_file);
  if (!after) return tl::unexpected(after.error());
  auto result = dova::package::diff(*before, *after);
  if (!result) return tl::unexpected(tool_error(result.error()));
  if (json) {
    fmt::print("{}", dump_json(diff_json(*result, before_file, after_file)));
  } else if (stat) {
    fmt::print("{}", diff_stat(*result));
  } else {
    fmt::print("{}", diff_text(*result));
  }
  return result->same() ? 0 : 1;
}

}  // namespace dovapkg
