#include "failing_allocator.hpp"

#include <cstdlib>
#include <new>

namespace dova::package::oom {
namespace {

// Per thread, so that a test's arming never reaches another thread's allocations.
thread_local std::optional<std::size_t> countdown;
thread_local bool reached = false;

// Whether this allocation is the one to fail.
bool fail_now() {
  if (!countdown) return false;
  if (*countdown == 0) {
    countdown.reset();
    reached = true;
    return true;
  }
  --*countdown;
  return false;
}

void* allocate(std::size_t size) {
  if (fail_now()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
  void* memory = allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

FailingAllocation::FailingAllocation(std::size_t allocations) {
  countdown = allocations;
  reached = false;
}

FailingAllocation::~FailingAllocation() { countdown.reset(); }

bool FailingAllocation::failed() { return reached; }

}  // namespace dova::package::oom

// The replaceable forms without alignment; the aligned ones keep the library's own pair.
void* operator new(std::size_t size) { return dova::package::oom::allocate_or_throw(size); }
void* operator new[](std::size_t size) { return dova::package::oom::allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return dova::package::oom::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return dova::package::oom::allocate(size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
