#pragma once

// Large buffers that the library fills once, front to back (a message's segments, the bytes
// appended to a caller's vector), asked to be backed by transparent huge pages.
//
// A large allocation comes as fresh pages from the system, which the system must clear when each
// is first touched. With 4 KiB pages that is one fault per page: on the virtual machines this was
// measured on, about 2.7 microseconds each, so a 614 MiB buffer cost some 0.4 s in faults before a
// byte was copied, four times the copy itself. Where the system gives huge pages only to memory
// that asks for them, the advice makes that one fault per 2 MiB. The bytes are the same either way;
// only how the memory is mapped changes.

#include <cstddef>
#include <cstdint>

namespace dova::package {

inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;
// Buffers below this are left alone: their pages are few, and advising part of the allocator's
// heap for a small buffer would only add a system call.
inline constexpr std::size_t HUGE_PAGE_ADVICE_MIN_BYTES = 4 * HUGE_PAGE_BYTES;

// The whole huge pages inside [address, address + size): the part of a buffer the advice can
// cover. Empty (size 0) when the buffer is below HUGE_PAGE_ADVICE_MIN_BYTES or holds no whole page.
struct HugePageSpan {
  std::uintptr_t address = 0;
  std::size_t size = 0;
};
HugePageSpan huge_page_interior(std::uintptr_t address, std::size_t size);

// Advises the whole huge pages of a buffer that is about to be written. Only advice: where the
// system has no such pages or refuses, nothing changes.
void advise_huge_pages(void* data, std::size_t size) noexcept;

}  // namespace dova::package
