#pragma once

// Running the built dovapkg as a process, in a scratch directory per test.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace dovapkg::testing {

struct ToolRun {
  int status = -1;  // the exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs dovapkg with the arguments in `directory`, standard input empty.
ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& directory);

// Whether this build runs under a sanitizer (and so the tool it tests).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif

// The same with the tool's address space capped at `bytes` (not under a sanitizer, whose own
// mappings need more): a test of bounded memory then fails with an error rather than taking the
// machine's memory.
ToolRun run_tool_capped(std::uint64_t bytes, const std::vector<std::string>& args,
                        const std::filesystem::path& directory);

// The same as another user: the child takes the user and group ids before it starts the tool
// (which needs root; the caller checks).
ToolRun run_tool_as(unsigned user, unsigned group, const std::vector<std::string>& args,
                    const std::filesystem::path& directory);

// The same with standard output appended to `file`, as `>> file` does (ToolRun::out stays empty).
ToolRun run_tool_appending(const std::filesystem::path& file, const std::vector<std::string>& args,
                           const std::filesystem::path& directory);

// Starts dovapkg in `directory` without waiting for it, standard output and error discarded.
// Returns the process id, or -1.
int start_tool(const std::vector<std::string>& args, const std::filesystem::path& directory);

// Names each case of a parameterised test after its `name` member.
inline constexpr auto case_name = [](const auto& info) { return std::string(info.param.name); };

// A scratch directory for each test, in which the tool runs.
class ToolTest : public ScratchDirTest {
 protected:
  ToolRun run(const std::vector<std::string>& args) const { return run_tool(args, dir_); }
  // With at most 1 GiB of address space.
  ToolRun run_capped(const std::vector<std::string>& args) const {
    return run_tool_capped(std::uint64_t{1} << 30, args, dir_);
  }
  // With `stream` fed, as by a producer process, through the named pipe "pipe" in the test's
  // directory, which the arguments name.
  ToolRun run_piped(const std::vector<std::string>& args,
                    const std::vector<std::uint8_t>& stream) const;
  // Writes a package or a report into the test's directory.
  template <class Record>
  void write_record(const std::string& name, const Record& record) const {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(record.write(bytes)) << name;
    write_bytes(path(name), bytes);
  }
};

}  // namespace dovapkg::testing
