// ReplacedFile: files written whole or not at all, replaced as writing in place would be allowed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dova/package/replaced_file.hpp"

namespace dova::package {
namespace {

namespace fs = std::filesystem;

// The user that refusals are tested as when the test runs as root, who may write any file.
constexpr uid_t NOBODY = 65534;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

int error_of(const PackageError& error) {
  EXPECT_EQ(error.kind(), PackageError::Kind::Io) << error;
  return error.io_code().value();
}

// Writes `text` to `path` in one go, as a caller with one file does.
Result<void> replace_with(const fs::path& path, const std::string& text) {
  auto file = ReplacedFile::create(path.string());
  if (!file) return tl::unexpected(file.error());
  return file->write(bytes_of(text)).and_then([&] { return file->commit(); });
}

class ReplacedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("dova-replaced-") + info->test_suite_name() + "-" +
                       info->name() + "-" + std::to_string(::getpid());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every name in the directory, temporary files included.
  std::set<std::string> entries(const fs::path& directory) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::set<std::string> entries() const { return entries(dir_); }

  fs::path dir_;
};

TEST_F(ReplacedFileTest, CommitReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    bool exists;
  };
  for (const Case& c : {Case{"new file", false}, Case{"existing file", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / "out.bin";
    fs::remove(target);
    if (c.exists) write_text(target, "old contents, longer than the new ones");
    auto file = ReplacedFile::create(target.string());
    ASSERT_TRUE(file) << file.error();
    EXPECT_FALSE(file->direct());
    EXPECT_EQ(file->target(), target.string());
    EXPECT_EQ(file->directory(), dir_.string());
    EXPECT_EQ(fs::path(file->temporary()).parent_path(), dir_);
    EXPECT_EQ(entries().size(), c.exists ? 2u : 1u);  // the temporary file beside the target
    // More than one write block, so the blocks follow each other in order.
    std::string text;
    for (int i = 0; text.size() < (std::size_t{300} << 10); ++i) text += std::to_string(i) + ",";
    ASSERT_TRUE(file->write(bytes_of(text)));
    if (c.exists) {
      EXPECT_EQ(read_text(target), "old contents, longer than the new ones");
    }
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(read_text(target), text);
    EXPECT_EQ(entries(), std::set<std::string>{"out.bin"});
    EXPECT_TRUE(file->temporary().empty());
  }
}

TEST_F(ReplacedFileTest, ABareNameIsReplacedInTheWorkingDirectory) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  auto file = ReplacedFile::create("bare.txt");
  const bool written = file && file->write(bytes_of("bare")) && file->commit();
  const std::string directory = file ? file->directory() : "";
  fs::current_path(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(directory, ".");
  EXPECT_EQ(read_text(dir_ / "bare.txt"), "bare");
}

TEST_F(ReplacedFileTest, DroppedUncommittedLeavesTheTargetAndNoTemporaryFile) {
  const fs::path target = dir_ / "out.txt";
  write_text(target, "old");
  struct Case {
    const char* name;
    int steps;  // how far it got: prepared, opened, written, attributes set and closed
  };
  for (const Case& c :
       {Case{"prepared", 0}, Case{"opened", 1}, Case{"written", 2}, Case{"closed", 3}}) {
    SCOPED_TRACE(c.name);
    {
      auto file = ReplacedFile::prepare(target.string());
      ASSERT_TRUE(file);
      EXPECT_EQ(file->fd(), -1);
      EXPECT_EQ(entries().size(), 1u);  // nothing created yet
      if (c.steps >= 1) {
        ASSERT_TRUE(file->open());
      }
      if (c.steps >= 2) {
        ASSERT_TRUE(file->write(bytes_of("new text")));
      }
      if (c.steps >= 3) {
        ASSERT_TRUE(file->set_attributes() && file->sync() && file->close());
      }
      // Moved, the temporary file goes with the new owner, not the old one.
      ReplacedFile moved = std::move(*file);
      if (c.steps >= 1) {
        EXPECT_EQ(entries().size(), 2u);
      }
    }
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
  }
}

// A second open() would leave the first temporary file behind.
TEST_F(ReplacedFileTest, OpenedOnlyOnce) {
  auto file = ReplacedFile::create((dir_ / "out.txt").string());
  ASSERT_TRUE(file);
  const auto again = file->open();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().io_code().value(), EBUSY);
  EXPECT_EQ(entries().size(), 1u);
  *file = ReplacedFile::standard_output();  // the dropped temporary file goes
  EXPECT_TRUE(entries().empty());

  // Nor after a commit, which would start the file over, nor after a close, for a file written
  // directly too.
  const fs::path target = dir_ / "done.txt";
  for (const std::string& path : {target.string(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    auto done = ReplacedFile::create(path);
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->write(bytes_of("new")));
    ASSERT_TRUE(done->commit());
    const auto reopened = done->open();
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().io_code().value(), EBUSY);
  }
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(entries(), std::set<std::string>{"done.txt"});
}

// A rename before anything was written would leave the target as it was: it is refused, as it is
// on an object whose file was moved to another.
TEST_F(ReplacedFileTest, ReplaceBeforeOpenIsRefused) {
  write_text(dir_ / "old.txt", "old");
  auto file = ReplacedFile::prepare((dir_ / "old.txt").string());
  ASSERT_TRUE(file);
  const auto replaced = file->replace();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().io_code().value(), EBADF);
  EXPECT_EQ(read_text(dir_ / "old.txt"), "old");

