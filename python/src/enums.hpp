#pragma once

// The library's enumerations appear in Python as enum.IntEnum classes built from the library's
// own value lists and names. These casters convert between the two; every translation unit that
// passes an enumeration to or from Python includes this header, so all agree.

#include <pybind11/pybind11.h>

#include <string_view>
#include <type_traits>

#include "buffers.hpp"
#include "dova/package/diff_fields.hpp"
#include "dova/package/fields.hpp"
#include "dova/package/profile_analysis_fields.hpp"

namespace dova::python {

namespace py = pybind11;
namespace dp = dova::package;

// The enumerations bound as IntEnum classes, each with its Python name and its values in the
// library's order.
template <class E>
struct BoundEnum : std::false_type {};

template <>
struct BoundEnum<dp::ProfileStepKind> : std::true_type {
  static constexpr auto name = py::detail::const_name("ProfileStepKind");
  static constexpr const auto& values() { return dp::PROFILE_STEP_KINDS; }
};
template <>
struct BoundEnum<dp::ExchangeActivityKind> : std::true_type {
  static constexpr auto name = py::detail::const_name("ExchangeActivityKind");
  static constexpr const auto& values() { return dp::EXCHANGE_ACTIVITY_KINDS; }
};
template <>
struct BoundEnum<dp::PackageError::Kind> : std::true_type {
  static constexpr auto name = py::detail::const_name("ErrorKind");
  static constexpr const auto& values() { return dp::PACKAGE_ERROR_KINDS; }
};
template <>
struct BoundEnum<dp::StatisticsGrouping> : std::true_type {
  static constexpr auto name = py::detail::const_name("StatisticsGrouping");
  static constexpr const auto& values() { return dp::STATISTICS_GROUPINGS; }
};
template <>
struct BoundEnum<dp::ComparisonMethod> : std::true_type {
  static constexpr auto name = py::detail::const_name("ComparisonMethod");
  static constexpr const auto& values() { return dp::COMPARISON_METHODS; }
};
template <>
struct BoundEnum<dp::DiffItemKind> : std::true_type {
  static constexpr auto name = py::detail::const_name("DiffItemKind");
  static constexpr const auto& values() { return dp::DIFF_ITEM_KINDS; }
};
template <>
struct BoundEnum<dp::DiffChange> : std::true_type {
  static constexpr auto name = py::detail::const_name("DiffChange");
  static constexpr const auto& values() { return dp::DIFF_CHANGES; }
};

// The IntEnum class of E, created by bind_enums. The classes live as long as the process: a
// reference is kept here, never released.
template <class E>
py::object*& stored_enum_class() {
  static py::object* cls = nullptr;
  return cls;
}
template <class E>
py::handle enum_class() {
  return *stored_enum_class<E>();
}

// Builds the IntEnum classes and adds them to the module.
void bind_enums(py::module_& m);

// The value of E whose number is `raw`, or false.
template <class E>
bool enum_from_number(unsigned long long raw, E& out) {
  for (E value : BoundEnum<E>::values()) {
    if (static_cast<unsigned long long>(value) == raw) {
      out = value;
      return true;
    }
  }
  return false;
}

// Accepts a member of E's IntEnum, or a whole number (an int or a numpy integer, not a bool) that
// is one of E's values. A member of another enumeration is refused although it is an int: it
// names something else.
template <class E>
bool load_enum(py::handle source, E& out) {
  if (!source) return false;
  // The class of any enum.Enum member is made by the metaclass that made E's class.
  const py::handle own = enum_class<E>();
  const py::handle type = py::type::handle_of(source);
  if (!type.is(own) && py::isinstance(type, py::type::handle_of(own))) return false;
  const py::object index = as_index(source);
  if (!index) return false;
  const unsigned long long raw = PyLong_AsUnsignedLongLong(index.ptr());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return enum_from_number(raw, out);
}

template <class E>
py::object enum_to_python(E value) {
  return enum_class<E>()(static_cast<unsigned>(value));
}

}  // namespace dova::python

namespace pybind11::detail {

template <class E>
struct type_caster<E, std::enable_if_t<dova::python::BoundEnum<E>::value>> {
  PYBIND11_TYPE_CASTER(E, dova::python::BoundEnum<E>::name);
  bool load(handle source, bool) { return dova::python::load_enum(source, value); }
  static handle cast(E kind, return_value_policy, handle) {
    return dova::python::enum_to_python(kind).release();
  }
};

}  // namespace pybind11::detail
