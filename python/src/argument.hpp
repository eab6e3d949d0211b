// A number or enumeration argument of an operation, converted as record fields convert theirs.

#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>

#include "node.hpp"

namespace dova::python {

// An argument's name, given where the operation is bound.
template <std::size_t N>
struct ArgumentName {
  constexpr ArgumentName(const char (&text)[N]) { std::copy_n(text, N, name); }  // NOLINT
  char name[N];
};

// Taken where an operation has a tile id, a count, a clock rate, a percentage or an enumeration: a
// value out of range (-1, 2^64) or of another type is refused with the field's short TypeError,
// naming the argument. Through pybind11's own conversion it failed to match the function, and the
// message listed every argument's repr (a whole application's, some tens of kilobytes).
template <class T, ArgumentName Name>
struct Argument {
  T value;
};

}  // namespace dova::python

namespace pybind11::detail {

template <class T, dova::python::ArgumentName Name>
struct type_caster<dova::python::Argument<T, Name>> {
  using Type = dova::python::Argument<T, Name>;
  PYBIND11_TYPE_CASTER(Type, make_caster<T>::name);

  bool load(handle source, bool) {
    value.value = dova::python::value_from_python<T>(source, Name.name);
    return true;
  }
};

}  // namespace pybind11::detail