  auto opened = ReplacedFile::create((dir_ / "old.txt").string());
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->write(bytes_of("new")));
  ReplacedFile owner = std::move(*opened);
  const auto moved_from = opened->replace();
  ASSERT_FALSE(moved_from);
  EXPECT_EQ(moved_from.error().io_code().value(), EBADF);
  EXPECT_FALSE(opened->commit());
  const auto reopened = opened->open();  // it would make a temporary file of no target's
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().io_code().value(), EBADF);
  EXPECT_EQ(read_text(dir_ / "old.txt"), "old");
  ASSERT_TRUE(owner.commit());
  EXPECT_EQ(read_text(dir_ / "old.txt"), "new");
}

// A name as long as a directory holds: the temporary file's name, longer by its dot and suffix,
// is cut to fit.
TEST_F(ReplacedFileTest, TheLongestNameIsReplacedToo) {
  // 85 three-byte characters: the cut falls inside one, and moves back to its start.
  std::string wide;
  for (int i = 0; i < NAME_MAX / 3; ++i) wide += "\u20ac";
  for (const std::string& name : {std::string(NAME_MAX, 'y'), wide}) {
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(exists);
      auto file = ReplacedFile::create((dir_ / name).string());
      ASSERT_TRUE(file) << file.error();
      const std::string temporary = fs::path(file->temporary()).filename().string();
      ASSERT_LE(temporary.size(), std::size_t{NAME_MAX});
      // Only whole characters of the name: the suffix follows a complete one.
      EXPECT_EQ(temporary.substr(1, temporary.size() - 8), name.substr(0, temporary.size() - 8));
      EXPECT_EQ((temporary.size() - 8) % (name == wide ? 3 : 1), 0u);
      ASSERT_TRUE(file->write(bytes_of(exists ? "second" : "first")));
      ASSERT_TRUE(file->commit());
      EXPECT_EQ(read_text(dir_ / name), exists ? "second" : "first");
      EXPECT_EQ(entries(), std::set<std::string>{name});
    }
    fs::remove(dir_ / name);
  }
  // One byte longer is refused at once, as opening it in place would be, not at the rename after
  // the writing.
  const auto longer = ReplacedFile::prepare((dir_ / std::string(NAME_MAX + 1, 'z')).string());
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().io_code().value(), ENAMETOOLONG);
  EXPECT_TRUE(entries().empty());
}

// The steps apart, as a caller that syncs and renames many files together takes them.
TEST_F(ReplacedFileTest, StepsApartReplaceOnlyOnRename) {
  const fs::path target = dir_ / "out.txt";
  write_text(target, "old");
  auto file = ReplacedFile::create(target.string());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(bytes_of("new")));
  ASSERT_TRUE(file->set_attributes());
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(file->fd(), -1);
  EXPECT_EQ(read_text(target), "old");
  ASSERT_TRUE(file->replace());
  EXPECT_EQ(read_text(target), "new");
  ASSERT_TRUE(file->replace());  // once done, nothing more to do
  ASSERT_TRUE(sync_directory(file->directory()));
  EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
}

