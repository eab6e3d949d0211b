#include "output_checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "files.hpp"

namespace dovapkg {
namespace {

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

// The file a path names now, following links; standard output for "-". None when it does not
// exist yet.
std::optional<Identity> identity(const std::string& path) {
  struct stat info {};
  const int status =
      is_standard_output(path) ? ::fstat(STDOUT_FILENO, &info) : ::stat(path.c_str(), &info);
  if (status != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

bool is_regular(const std::string& path) {
  struct stat info {};
  const int status =
      is_standard_output(path) ? ::fstat(STDOUT_FILENO, &info) : ::stat(path.c_str(), &info);
  return status == 0 && S_ISREG(info.st_mode);
}

std::string shown(const std::string& path) {
  return is_standard_output(path) ? "standard output" : path;
}

// Where an output that does not exist yet would be created.
std::string future_path(const std::string& path) {
  if (is_standard_output(path)) return std::string(STANDARD_OUTPUT);
  std::error_code code;
  const std::filesystem::path full = std::filesystem::weakly_canonical(path, code);
  return code ? path : full.string();
}

}  // namespace

ToolResult<void> check_outputs(const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::optional<Identity> output = identity(outputs[i]);
    // A terminal or /dev/null may well be named twice; files and standard output are at risk.
    const bool at_risk = !output || is_standard_output(outputs[i]) || is_regular(outputs[i]);
    for (std::size_t j = 0; j < i && at_risk; ++j) {
      const std::optional<Identity> earlier = identity(outputs[j]);
      const bool same = is_standard_output(outputs[i]) || is_standard_output(outputs[j])
                            ? is_standard_output(outputs[i]) && is_standard_output(outputs[j])
                        : output && earlier ? *output == *earlier
                                            : future_path(outputs[i]) == future_path(outputs[j]);
      if (same) return tl::unexpected(file_error(shown(outputs[i]), "given as two outputs"));
    }
    if (!output || !is_regular(outputs[i])) continue;
    for (const std::string& input : inputs) {
      if (identity(input) == output) {
        return tl::unexpected(file_error(
            shown(outputs[i]), fmt::format("output is the same file as input {}", input)));
      }
    }
  }
  return {};
}

}  // namespace dovapkg
