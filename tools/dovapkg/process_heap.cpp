#include "process_heap.hpp"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace dovapkg {

PreparedHeap::~PreparedHeap() { std::free(set_aside_); }

namespace {

#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// The largest mapping threshold the allocator takes (mallopt(3)), and its starting mapping and
// trimming thresholds.
constexpr int MOST_MMAP_THRESHOLD = 4 * 1024 * 1024 * sizeof(long);
constexpr int DEFAULT_MMAP_THRESHOLD = 128 << 10;
constexpr int DEFAULT_TRIM_THRESHOLD = 128 << 10;
// Blocks up to this come from the heap rather than each from a mapping of its own; larger ones
// (segment data, written packages) stay mappings, which the library advises itself.
constexpr int HEAP_BLOCKS_UP_TO = 4 << 20;

// Whether the process may hold the reserve with room to spare: under a limit on its address
// space or data (ulimit -v, -d) below this, the heap stays as it is, since the reserve would
// take from what the command itself needs.
bool room_for_reserve() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0) return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 16 * HEAP_HUGE_PAGE_BYTES) {
      return false;
    }
  }
  return true;
}
#endif

}  // namespace

PreparedHeap prepare_heap() noexcept {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  static_assert(HEAP_HUGE_PAGE_BYTES <= MOST_MMAP_THRESHOLD);
  if (!room_for_reserve()) return {};
  // One block of the reserve's size, from the heap: the heap grows by it, and the allocator
  // writes only around it (its header below, the free rest's above), so no page inside it is
  // touched before the advice; a huge page's range touched first gets small pages for good.
  ::mallopt(M_MMAP_THRESHOLD, MOST_MMAP_THRESHOLD);
  void* block = std::malloc(HEAP_HUGE_PAGE_BYTES - 64);
  ::mallopt(M_MMAP_THRESHOLD, block == nullptr ? DEFAULT_MMAP_THRESHOLD : HEAP_BLOCKS_UP_TO);
  if (block == nullptr) return {};
  // Freeing never gives the reserve back.
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * HEAP_HUGE_PAGE_BYTES));
  // The block lies in the heap, below its break, unless the heap could not grow and the block
  // came from a mapping of its own.
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const auto heap_end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t first = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  const std::uintptr_t end = (start + HEAP_HUGE_PAGE_BYTES - 64) / HUGE_PAGE * HUGE_PAGE;
  const bool in_heap = start < heap_end && first < end;
  if (in_heap) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  std::free(block);
  if (!in_heap) {
    ::mallopt(M_MMAP_THRESHOLD, DEFAULT_MMAP_THRESHOLD);
    ::mallopt(M_TRIM_THRESHOLD, DEFAULT_TRIM_THRESHOLD);
    return {};
  }
  // The next block starts where the freed one did: one that reaches up to the first huge page
  // takes the small pages below it.
  return PreparedHeap(first > start ? std::malloc(first - start) : nullptr);
#else
  return {};
#endif
}

}  // namespace dovapkg
