#pragma once

// Checks of a command's output paths, made before anything is read or written.

#include <string>
#include <vector>

#include "tool_error.hpp"

namespace dovapkg {

// Refuses an output that is the same file as an input (same device and inode, so hard and
// symbolic links are caught too, and standard output redirected onto an input), two outputs
// that are one file or both standard output ("-"), and one pipe given as two inputs. The error
// names the output and the input, or both inputs.
ToolResult<void> check_outputs(const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs);

}  // namespace dovapkg
