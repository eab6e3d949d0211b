// Giving back the pages of a mapped file: MappedFile::drop_resident and the front-to-back walk
// that calls it (ReleaseBehind). The bytes never change; only what the process holds does.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "dova/package/mapped_file.hpp"
#include "release_behind.hpp"
#include "resident_memory.hpp"

namespace dova::package {
namespace {

using testing::resident_bytes;

constexpr std::size_t MIB = std::size_t{1} << 20;

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
  return bytes;
}

// Reads every byte, so that every page is resident; true when they are the expected ones.
bool reads_as(const MappedFile& file, const std::vector<std::uint8_t>& expected) {
  return std::ranges::equal(file.bytes(), expected);
}

class MappedRelease : public testing::TempDirTest {
 protected:
  // An 8 MiB file and a bit, mapped and read through.
  void SetUp() override {
    TempDirTest::SetUp();
    bytes_ = pattern(8 * MIB + 100);
    auto file = MappedFile::open(write("big", bytes_));
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->mapped());
    file_.emplace(std::move(*file));
    ASSERT_TRUE(reads_as(*file_, bytes_));
  }
  std::uint64_t resident() const { return resident_bytes(file_->bytes().data()).value_or(~0ull); }
  const std::uint8_t* at(std::size_t offset) const { return file_->bytes().data() + offset; }

  std::vector<std::uint8_t> bytes_;
  std::optional<MappedFile> file_;
};

TEST_F(MappedRelease, DroppedPagesLeaveAndComeBackUnchanged) {
  ASSERT_TRUE(resident_bytes(at(0)).has_value()) << "no mapping found in /proc/self/smaps";
  EXPECT_GE(resident(), bytes_.size());
  file_->drop_resident(0, bytes_.size());
  EXPECT_EQ(resident(), 0u);
  EXPECT_TRUE(reads_as(*file_, bytes_));
  EXPECT_GE(resident(), bytes_.size());

  // Only whole pages within the range go; an empty or reversed range, or one beyond the end,
  // drops nothing it should not.
  file_->drop_resident(1, 2);
  file_->drop_resident(5 * MIB, 5 * MIB);
  file_->drop_resident(6 * MIB, 5 * MIB);
  file_->drop_resident(bytes_.size() + 10, bytes_.size() + 20);
  EXPECT_GE(resident(), bytes_.size());
  file_->drop_resident(4 * MIB, bytes_.size() * 4);  // clamped to the file; its last page goes
  EXPECT_LE(resident(), 4 * MIB);
  EXPECT_TRUE(reads_as(*file_, bytes_));
}

TEST_F(MappedRelease, WalkGivesBackWholeBatchesBehindIt) {
  ReleaseBehind walk(*file_);
  EXPECT_EQ(walk.released(), 0u);
  walk.passed(at(MIB / 2));  // not a whole batch yet
  EXPECT_EQ(walk.released(), 0u);
  walk.passed(at(3 * MIB + 5));
  EXPECT_EQ(walk.released(), 3 * MIB);
  EXPECT_LE(resident(), bytes_.size() - 3 * MIB + 4096);
  walk.passed(at(MIB));  // behind: ignored
  EXPECT_EQ(walk.released(), 3 * MIB);
  int elsewhere = 0;
  walk.passed(&elsewhere);  // not in the file: ignored
  walk.passed(nullptr);
  EXPECT_EQ(walk.released(), 3 * MIB);
  walk.finish();
  EXPECT_EQ(walk.released(), bytes_.size());
  EXPECT_EQ(resident(), 0u);
  EXPECT_TRUE(reads_as(*file_, bytes_));
}

TEST_F(MappedRelease, WalkFromAPositionKeepsWhatLiesBeforeIt) {
  ReleaseBehind walk(*file_, at(MIB + MIB / 2));
  EXPECT_EQ(walk.released(), 2 * MIB);  // its first whole batch
  walk.passed(at(2 * MIB + 10));
  EXPECT_EQ(walk.released(), 2 * MIB);
  walk.passed(at(5 * MIB));
  EXPECT_EQ(walk.released(), 5 * MIB);
  // The pages of the first 1.5 MiB stay; those of [2, 5) MiB go.
  EXPECT_LE(resident(), bytes_.size() - 3 * MIB + 4096);
  EXPECT_GE(resident(), MIB + MIB / 2);
  EXPECT_TRUE(reads_as(*file_, bytes_));
}

// A file that is not mapped (read from a pipe) keeps its copy whatever is asked.
TEST(MappedReleaseCopy, CopyReadFromAPipeIsLeftAsItIs) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("dova_release_fifo_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::vector<std::uint8_t> bytes = pattern(3 * MIB);
  std::thread writer([&] {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  });
  auto file = MappedFile::open(path.string());
  writer.join();
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_FALSE(file->mapped());
  file->drop_resident(0, bytes.size());
  ReleaseBehind walk(*file);
  walk.passed(file->bytes().data() + 2 * MIB);
  walk.finish();
  EXPECT_TRUE(reads_as(*file, bytes));
}

}  // namespace
}  // namespace dova::package
