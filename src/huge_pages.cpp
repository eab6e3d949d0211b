/*
 * Finds the whole 2 MiB pages inside a large buffer and, where Linux offers the advice, asks
 * madvise to back just those pages with huge pages.
 */
#include "huge_pages.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace dova::package {

HugePageSpan huge_page_interior(std::uintptr_t address, std::size_t size) {
  if (size < HUGE_PAGE_ADVICE_MIN_BYTES) return {};
  // Rounds the start up and the end down to page multiples: address 3 MiB with size 9 MiB gives
  // first 4 MiB, end 12 MiB, a span of 8 MiB.
  const std::uintptr_t first = (address + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  const std::uintptr_t end = (address + size) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  if (first >= end) return {};
  return {first, end - first};
}

void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const HugePageSpan span = huge_page_interior(reinterpret_cast<std::uintptr_t>(data), size);
  if (span.size != 0) ::madvise(reinterpret_cast<void*>(span.address), span.size, MADV_HUGEPAGE);
#endif
}

}  // namespace dova::package
