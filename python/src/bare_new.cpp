// Refusing objects made by a class's __new__ alone.
//
// pybind11 (2.10, Debian's) lets Python call a bound class's __new__ without its __init__: the
// object it makes has no C++ value, and the first method called on it reads raw memory. Each
// class's __new__ attribute is replaced, in the class's dictionary only, by one that refuses;
// the type's slot, through which X(...) makes its objects, stays as it was. A Python subclass
// would take its slot from the refusing attribute, so each class also gets an
// __init_subclass__ that gives the subclass its base's slot back.

#include "bindings.hpp"

namespace dova::python {

namespace {

PyObject* refuse_bare_new(PyObject* type, PyObject*, PyObject*) {
  const py::str name = py::handle(type).attr("__name__");
  PyErr_Format(PyExc_TypeError,
               "%U.__new__() alone makes no usable object: make one as the class's documentation "
               "says",
               name.ptr());
  return nullptr;
}

PyObject* keep_slot_of_base(PyObject* subclass, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "__init_subclass__() takes no arguments");
    return nullptr;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(subclass);
  // A subclass with a __new__ of its own keeps it.
  if (PyDict_GetItemString(type->tp_dict, "__new__") == nullptr && type->tp_base != nullptr) {
    type->tp_new = type->tp_base->tp_new;
    PyType_Modified(type);
  }
  Py_RETURN_NONE;
}

// Functions taking keywords are stored as PyCFunction, by way of a function type that converts.
template <class F>
PyCFunction stored(F* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef REFUSING_NEW{"__new__", stored(refuse_bare_new), METH_VARARGS | METH_KEYWORDS,
                         "Refused: objects of this class are made as its documentation says."};
PyMethodDef KEEPING_SLOT{"__init_subclass__", stored(keep_slot_of_base),
                         METH_VARARGS | METH_KEYWORDS | METH_CLASS,
                         "Gives a subclass the way its base makes objects."};

}  // namespace

void guard_bare_new(py::module_& m) {
  auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  for (const auto& [name, value] : m.attr("__dict__").cast<py::dict>()) {
    if (!PyType_Check(value.ptr())) continue;
    auto* type = reinterpret_cast<PyTypeObject*>(value.ptr());
    if (type == base || !PyType_IsSubtype(type, base)) continue;
    const py::object refusing =
        py::reinterpret_steal<py::object>(PyCFunction_NewEx(&REFUSING_NEW, value.ptr(), nullptr));
    const py::object keeping =
        py::reinterpret_steal<py::object>(PyDescr_NewClassMethod(type, &KEEPING_SLOT));
    if (!refusing || !keeping ||
        PyDict_SetItemString(type->tp_dict, "__new__", refusing.ptr()) != 0 ||
        PyDict_SetItemString(type->tp_dict, "__init_subclass__", keeping.ptr()) != 0) {
      throw py::error_already_set();
    }
    PyType_Modified(type);
  }
}

}  // namespace dova::python
