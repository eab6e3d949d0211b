/*
 * Whole-file helpers over standard file streams, none of which report failure, and a gtest fixture
 * that gives each test a fresh directory under the system temporary directory and removes it at
 * teardown.
 */
#include "test_files.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace dovapkg::testing {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The name joins suite, test and process id, so separate processes running the same test get
// separate directories.
void ScratchDirTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Parameterised tests have slashes in their names.
  std::string name = std::string("dovapkg-") + info->test_suite_name() + "-" + info->name() + "-" +
                     std::to_string(::getpid());
  // Each slash would otherwise add a level of nested directories.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  dir_ = std::filesystem::temp_directory_path() / name;
  // This clears anything left under the same name, such as by an earlier process with the same id.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

void ScratchDirTest::TearDown() { std::filesystem::remove_all(dir_); }

}  // namespace dovapkg::testing
