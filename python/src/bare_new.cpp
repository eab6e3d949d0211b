// Refusing objects made by a class's __new__ alone.
//
// pybind11 (2.10, Debian's) lets Python call a bound class's __new__ without its __init__: the
// object it makes has no C++ value, and the first method called on it reads raw memory. Each
// class's __new__ attribute is replaced, in the class's dictionary only, by one that refuses to
// make an object of that very class; the type's slot, through which X(...) makes its objects,
// stays as it was. A Python subclass finds the attribute for its own slot: for it the call is
// passed on to the class's slot, so that it constructs as before (pybind11 checks there that its
// __init__ reaches the bound class's), and so does a __new__ of its own through super().

#include "bindings.hpp"

namespace dova::python {

namespace {

// `bound`: the class whose dictionary holds this __new__; `args`: the class to make, then the
// constructor's arguments.
PyObject* refuse_bare_new(PyObject* bound, PyObject* args, PyObject* kwargs) {
  auto* type = reinterpret_cast<PyTypeObject*>(bound);
  const py::str name = py::handle(bound).attr("__name__");
  PyObject* wanted = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
  if (wanted == nullptr || !PyType_Check(wanted) ||
      !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(wanted), type)) {
    PyErr_Format(PyExc_TypeError, "%U.__new__(X): X must be a subclass of %U", name.ptr(),
                 name.ptr());
    return nullptr;
  }
  if (wanted != bound) {
    const py::object rest =
        py::reinterpret_steal<py::object>(PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args)));
    if (!rest) return nullptr;
    return type->tp_new(reinterpret_cast<PyTypeObject*>(wanted), rest.ptr(), kwargs);
  }
  PyErr_Format(PyExc_TypeError,
               "%U.__new__() alone makes no usable object: make one as the class's documentation "
               "says",
               name.ptr());
  return nullptr;
}

// Functions taking keywords are stored as PyCFunction, by way of a function type that converts.
PyMethodDef REFUSING_NEW{
    "__new__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(refuse_bare_new)),
    METH_VARARGS | METH_KEYWORDS,
    "Refused for the class itself: its objects are made as its documentation says."};

}  // namespace

void guard_bare_new(py::module_& m) {
  auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  for (const auto& [name, value] : m.attr("__dict__").cast<py::dict>()) {
    if (!PyType_Check(value.ptr())) continue;
    auto* type = reinterpret_cast<PyTypeObject*>(value.ptr());
    if (type == base || !PyType_IsSubtype(type, base)) continue;
    const py::object refusing =
        py::reinterpret_steal<py::object>(PyCFunction_NewEx(&REFUSING_NEW, value.ptr(), nullptr));
    if (!refusing || PyDict_SetItemString(type->tp_dict, "__new__", refusing.ptr()) != 0) {
      throw py::error_already_set();
    }
    PyType_Modified(type);
  }
}

}  // namespace dova::python
