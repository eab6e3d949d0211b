/*
 * Tests that Progress draws its status line only on a terminal, only after its delay, and ends by
 * clearing it. Each test hands Progress a tmpfile and reads it back once the Progress scope has
 * closed, so the destructor has written everything.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "files.hpp"
#include "progress.hpp"
#include "test_files.hpp"

namespace dovapkg {
namespace {

// Reads back all written output: the stream sits at its end, so ftell gives the length. Closes the
// file, so callers must not use it afterwards.
std::string text_of(std::FILE* out) {
  std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  return text;
}

// A 4 MiB total with two 1 MiB steps and no delay, so the first step is drawn as "1.0 of 4.0 MiB".
std::string drawn(bool terminal) {
  std::FILE* out = std::tmpfile();
  {
    Progress progress("images", 4 << 20, out, terminal, std::chrono::milliseconds(0));
    progress.advance(1 << 20);
    progress.advance(1 << 20);
  }
  return text_of(out);
}

TEST(Progress, DrawsOnlyOnATerminal) {
  EXPECT_EQ(drawn(false), "");
  const std::string shown = drawn(true);
  EXPECT_NE(shown.find("\r\033[Kimages: 1.0 of 4.0 MiB, "), std::string::npos) << shown;
  // Cleared when done, so the next line starts clean.
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");
}

TEST(Progress, WaitsBeforeItFirstShows) {
  std::FILE* out = std::tmpfile();
  {
    // A one-hour delay never passes, so not even the closing clear is written.
    Progress progress("images", 100, out, true, std::chrono::hours(1));
    progress.advance(50);
  }
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(out);
}

TEST(Progress, AWorkWithoutATotalShowsWhatIsDone) {
  std::FILE* out = std::tmpfile();
  {
    // A zero total drops the "of" part.
    Progress progress("JSON read", 0, out, true, std::chrono::milliseconds(0));
    progress.advance(3 << 20);
  }
  const std::string shown = text_of(out);
  EXPECT_NE(shown.find("\r\033[KJSON read: 3.0 MiB, "), std::string::npos) << shown;
}

// pack reads its JSON through an InputFile: each block read counts.
class InputFileProgress : public testing::ScratchDirTest {};

TEST_F(InputFileProgress, EveryByteReadCounts) {
  const std::string content(3 << 20, 'x');
  testing::write_text(dir_ / "big.json", content);
  auto file = InputFile::open((dir_ / "big.json").string());
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)->size(), content.size());
  std::FILE* out = std::tmpfile();
  {
    Progress progress("JSON read", (*file)->size(), out, true, std::chrono::milliseconds(0));
    (*file)->report_to(progress);
    // Draining the stream through InputFile is what feeds progress, block by block.
    std::string read((std::istreambuf_iterator<char>((*file)->stream())), {});
    EXPECT_EQ(read.size(), content.size());
  }
  const std::string shown = text_of(out);
  // The first block drawn, of the whole file.
  EXPECT_NE(shown.find("\r\033[KJSON read: 1.0 of 3.0 MiB, "), std::string::npos) << shown;
}

}  // namespace
}  // namespace dovapkg
