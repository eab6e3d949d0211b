// Files made durable together: a group synced at once, its failures named by file, the group
// size bounded by the limit on open files, and output sets larger than one group.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "file_sync.hpp"
#include "files.hpp"
#include "test_files.hpp"

namespace dovapkg {
namespace {

namespace fs = std::filesystem;

class FileSyncTest : public testing::ScratchDirTest {
 protected:
  void TearDown() override {
    for (const int fd : fds_) ::close(fd);
    ScratchDirTest::TearDown();
  }

  // A new file in the test's directory holding `text`, written but neither synced nor closed.
  int written(const std::string& name, const std::string& text) {
    const int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    start_writeback(fd);
    fds_.push_back(fd);
    return fd;
  }

  std::vector<int> fds_;
};

// Lowers the soft limit on open files while it lives.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    applied_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;
  bool applied() const { return applied_; }

 private:
  rlimit saved_{};
  bool applied_ = false;
};

TEST_F(FileSyncTest, GroupsAndSingleFilesSync) {
  EXPECT_FALSE(sync_files({}));
  const int one = written("one", "1");
  EXPECT_FALSE(sync_files(std::vector<int>{one}));
  std::vector<int> group;
  for (int i = 0; i < 20; ++i) group.push_back(written("f" + std::to_string(i), "data"));
  EXPECT_FALSE(sync_files(group));
}

// A file that cannot be synced is named by its place in the group, with its error.
TEST_F(FileSyncTest, AFailureNamesTheFile) {
  constexpr int closed = -1;  // no file
  struct Case {
    std::vector<int> group;
    std::size_t index;
  };
  const int a = written("a", "a");
  const int b = written("b", "b");
  for (const Case& c :
       {Case{{closed}, 0}, Case{{a, closed}, 1}, Case{{a, b, closed}, 2}, Case{{closed, a}, 0}}) {
    const auto failed = sync_files(c.group);
    ASSERT_TRUE(failed) << c.group.size();
    EXPECT_EQ(failed->index, c.index);
    EXPECT_EQ(failed->error, EBADF);
  }
}

TEST_F(FileSyncTest, GroupsStayWithinHalfTheOpenFileLimit) {
  const OpenFileLimit limit(64);
  ASSERT_TRUE(limit.applied());
  EXPECT_EQ(sync_group_limit(), 32u);
  const OpenFileLimit tiny(1);
  EXPECT_EQ(sync_group_limit(), 1u);
}

// More outputs than the process may hold open at once are written in groups, all or none as
// ever: every target appears with its text and no temporary file is left.
TEST_F(FileSyncTest, AnOutputSetLargerThanTheOpenFileLimit) {
  const OpenFileLimit limit(48);
  ASSERT_TRUE(limit.applied());
  constexpr int OUTPUTS = 200;
  OutputSet outputs;
  for (int i = 0; i < OUTPUTS; ++i) {
    outputs.add((dir_ / ("out-" + std::to_string(i))).string(), std::to_string(i * i));
  }
  ASSERT_TRUE(outputs.commit());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), OUTPUTS);
  for (int i = 0; i < OUTPUTS; ++i) {
    EXPECT_EQ(testing::read_text(path("out-" + std::to_string(i))), std::to_string(i * i));
  }
}

}  // namespace
}  // namespace dovapkg
