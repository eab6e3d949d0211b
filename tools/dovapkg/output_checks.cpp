#include "output_checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dova/package/replaced_file.hpp"
#include "files.hpp"

namespace dovapkg {
namespace {

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

// The file a path names now, following links; for an output, standard output for "-" (an input
// of that name is a file). None when it does not exist yet.
std::optional<Identity> identity(const std::string& path, bool output) {
  struct stat info {};
  const int status = output && is_standard_output(path) ? ::fstat(STDOUT_FILENO, &info)
                                                        : ::stat(path.c_str(), &info);
  if (status != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

bool is_regular(const std::string& path) {
  struct stat info {};
  const int status =
      is_standard_output(path) ? ::fstat(STDOUT_FILENO, &info) : ::stat(path.c_str(), &info);
  return status == 0 && S_ISREG(info.st_mode);
}

// A pipe or a socket: what is read from it is gone.
bool is_stream(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

std::string shown(const std::string& path) {
  return is_standard_output(path) ? "standard output" : path;
}

// Where an output that does not exist yet would be created: where the writer puts it (through a
// link to a missing file, that file), as an absolute path without "." or "..", so that "x",
// "./x" and "d/../x" are one file.
std::string future_path(const std::string& path) {
  if (is_standard_output(path)) return std::string(STANDARD_OUTPUT);
  const auto file = dova::package::ReplacedFile::prepare(path);
  const std::string target = file ? file->target() : path;
  std::error_code code;
  const std::filesystem::path absolute = std::filesystem::absolute(target, code);
  if (code) return target;
  const std::filesystem::path full = std::filesystem::weakly_canonical(absolute, code);
  return code ? absolute.lexically_normal().string() : full.string();
}

// What the checks need to know of one output, found once: a command may write a thousand files.
struct OutputFacts {
  bool standard_output;
  std::optional<Identity> identity;
  bool regular;
  std::optional<std::string> future;  // future_path(), found when first needed
};

}  // namespace

ToolResult<void> check_outputs(const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs) {
  std::vector<std::optional<Identity>> input_identities;
  input_identities.reserve(inputs.size());
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    input_identities.push_back(identity(inputs[k], false));
    // A pipe read for the first input has lost to it what the second would read (the first
    // reader takes a byte past its message to tell whether more follows).
    if (!input_identities[k] || !is_stream(inputs[k])) continue;
    for (std::size_t j = 0; j < k; ++j) {
      if (input_identities[j] == input_identities[k]) {
        return tl::unexpected(file_error(
            inputs[k], fmt::format("the same pipe as {}, which can be read only once", inputs[j])));
      }
    }
  }

  std::vector<OutputFacts> facts;
  facts.reserve(outputs.size());
  const auto future = [&](std::size_t i) -> const std::string& {
    if (!facts[i].future) facts[i].future = future_path(outputs[i]);
    return *facts[i].future;
  };
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    facts.push_back({is_standard_output(outputs[i]), identity(outputs[i], true),
                     is_regular(outputs[i]), std::nullopt});
    const OutputFacts& output = facts[i];
    // A terminal or /dev/null may well be named twice; files and standard output are at risk.
    const bool at_risk = !output.identity || output.standard_output || output.regular;
    for (std::size_t j = 0; j < i && at_risk; ++j) {
      const OutputFacts& earlier = facts[j];
      if (output.standard_output && earlier.standard_output) {
        return tl::unexpected(file_error(shown(outputs[i]), "given as two outputs"));
      }
      // A file named once and also behind standard output (`--trace t.json > t.json`) would get
      // both outputs, one after the other.
      const bool same = output.identity && earlier.identity
                            ? *output.identity == *earlier.identity && output.regular
                        : output.standard_output || earlier.standard_output
                            ? false
                            : future(i) == future(j);
      if (!same) continue;
      if (output.standard_output || earlier.standard_output) {
        const std::string& named = output.standard_output ? outputs[j] : outputs[i];
        return tl::unexpected(file_error(named, "is standard output too: given as two outputs"));
      }
      return tl::unexpected(file_error(shown(outputs[i]), "given as two outputs"));
    }
    if (!output.identity || !output.regular) continue;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      if (input_identities[k] == output.identity) {
        return tl::unexpected(file_error(
            shown(outputs[i]), fmt::format("output is the same file as input {}", inputs[k])));
      }
    }
  }
  return {};
}

}  // namespace dovapkg
