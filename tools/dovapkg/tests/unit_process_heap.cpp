// prepare_heap puts the blocks that follow it in memory advised for huge pages. It changes the
// allocator for the whole process, so each case runs in a child.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process_heap.hpp"

namespace dovapkg {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool OWN_ALLOCATOR = true;
#else
constexpr bool OWN_ALLOCATOR = false;
#endif

// The system's mode of transparent huge pages: "always", "madvise" or "never" ("" if unknown).
std::string huge_page_mode() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  const std::string modes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t open = modes.find('[');
  const std::size_t close = modes.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return "";
  return modes.substr(open + 1, close - open - 1);
}

// The "THPeligible" line of the mapping that holds `address`, from /proc/self/smaps: 1 when the
// mapping may be given huge pages (advised, where the system gives them on advice).
int huge_page_eligible(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      return std::stoi(line.substr(12));
    }
  }
  return -1;
}

// Runs `body` in a child; its exit status is the case's answer.
template <class Body>
int in_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessHeap, BlocksAfterItLieInMemoryAdvisedForHugePages) {
  if (OWN_ALLOCATOR) GTEST_SKIP() << "the sanitizers' allocator is not the C library's heap";
  const std::string mode = huge_page_mode();
  if (mode != "madvise" && mode != "always") {
    GTEST_SKIP() << "this system gives no transparent huge pages";
  }
  // Without it, a heap block lies in memory that is not advised: the check can tell (where the
  // system gives huge pages only on advice).
  if (mode == "madvise") {
    EXPECT_EQ(in_child([] {
                void* block = std::malloc(64 << 10);
                const int eligible = huge_page_eligible(block);
                std::free(block);
                return eligible;
              }),
              0);
  }
  EXPECT_EQ(in_child([] {
              const PreparedHeap heap = prepare_heap();
              // A block that only the heap's top can serve starts in the advised part, and so
              // do blocks of the size the records come in, past the few that blocks freed earlier
              // in the process can serve.
              void* large = std::malloc(1 << 20);
              std::vector<void*> small(20'000);
              for (void*& block : small) block = std::malloc(96);
              const int eligible =
                  huge_page_eligible(small.back()) == 1 && huge_page_eligible(large) == 1;
              for (void* block : small) std::free(block);
              std::free(large);
              return eligible;
            }),
            1);
}

// Under a limit on the process's memory, the reserve would take from what the command needs (a
// validate that ran under ulimit -v 60000 failed with bad_alloc): the heap stays as it is.
TEST(ProcessHeap, AProcessUnderAMemoryLimitKeepsItsHeap) {
  if (OWN_ALLOCATOR) GTEST_SKIP() << "the sanitizers' allocator is not the C library's heap";
  if (huge_page_mode() != "madvise") GTEST_SKIP() << "huge pages are not given on advice here";
  EXPECT_EQ(in_child([] {
              const rlimit limit{std::uint64_t{256} << 20, std::uint64_t{256} << 20};
              if (::setrlimit(RLIMIT_DATA, &limit) != 0) return 2;
              const PreparedHeap heap = prepare_heap();
              void* block = std::malloc(1 << 20);
              const int eligible = huge_page_eligible(block);
              std::free(block);
              return eligible;
            }),
            0);
}

TEST(ProcessHeap, FreedBlocksStayInTheHeapForTheNext) {
  if (OWN_ALLOCATOR) GTEST_SKIP() << "the sanitizers' allocator is not the C library's heap";
  // Blocks of 1 MiB, which the allocator would otherwise map and unmap one by one, come from the
  // heap and are used again after being freed.
  EXPECT_EQ(in_child([] {
              const PreparedHeap heap = prepare_heap();
              const auto break_before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
              for (int i = 0; i < 64; ++i) {
                void* block = std::malloc(1 << 20);
                if (reinterpret_cast<std::uintptr_t>(block) >= break_before) return 2;
                std::free(block);
              }
              return reinterpret_cast<std::uintptr_t>(::sbrk(0)) == break_before ? 0 : 3;
            }),
            0);
}

}  // namespace
}  // namespace dovapkg
