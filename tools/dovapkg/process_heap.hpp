#pragma once

// The tool's heap, set up for commands that decode a large package's structure into many small
// records.

#include <cstddef>

namespace dovapkg {

// How much of the heap lies in memory advised for transparent huge pages.
inline constexpr std::size_t HEAP_HUGE_PAGE_BYTES = std::size_t{32} << 20;

// Holds the heap as prepare_heap() left it; destroy it last, at the end of main.
class PreparedHeap {
 public:
  PreparedHeap() = default;
  explicit PreparedHeap(void* set_aside) : set_aside_(set_aside) {}
  PreparedHeap(const PreparedHeap&) = delete;
  PreparedHeap& operator=(const PreparedHeap&) = delete;
  ~PreparedHeap();

 private:
  void* set_aside_ = nullptr;  // the heap below the first huge page, never touched
};

// Grows the heap once by HEAP_HUGE_PAGE_BYTES, advises that part for transparent huge pages and
// keeps it (the allocator neither trims it nor takes mid-sized blocks from fresh mappings); the
// bit of it below the first whole huge page is set aside, so that the blocks that follow lie in
// huge pages. A view of the 614 MiB benchmark package holds about 7 MiB of records in some
// 65,000 small blocks: in 4 KiB pages that is 1,700 page faults, which on the virtual machines
// measured cost more than decoding the records. Call once, first thing in main. Under a limit on
// the process's address space or data below 512 MiB, the heap stays as it was. Where the heap
// cannot grow so, the allocator's thresholds are set back to their starting values (no longer
// adjusted as it goes); where another allocator than the C library's own serves the
// process (as under the sanitizers), only that allocator's answer to mallopt counts.
[[nodiscard]] PreparedHeap prepare_heap() noexcept;

}  // namespace dovapkg
