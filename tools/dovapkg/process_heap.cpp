#include "process_heap.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace dovapkg {

PreparedHeap::~PreparedHeap() { std::free(set_aside_); }

PreparedHeap prepare_heap() noexcept {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  // Blocks up to 4 MiB from the heap rather than each from its own mapping; larger ones (segment
  // data, written packages) stay mappings, which the library advises itself.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // The next growth of the heap adds HEAP_HUGE_PAGE_BYTES beyond the block that causes it, and
  // freeing never gives that back.
  ::mallopt(M_TOP_PAD, static_cast<int>(HEAP_HUGE_PAGE_BYTES));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * HEAP_HUGE_PAGE_BYTES));
  void* block = std::malloc(huge_page);
  if (block == nullptr) return {};
  // The block and the padding after it lie in the heap, below its break, unless the heap could
  // not grow and the block came from a mapping of its own.
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const auto heap_end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t first = (start + huge_page - 1) / huge_page * huge_page;
  const std::uintptr_t end =
      std::min(start + HEAP_HUGE_PAGE_BYTES, heap_end) / huge_page * huge_page;
  std::free(block);
  if (start >= heap_end || first >= end) return {};
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  // The next block starts where the freed one did: one that reaches up to the first huge page
  // takes the small pages below it.
  return PreparedHeap(first > start ? std::malloc(first - start) : nullptr);
#else
  return {};
#endif
}

}  // namespace dovapkg
