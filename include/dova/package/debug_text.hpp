#pragma once

// A record's debug text form (the `operator<<` declared beside each record) as a string.

#include <new>
#include <sstream>
#include <string>
#include <utility>

namespace dova::package {

// The text `out << value` writes. A string stream whose buffer cannot grow does not throw: it stops
// writing and marks itself failed, so its text may be cut off. That mark is turned back into the
// std::bad_alloc it stands for, as everywhere outside an operation that returns a Result: either
// the whole text comes back or std::bad_alloc is thrown, never a part of it.
template <class T>
std::string debug_text(const T& value) {
  std::ostringstream out;
  out << value;
  if (!out) throw std::bad_alloc();
  return std::move(out).str();
}

}  // namespace dova::package