TEST_F(ReplacedFileTest, ThroughSymbolicLinksTheFileTheyNameIsReplaced) {
  fs::create_directories(dir_ / "sub");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    bool exists;  // whether the file at the end of the chain exists
  };
  const std::vector<Case> cases{
      {"relative link from another directory", {{"sub/link", "../real"}}, true},
      {"absolute link", {{"link", (dir_ / "real").string()}}, true},
      {"link to a link", {{"sub/link", "../hop"}, {"hop", "sub/../real"}}, true},
      {"dangling link", {{"sub/link", "../real"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "real");
    if (c.exists) {
      write_text(dir_ / "real", "old");
      fs::permissions(dir_ / "real", fs::perms(0604));
    }
    for (const auto& [link, value] : c.links) fs::create_symlink(value, dir_ / link);
    const fs::path first = dir_ / c.links.front().first;
    auto file = ReplacedFile::create(first.string());
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->target(), (dir_ / "real").string());
    ASSERT_TRUE(file->write(bytes_of("new")) && file->commit());
    EXPECT_EQ(read_text(dir_ / "real"), "new");
    if (c.exists) {
      EXPECT_EQ(mode_of(dir_ / "real"), 0604u);
    }
    for (const auto& [link, value] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
      EXPECT_EQ(fs::read_symlink(dir_ / link), value);
      fs::remove(dir_ / link);
    }
    EXPECT_EQ(entries(dir_ / "sub"), std::set<std::string>{});
    EXPECT_EQ(entries(), (std::set<std::string>{"real", "sub"}));
  }
}

TEST_F(ReplacedFileTest, RefusedTargetsCreateNothing) {
  fs::create_directories(dir_ / "directory");
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  struct Case {
    std::string path;
    int error;
  };
  const std::vector<Case> cases{
      {"", ENOENT},
      // The system would stop reading the name at the NUL and write "directory" instead.
      {(dir_ / "directory").string() + std::string("\0/x", 3), EINVAL},
      {std::string("/dev/stderr\0", 12), EINVAL},
      {(dir_ / "directory").string(), EISDIR},
      {(dir_ / "directory").string() + "/", EISDIR},
      {(dir_ / "missing" / "out").string(), ENOENT},
      {(dir_ / "loop-a").string(), ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto file = ReplacedFile::create(c.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(error_of(file.error()), c.error);
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"directory", "loop-a", "loop-b"}));
  EXPECT_EQ(entries(dir_ / "directory"), std::set<std::string>{});
}

TEST_F(ReplacedFileTest, AReplacedFileKeepsItsPermissionBitsButNoSetIdBits) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  for (const Case& c : {Case{0600, 0600}, Case{0640, 0640}, Case{0604, 0604}, Case{0755, 0755},
                        Case{04755, 0755}, Case{02775, 0775}, Case{01777, 0777}}) {
    SCOPED_TRACE(c.before);
    const fs::path target = dir_ / "out";
    write_text(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    ASSERT_TRUE(replace_with(target, "new"));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(mode_of(target), c.after);
  }
}

TEST_F(ReplacedFileTest, ANewFileGetsTheUsualPermissions) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const fs::path target = dir_ / "new";
    fs::remove(target);
    const mode_t previous = ::umask(mask);
    const auto written = replace_with(target, "new");
    ::umask(previous);
    ASSERT_TRUE(written);
    EXPECT_EQ(mode_of(target), 0666u & ~mask);
  }
}

// Runs `check` in a child process as a user other than root (root may write any file), and
// returns its exit status.
template <class Check>
int as_other_user(Check check) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(255);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ReplacedFileTest, AFileTheUserCouldNotWriteIsRefused) {
  fs::permissions(dir_, fs::perms::all);  // any user may create files here
  const fs::path theirs = dir_ / "theirs";
  write_text(theirs, "not yours");
  ASSERT_EQ(::chmod(theirs.c_str(), 0444), 0);
  const fs::path shared = dir_ / "shared";
  write_text(shared, "anyone's");
  ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);

  const auto write_as_other = [](const fs::path& path) {
    return as_other_user([&] {
      const auto written = replace_with(path, "new");
      return written ? 0 : written.error().io_code().value();
    });
  };
  EXPECT_EQ(write_as_other(theirs), EACCES);
  EXPECT_EQ(read_text(theirs), "not yours");
  EXPECT_EQ(entries(), (std::set<std::string>{"shared", "theirs"}));

  EXPECT_EQ(write_as_other(shared), 0);
  EXPECT_EQ(read_text(shared), "new");
  EXPECT_EQ(mode_of(shared), 0666u);
  EXPECT_EQ(entries(), (std::set<std::string>{"shared", "theirs"}));
}

