// A whole-number argument of an operation, converted as record fields convert theirs.

#pragma once

#include <pybind11/pybind11.h>

#include "node.hpp"

namespace dova::python {

// Taken where an operation has a tile id, a count or a clock rate: a value out of range (-1, 2^64)
// or of another type is refused with the field's short TypeError. Through pybind11's own integer
// conversion it failed to match the function, and the message listed every argument's repr
// (a whole application's, some tens of kilobytes).
template <class T>
struct Whole {
  T value;
};

}  // namespace dova::python

namespace pybind11::detail {

template <class T>
struct type_caster<dova::python::Whole<T>> {
  PYBIND11_TYPE_CASTER(dova::python::Whole<T>, const_name("int"));

  bool load(handle source, bool) {
    value.value = dova::python::value_from_python<T>(source, "argument");
    return true;
  }
};

}  // namespace pybind11::detail
