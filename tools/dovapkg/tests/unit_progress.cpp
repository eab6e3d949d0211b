#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "progress.hpp"

namespace dovapkg {
namespace {

std::string drawn(bool terminal) {
  std::FILE* out = std::tmpfile();
  {
    Progress progress("images", 4 << 20, out, terminal, std::chrono::milliseconds(0));
    progress.advance(1 << 20);
    progress.advance(1 << 20);
  }
  std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  return text;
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
    Progress progress("images", 100, out, true, std::chrono::hours(1));
    progress.advance(50);
  }
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(out);
}

}  // namespace
}  // namespace dovapkg
