// A mapped input cut short by another process while it is read: the fault is an error naming the
// file, and no temporary file stays behind. Each case runs in a child process, which the fault
// ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "files.hpp"
#include "pending_files.hpp"
#include "test_files.hpp"

namespace dovapkg {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

class FaultGuardTest : public testing::ScratchDirTest {
 protected:
  // Runs `body` in a child whose standard error goes to err.txt; returns its wait status.
  template <class Body>
  int in_child(Body body) const {
    const std::string err = (dir_ / "err.txt").string();
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(100);
      body();
      ::_exit(101);  // the fault should have ended the child
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }

  // A package-sized input of three pages, mapped; a temporary output registered for removal.
  void map_and_register(std::optional<InputBytes>& input) const {
    std::ofstream(dir_ / "input.bin") << std::string(3 * 4096, 'x');
    std::ofstream(dir_ / "output.tmp") << "partial";
    auto read = read_file((dir_ / "input.bin").string(), dova::package::StreamExtent::all());
    if (!read || !read->file.mapped()) ::_exit(102);
    input.emplace(std::move(*read));
    register_pending((dir_ / "output.tmp").string());
  }
};

TEST_F(FaultGuardTest, AMappedInputCutShortIsAnErrorNamingIt) {
  const int status = in_child([&] {
    std::optional<InputBytes> input;
    map_and_register(input);
    set_fault_status(2);
    fs::resize_file(dir_ / "input.bin", 100);  // another process truncates the file
    const volatile std::uint8_t* bytes = input->bytes().data();
    [[maybe_unused]] const std::uint8_t lost = bytes[2 * 4096];
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(read_text(dir_ / "err.txt"),
            "error: " + (dir_ / "input.bin").string() +
                ": the file was cut short, or could not be read, while it was read\n");
  EXPECT_FALSE(fs::exists(dir_ / "output.tmp"));
}

// Once its guard is gone the mapping is not named; and a fault elsewhere is not told as a cut
// input. Either way the temporary files go and the process ends as SIGBUS would end it.
TEST_F(FaultGuardTest, AnyOtherFaultEndsTheProcessAsTheSignalWould) {
  const int status = in_child([&] {
    std::optional<InputBytes> input;
    map_and_register(input);
    fs::resize_file(dir_ / "input.bin", 100);
    const volatile std::uint8_t* bytes = input->bytes().data();
    input->guard = MappingGuard();
    [[maybe_unused]] const std::uint8_t lost = bytes[2 * 4096];
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGBUS);
  EXPECT_EQ(read_text(dir_ / "err.txt"), "");
  EXPECT_FALSE(fs::exists(dir_ / "output.tmp"));
}

}  // namespace
}  // namespace dovapkg
