#pragma once

// A record's debug text form (the `operator<<` declared beside each record) as a string.

#include <cstddef>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

namespace dova::package {

// From here on, `out` writes the lists of the debug text cut short once it has shown `max_items`
// items in all: a list that alone has more, or that would take the count past the limit, shows
// its first and last three items around "...", then its length, "[1, 2, 3, ..., 8, 9, 10] (1000
// items)". Items of nested lists count too, so the text grows with the number of lists, not with
// their items. 0, the default of every stream, writes every item.
void set_debug_list_limit(std::ostream& out, std::size_t max_items);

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

// The debug text with its lists cut short past `max_items` items in all (set_debug_list_limit):
// a view of records that may hold megabytes of data, such as an interactive prompt shows, rather
// than the whole text.
template <class T>
std::string abbreviated_debug_text(const T& value, std::size_t max_items = 1000) {
  std::ostringstream out;
  set_debug_list_limit(out, max_items);
  out << value;
  if (!out) throw std::bad_alloc();
  return std::move(out).str();
}

}  // namespace dova::package
