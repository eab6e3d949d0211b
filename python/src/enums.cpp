#include "enums.hpp"

#include <sstream>
#include <string>

namespace dova::python {

namespace {

// The classes live as long as the process: a reference is kept here, never released.
template <class E>
py::object*& stored_class() {
  static py::object* cls = nullptr;
  return cls;
}

template <class E>
std::string value_name(E value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

template <class E>
void bind_enum(py::module_& m, const char* name, const char* doc) {
  py::list members;
  for (E value : enum_values<E>()) {
    members.append(py::make_tuple(value_name(value), static_cast<unsigned>(value)));
  }
  py::object int_enum = py::module_::import("enum").attr("IntEnum");
  py::object cls = int_enum(name, members, py::arg("module") = "dova_package");
  cls.attr("__doc__") = doc;
  stored_class<E>() = new py::object(cls);
  m.attr(name) = cls;
}

}  // namespace

template <>
py::handle enum_class<dp::ProfileStepKind>() {
  return *stored_class<dp::ProfileStepKind>();
}
template <>
py::handle enum_class<dp::ExchangeActivityKind>() {
  return *stored_class<dp::ExchangeActivityKind>();
}
template <>
py::handle enum_class<dp::PackageError::Kind>() {
  return *stored_class<dp::PackageError::Kind>();
}

void bind_enums(py::module_& m) {
  bind_enum<dp::ProfileStepKind>(m, "ProfileStepKind", "What a tile does during a profiled step.");
  bind_enum<dp::ExchangeActivityKind>(m, "ExchangeActivityKind",
                                      "Kind of an interval of exchange activity within a step.");
  bind_enum<dp::PackageError::Kind>(m, "ErrorKind", "The kind of a PackageError.");
}

}  // namespace dova::python