TEST_F(ReplacedFileTest, DevicesAndStandardOutputAreWrittenDirectly) {
  write_text(dir_ / "regular", "old");
  struct Case {
    std::string path;
    bool direct;
  };
  const std::vector<Case> cases{
      {"/dev/null", true},
      {"/dev/stdout", true},
      {"/dev/fd/1", true},
      {"/proc/self/fd/1", true},
      {(dir_ / "regular").string(), false},
      {(dir_ / "new").string(), false},
      {dir_.string(), false},
      // A name the system would cut at its NUL names no file.
      {std::string("/dev/null\0x", 11), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_written_directly(c.path), c.direct);
  }
  EXPECT_FALSE(names_standard_output(std::string("/dev/stdout\0", 12)));
  EXPECT_FALSE(is_standard_output_name("/dev/null"));
  EXPECT_FALSE(is_standard_output_name("-"));  // the tool's convention, not the system's

  auto device = ReplacedFile::create("/dev/null");
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->direct());
  EXPECT_TRUE(device->temporary().empty());
  EXPECT_TRUE(device->directory().empty());
  ASSERT_TRUE(device->write(bytes_of("discarded")));
  EXPECT_TRUE(device->commit());

  auto out = ReplacedFile::prepare("/dev/stdout");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->direct());
  ASSERT_TRUE(out->open());
  EXPECT_EQ(out->fd(), STDOUT_FILENO);
  EXPECT_TRUE(out->commit());
  EXPECT_EQ(ReplacedFile::standard_output().fd(), STDOUT_FILENO);
  // Left open for the rest of the process.
  EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);
}

// With standard output redirected to a file, every path to that file is written through the
// descriptor: replacing the file would leave the descriptor on a removed file and lose whatever
// the process writes there afterwards.
TEST_F(ReplacedFileTest, TheFileBehindStandardOutputIsWrittenThroughIt) {
  const fs::path redirected = dir_ / "redirected";
  write_text(redirected, "before\n");
  fs::create_symlink("/dev/stdout", dir_ / "link");
  struct stat before {};
  ASSERT_EQ(::stat(redirected.c_str(), &before), 0);
  const std::vector<std::string> names{"//dev/stdout", "/dev/../dev/stdout",
                                       (dir_ / "link").string(), redirected.string()};
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(redirected.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(10);
    int step = 20;
    for (const std::string& name : names) {
      if (!names_standard_output(name) || !is_written_directly(name)) ::_exit(step);
      auto file = ReplacedFile::create(name);
      if (!file || !file->writes_standard_output()) ::_exit(step + 1);
      if (!file->write(bytes_of(name + "\n")) || !file->commit()) ::_exit(step + 2);
      step += 10;
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string expected = "before\n";
  for (const std::string& name : names) expected += name + "\n";
  EXPECT_EQ(read_text(redirected), expected);
  struct stat after {};
  ASSERT_EQ(::stat(redirected.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Here standard output is not that file.
  EXPECT_FALSE(names_standard_output(redirected.string()));
  EXPECT_FALSE(is_written_directly(redirected.string()));
}

TEST_F(ReplacedFileTest, SyncDirectoryReportsWhatItCannotSync) {
  write_text(dir_ / "file", "");
  EXPECT_TRUE(sync_directory(dir_.string()));
  struct Case {
    fs::path path;
    int error;
  };
  for (const Case& c : {Case{dir_ / "missing", ENOENT}, Case{dir_ / "file", ENOTDIR}}) {
    const auto synced = sync_directory(c.path.string());
    ASSERT_FALSE(synced);
    EXPECT_EQ(error_of(synced.error()), c.error);
  }
}

}  // namespace
}  // namespace dova::package
