#pragma once

// Enumerations' names as tables indexed by value. Every enumeration named this way numbers its
// values 0, 1, ... in declaration order, so a name is an index; a value outside the table (a
// caller's cast, or an enumerant from a newer schema) gets the fallback instead of a read past
// the table.

#include <array>
#include <cstddef>
#include <string_view>

namespace dova::package {

template <class E, std::size_t N>
constexpr std::string_view name_of(E value, const std::array<std::string_view, N>& names,
                                   std::string_view fallback) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : fallback;
}

// True when `values` lists 0, 1, ... in order: the values tables of fields.hpp and
// profile_analysis_fields.hpp index the name tables with it.
template <class E, std::size_t N>
constexpr bool numbered_in_order(const std::array<E, N>& values) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(values[i]) != i) return false;
  }
  return true;
}

// True when `last` is the enumeration's last value and the table names each one.
template <class E, std::size_t N>
constexpr bool names_every_value(E last, const std::array<std::string_view, N>& /*names*/) {
  return static_cast<std::size_t>(last) + 1 == N;
}

}  // namespace dova::package
