#pragma once

// The library's enumerations appear in Python as enum.IntEnum classes built from the library's
// own value lists and names. These casters convert between the two; every translation unit that
// passes an enumeration to or from Python includes this header, so all agree.

#include <pybind11/pybind11.h>

#include <string_view>

#include "dova/package/fields.hpp"

namespace dova::python {

namespace py = pybind11;
namespace dp = dova::package;

// The IntEnum class of E, created by bind_enums.
template <class E>
py::handle enum_class();
template <>
py::handle enum_class<dp::ProfileStepKind>();
template <>
py::handle enum_class<dp::ExchangeActivityKind>();
template <>
py::handle enum_class<dp::PackageError::Kind>();

// Builds the IntEnum classes and adds them to the module.
void bind_enums(py::module_& m);

// The value of E whose number is `raw`, or false.
template <class E, std::size_t N>
bool enum_from_number(const std::array<E, N>& values, unsigned long long raw, E& out) {
  for (E value : values) {
    if (static_cast<unsigned long long>(value) == raw) {
      out = value;
      return true;
    }
  }
  return false;
}

template <class E>
constexpr const auto& enum_values() {
  if constexpr (std::is_same_v<E, dp::ProfileStepKind>) {
    return dp::PROFILE_STEP_KINDS;
  } else if constexpr (std::is_same_v<E, dp::ExchangeActivityKind>) {
    return dp::EXCHANGE_ACTIVITY_KINDS;
  } else {
    return dp::PACKAGE_ERROR_KINDS;
  }
}

// Accepts a member of the IntEnum or a plain int naming one of its values (bool excluded).
template <class E>
bool load_enum(py::handle source, E& out) {
  if (!source || !PyLong_Check(source.ptr()) || PyBool_Check(source.ptr())) return false;
  const unsigned long long raw = PyLong_AsUnsignedLongLong(source.ptr());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return enum_from_number(enum_values<E>(), raw, out);
}

template <class E>
py::object enum_to_python(E value) {
  return enum_class<E>()(static_cast<unsigned>(value));
}

}  // namespace dova::python

namespace pybind11::detail {

template <>
struct type_caster<dova::package::ProfileStepKind> {
  PYBIND11_TYPE_CASTER(dova::package::ProfileStepKind, const_name("ProfileStepKind"));
  bool load(handle source, bool) { return dova::python::load_enum(source, value); }
  static handle cast(dova::package::ProfileStepKind kind, return_value_policy, handle) {
    return dova::python::enum_to_python(kind).release();
  }
};

template <>
struct type_caster<dova::package::ExchangeActivityKind> {
  PYBIND11_TYPE_CASTER(dova::package::ExchangeActivityKind, const_name("ExchangeActivityKind"));
  bool load(handle source, bool) { return dova::python::load_enum(source, value); }
  static handle cast(dova::package::ExchangeActivityKind kind, return_value_policy, handle) {
    return dova::python::enum_to_python(kind).release();
  }
};

}  // namespace pybind11::detail
