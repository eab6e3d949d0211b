// Buffered text output and output files written as they go: the target appears whole on commit
// and is untouched otherwise. Input files read as they go.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files.hpp"
#include "test_files.hpp"
#include "text_output.hpp"

namespace dovapkg {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

class OutputFileTest : public testing::ScratchDirTest {
 protected:
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
};

TEST_F(OutputFileTest, CommitReplacesTheTargetWhole) {
  const fs::path target = dir_ / "out.txt";
  std::ofstream(target) << "old";
  auto file = OutputFile::create(target.string());
  ASSERT_TRUE(file);
  {
    TextOutput out(**file, 1);  // the smallest buffer: many blocks
    for (int i = 0; i < 1000; ++i) out.put("line\n");
    out.put(std::string(500, 'x'));  // larger than the buffer: straight through
    out.put('!');
    EXPECT_EQ(read_text(target), "old");  // nothing shows before the commit
  }
  ASSERT_TRUE((*file)->commit());
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "line\n";
  EXPECT_EQ(read_text(target), expected + std::string(500, 'x') + "!");
  EXPECT_EQ(entries(), 1u);  // no temporary file left
}

TEST_F(OutputFileTest, DroppedWithoutCommitLeavesTheTargetAndNoTemporaryFile) {
  const fs::path target = dir_ / "out.txt";
  std::ofstream(target) << "old";
  {
    auto file = OutputFile::create(target.string());
    ASSERT_TRUE(file);
    (*file)->write(std::string_view("new text"));
    EXPECT_EQ(entries(), 2u);  // the target and the temporary file
  }
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputFileTest, StreamedTextFile) {
  const fs::path target = dir_ / "streamed.txt";
  ASSERT_TRUE(write_text_file(target.string(), [](TextOutput& out) { out.put("streamed\n"); }));
  EXPECT_EQ(read_text(target), "streamed\n");
}

TEST_F(OutputFileTest, ErrorsNameTheFile) {
  const fs::path missing = dir_ / "no-such-directory" / "out.txt";
  const auto file = OutputFile::create(missing.string());
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().text().find(missing.string()), std::string::npos) << file.error().text();
  EXPECT_FALSE(OutputFile::create(dir_.string()));  // a directory
}

TEST_F(OutputFileTest, DevicesAreWrittenInPlace) {
  auto file = OutputFile::create("/dev/null");
  ASSERT_TRUE(file);
  (*file)->write(std::string_view("discarded"));
  EXPECT_TRUE((*file)->commit());
}

// Every file is written to its temporary file before any is renamed, and outputs written directly
// come after them: a failure on the way leaves every target as it was and produces nothing
// further.
TEST_F(OutputFileTest, ASetIsWrittenAllOrNone) {
  const fs::path first = dir_ / "first.txt";
  const fs::path second = dir_ / "second.bin";
  std::ofstream(first) << "old first";
  std::ofstream(second) << "old second";
  bool direct_produced = false;
  {
    OutputSet outputs;
    outputs.add(first.string(), [](TextOutput& out) { out.put("new first"); });
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    outputs.add(second.string(), std::span<const std::uint8_t>(bytes));
    outputs.add("/dev/null", [&](TextOutput&) { direct_produced = true; });
    outputs.add((dir_ / "no-such-directory" / "third.txt").string(), std::string("third"));
    const auto committed = outputs.commit();
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.error().text().find("no-such-directory"), std::string::npos);
  }
  EXPECT_EQ(read_text(first), "old first");
  EXPECT_EQ(read_text(second), "old second");
  EXPECT_FALSE(direct_produced);
  EXPECT_EQ(entries(), 2u);  // no temporary file left

  OutputSet outputs;
  outputs.add(first.string(), [](TextOutput& out) { out.put("new first"); });
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  outputs.add(second.string(), std::span<const std::uint8_t>(bytes));
  outputs.add("/dev/null", [&](TextOutput& out) {
    direct_produced = true;
    out.put("discarded");
  });
  ASSERT_TRUE(outputs.commit());
  EXPECT_EQ(read_text(first), "new first");
  EXPECT_EQ(read_text(second), std::string("\x01\x02\x03"));
  EXPECT_TRUE(direct_produced);
  EXPECT_EQ(entries(), 2u);
}

// An output written directly cannot be taken back, so it goes before the renames: when it fails
// (a full device here), no target changes.
TEST_F(OutputFileTest, AFailedDirectOutputRenamesNothing) {
  const fs::path first = dir_ / "first.txt";
  const fs::path second = dir_ / "second.txt";
  std::ofstream(first) << "old first";
  OutputSet outputs;
  outputs.add(first.string(), std::string("new first"));
  outputs.add("/dev/full", std::string("no room"));
  outputs.add(second.string(), std::string("new second"));
  const auto committed = outputs.commit();
  ASSERT_FALSE(committed);
  EXPECT_NE(committed.error().text().find("/dev/full"), std::string::npos)
      << committed.error().text();
  EXPECT_EQ(read_text(first), "old first");
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(entries(), 1u);  // no temporary file left
}

// A check before the renames sees every file written, and its failure leaves every target as it
// was, with no temporary file and nothing written directly.
TEST_F(OutputFileTest, ACheckBeforeTheRenamesCanStopThem) {
  const fs::path first = dir_ / "first.txt";
  const fs::path second = dir_ / "second.txt";
  std::ofstream(first) << "old first";
  int written = 0;
  bool direct_produced = false;
  OutputSet outputs;
  outputs.add(first.string(), [&](TextOutput& out) {
    out.put("new first");
    ++written;
  });
  outputs.add("/dev/null", [&](TextOutput&) { direct_produced = true; });
  outputs.add(second.string(), [&](TextOutput& out) {
    out.put("new second");
    ++written;
  });
  int checks = 0;
  const auto committed = outputs.commit([&]() -> ToolResult<void> {
    ++checks;
    EXPECT_EQ(written, 2);
    EXPECT_EQ(entries(), 3u);  // the old first file and both temporary files
    return tl::unexpected(tool_error("the images do not add up"));
  });
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().text(), "the images do not add up");
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(read_text(first), "old first");
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(direct_produced);
  EXPECT_EQ(entries(), 1u);
}

// A text longer than one block comes through whole; a directory or a missing file is an error
// that names it.
TEST_F(OutputFileTest, InputFilesReadAsTheyGo) {
  std::string text;
  for (int i = 0; text.size() < (std::size_t{3} << 20); ++i) text += std::to_string(i) + "\n";
  const fs::path path = dir_ / "long.txt";
  std::ofstream(path) << text;
  auto file = InputFile::open(path.string());
  ASSERT_TRUE(file);
  std::ostringstream read_back;
  read_back << (*file)->stream().rdbuf();
  EXPECT_EQ(read_back.str(), text);
  EXPECT_TRUE((*file)->status());

  auto directory = InputFile::open(dir_.string());
  ASSERT_TRUE(directory);
  EXPECT_EQ((*directory)->stream().get(), std::char_traits<char>::eof());
  const auto failed = (*directory)->status();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().file, dir_.string());
  EXPECT_NE(failed.error().message.find("Is a directory"), std::string::npos);

  const auto missing = InputFile::open((dir_ / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().file, (dir_ / "missing").string());
}

}  // namespace
}  // namespace dovapkg
