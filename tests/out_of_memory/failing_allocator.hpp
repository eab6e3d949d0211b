#pragma once

// An allocator that fails on request, for this executable only: it replaces the global operator
// new and delete, and while a countdown is armed the allocation that brings it to zero throws
// std::bad_alloc (a nothrow form returns null), as a machine out of memory would.

#include <cstddef>
#include <optional>

namespace dova::package::oom {

// Arms the countdown for the calling thread: the next `allocations` allocations succeed and the
// one after them fails. Disarmed again when the object leaves scope.
class FailingAllocation {
 public:
  explicit FailingAllocation(std::size_t allocations);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // Whether the armed allocation was reached.
  static bool failed();
};

}  // namespace dova::package::oom
