// Refusing objects made by a class's __new__ alone.
//
// pybind11 (2.10, Debian's) lets Python call a bound class's __new__ without its __init__: the
// object it makes has no C++ value, and the first method called on it reads raw memory. Each
// class's __new__ attribute is replaced, in the class's dictionary only, by one that refuses;
// the type's slot, through which X(...) makes its objects, stays as it was. A Python subclass
// would take its slot from the refusing attribute, so each class also has an __init_subclass__
// that gives the subclass the bound class's slot back (then passes the call on, as
// __init_subclass__ must). A subclass with a __new__ of its own keeps it, and cannot make objects
// through super().__new__.
//
// pybind11 also ignores __init__ called again on an object already made (obj.__init__(...)
// returned None and changed nothing): each class's __init__ is wrapped to refuse that instead.

#include <cstring>
#include <utility>
#include <vector>

#include "bindings.hpp"

namespace dova::python {

namespace {

// The class's own name: tp_name of a bound class carries its module's too.
const char* short_name(PyTypeObject* type) {
  const char* dot = std::strrchr(type->tp_name, '.');
  return dot == nullptr ? type->tp_name : dot + 1;
}

PyObject* refuse_bare_new(PyObject* bound, PyObject*, PyObject*) {
  const char* name = short_name(reinterpret_cast<PyTypeObject*>(bound));
  PyErr_Format(PyExc_TypeError,
               "%s.__new__() alone makes no usable object: make one by calling the class, or as "
               "its documentation says",
               name);
  return nullptr;
}

PyObject* keep_slot_of_bound_class(PyObject* subclass, PyObject* args, PyObject* kwargs);

// Functions taking keywords are stored as PyCFunction, by way of a function type that converts.
template <class F>
PyCFunction stored(F* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef REFUSING_NEW{"__new__", stored(refuse_bare_new), METH_VARARGS | METH_KEYWORDS,
                         "Refused: objects of this class are made by calling it."};
PyMethodDef KEEPING_SLOT{"__init_subclass__", stored(keep_slot_of_bound_class),
                         METH_VARARGS | METH_KEYWORDS | METH_CLASS,
                         "Gives a subclass the way its bound class makes objects."};

// The classes in `subclass`'s MRO whose dictionary holds this __init_subclass__ come in turn,
// each passing the call on along the MRO: of a class with two bound bases, the second's runs
// from the first's. Which bound class each call stands for is kept here per class being made
// (calls for several can nest: a class made inside an __init_subclass__).
thread_local std::vector<std::pair<PyTypeObject*, PyTypeObject*>> passed_on;  // class, from

// The next class in `subclass`'s MRO after `after` (from the start when null) whose dictionary
// holds this __init_subclass__.
PyTypeObject* bound_class_of(PyTypeObject* subclass, PyTypeObject* after) {
  PyObject* mro = subclass->tp_mro;
  bool past = after == nullptr;
  for (Py_ssize_t i = 1; mro != nullptr && i < PyTuple_GET_SIZE(mro); ++i) {
    auto* type = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    if (!past) {
      past = type == after;
      continue;
    }
    PyObject* found = PyDict_GetItemString(type->tp_dict, "__init_subclass__");
    if (found != nullptr && Py_IS_TYPE(found, &PyClassMethodDescr_Type) &&
        reinterpret_cast<PyMethodDescrObject*>(found)->d_method == &KEEPING_SLOT) {
      return type;
    }
  }
  return nullptr;
}

PyObject* keep_slot_of_bound_class(PyObject* subclass, PyObject* args, PyObject* kwargs) {
  auto* type = reinterpret_cast<PyTypeObject*>(subclass);
  PyTypeObject* after = nullptr;
  for (auto it = passed_on.rbegin(); it != passed_on.rend(); ++it) {
    if (it->first == type) {
      after = it->second;
      break;
    }
  }
  PyTypeObject* bound = bound_class_of(type, after);
  if (bound == nullptr) {
    PyErr_SetString(PyExc_TypeError, "__init_subclass__ of a class that derives no bound class");
    return nullptr;
  }
  if (after == nullptr && PyDict_GetItemString(type->tp_dict, "__new__") == nullptr) {
    type->tp_new = bound->tp_new;
    PyType_Modified(type);
  }
  passed_on.emplace_back(type, bound);
  struct Done {
    ~Done() { passed_on.pop_back(); }
  } done;
  // On along the MRO, as a cooperative __init_subclass__ goes.
  const py::object next = py::reinterpret_steal<py::object>(
      PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type),
                                   reinterpret_cast<PyObject*>(bound), subclass, nullptr));
  if (!next) return nullptr;
  const py::object method =
      py::reinterpret_steal<py::object>(PyObject_GetAttrString(next.ptr(), "__init_subclass__"));
  if (!method) return nullptr;
  return PyObject_Call(method.ptr(), args, kwargs);
}

// The wrapper of a bound class's __init__, with (class, original __init__) as the function's
// self: an object of the class whose C++ value for it is made already is refused. Anything else
// goes to the original, which refuses a `self` of another class in its own words.
PyObject* init_once(PyObject* bound, PyObject* args, PyObject* kwargs) {
  auto* cls = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(bound, 0));
  if (PyTuple_GET_SIZE(args) > 0 && PyObject_TypeCheck(PyTuple_GET_ITEM(args, 0), cls)) {
    auto* self = reinterpret_cast<py::detail::instance*>(PyTuple_GET_ITEM(args, 0));
    const py::detail::value_and_holder made =
        self->get_value_and_holder(py::detail::get_type_info(cls), false);
    if (made && made.holder_constructed()) {
      PyErr_Format(PyExc_TypeError,
                   "%s.__init__() on an object already made changes nothing: make a new one by "
                   "calling the class",
                   short_name(cls));
      return nullptr;
    }
  }
  return PyObject_Call(PyTuple_GET_ITEM(bound, 1), args, kwargs);
}

PyMethodDef INIT_ONCE{"__init__", stored(init_once), METH_VARARGS | METH_KEYWORDS,
                      "Makes the object; refused on one already made."};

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
    // An instance method, so that obj.__init__(...) passes obj on.
    if (PyObject* init = PyDict_GetItemString(type->tp_dict, "__init__")) {
      const py::object bound =
          py::reinterpret_steal<py::object>(PyTuple_Pack(2, value.ptr(), init));
      const py::object wrapped = bound ? py::reinterpret_steal<py::object>(
                                             PyCFunction_NewEx(&INIT_ONCE, bound.ptr(), nullptr))
                                       : py::object();
      const py::object method =
          wrapped ? py::reinterpret_steal<py::object>(PyInstanceMethod_New(wrapped.ptr()))
                  : py::object();
      if (!method || PyDict_SetItemString(type->tp_dict, "__init__", method.ptr()) != 0) {
        throw py::error_already_set();
      }
    }
    PyType_Modified(type);
  }
}

}  // namespace dova::python
