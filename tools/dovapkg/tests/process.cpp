/*
 * Runs the built dovapkg as a child process for tests. spawn forks, runs a caller-supplied setup
 * in the child, then execs the tool. run_with builds that setup from a Limits value: standard
 * input from /dev/null, output and error to files, the test directory as working directory, and
 * optionally a memory cap and another user. It then waits for the child and reads back and deletes
 * the captured files. The public run_tool variants each fill one Limits field, start_tool spawns
 * without waiting, and run_piped feeds a named pipe from a second thread while the tool runs.
 */
#include "process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <thread>

#include "pipe_feed.hpp"

namespace dovapkg::testing {

namespace {

// Starts dovapkg with the arguments. In the child, `prepare` sets up its descriptors, directory
// and identity first; when it fails, the child exits with 127.
template <class Prepare>
pid_t spawn(const std::vector<std::string>& args, Prepare prepare) {
  // argv[0] is the tool's path, which execv also takes as the file to run.
  std::vector<std::string> words{DOVAPKG_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv holds pointers into the strings of `words`, so `words` must stay alive and unchanged
  // until execv.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // execv returns only on failure, so a failed setup and a failed exec both reach _exit(127).
    // _exit skips the exit handlers and stream flushes the child inherited from the parent.
    if (prepare()) ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // In the parent this is the child's id, or -1 when fork failed.
  return child;
}

struct Identity {
  unsigned user;
  unsigned group;
};

struct Limits {
  std::optional<Identity> identity;
  std::optional<std::uint64_t> address_space;
  // Standard output appended to this file, as `>>` does, instead of captured.
  std::optional<std::filesystem::path> append_to;
};

ToolRun run_with(const std::vector<std::string>& args, const std::filesystem::path& directory,
                 const Limits& limits) {
  const auto& [identity, address_space, append_to] = limits;
  // Output goes to files rather than pipes, so a chatty child can never block on a full pipe.
  const std::filesystem::path out_file = append_to ? *append_to : directory / ".stdout";
  const std::filesystem::path err_file = directory / ".stderr";
  // The lambda runs only in the child, on the copies of these locals that fork made.
  const pid_t child = spawn(args, [&] {
    const int in = ::open("/dev/null", O_RDONLY);
    // Appending opens without O_CREAT, so the file must already exist; otherwise setup fails and
    // the status reads 127.
    const int out = ::open(out_file.c_str(),
                           append_to ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(directory.c_str()) != 0) {
      return false;
    }
    if (address_space && !SANITIZED) {
      const rlimit limit{*address_space, *address_space};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
    }
    // setgroups and setgid come before setuid because once root is given up the group ids can no
    // longer be changed.
    return !identity || (::setgroups(0, nullptr) == 0 && ::setgid(identity->group) == 0 &&
                         ::setuid(identity->user) == 0);
  });
  ToolRun run;
  int status = 0;
  // When fork or waitpid fails, the run keeps status -1 and empty output.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return run;
  // A child killed by a signal gives -1. A setup failure's 127 looks the same as the tool exiting
  // with 127.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // An appended file belongs to the caller and is neither read nor removed.
  if (!append_to) {
    run.out = read_text(out_file);
    std::filesystem::remove(out_file);
  }
  run.err = read_text(err_file);
  std::filesystem::remove(err_file);
  return run;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& directory) {
  return run_with(args, directory, {});
}

ToolRun run_tool_capped(std::uint64_t bytes, const std::vector<std::string>& args,
                        const std::filesystem::path& directory) {
  return run_with(args, directory, {.address_space = bytes});
}

ToolRun run_tool_as(unsigned user, unsigned group, const std::vector<std::string>& args,
                    const std::filesystem::path& directory) {
  return run_with(args, directory, {.identity = Identity{user, group}});
}

ToolRun run_tool_appending(const std::filesystem::path& file, const std::vector<std::string>& args,
                           const std::filesystem::path& directory) {
  return run_with(args, directory, {.append_to = file});
}

int start_tool(const std::vector<std::string>& args, const std::filesystem::path& directory) {
  return spawn(args, [&] {
    const int null = ::open("/dev/null", O_RDWR);
    return null >= 0 && ::dup2(null, 0) >= 0 && ::dup2(null, 1) >= 0 && ::dup2(null, 2) >= 0 &&
           ::chdir(directory.c_str()) == 0;
  });
}

ToolRun ToolTest::run_piped(const std::vector<std::string>& args,
                            const std::vector<std::uint8_t>& stream) const {
  // This removes a pipe left by an earlier call, since mkfifo fails when the name exists.
  std::filesystem::remove(path("pipe"));
  if (::mkfifo(path("pipe").c_str(), 0600) != 0) return {};
  // The writer captures `stream` and this object by reference, so it must be joined before the
  // function returns.
  std::thread writer([&] { dova::package::reference::feed_pipe(path("pipe").string(), stream); });
  ToolRun result = run(args);
  writer.join();
  return result;
}

}  // namespace dovapkg::testing
