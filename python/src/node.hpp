#pragma once

// How a record lives in Python.
//
// Each Python record object owns one C++ record (`Node<T>::value`). Numbers, texts and
// enumerations are read and written in place. A field that Python can edit in place (a list, a
// nested record, segment bytes) is handed over on first access: the C++ member is moved into a
// Python object (a list of record objects, a record object, a numpy array that owns the bytes),
// which the node keeps in `held` and returns from then on. So `app.tiles.append(t)` edits the
// record itself, and no Python object ever points into C++ storage that a later edit could move
// or free.
//
// Operations of the library need the whole C++ record: `whole` returns `value` itself while Python
// holds none of its fields (a record just read costs no conversion), and otherwise builds a copy
// with the held fields converted back.
//
// While an operation runs on `value` without the GIL, `busy` is set and every change to the node
// is refused, so another Python thread cannot free memory the operation reads.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "buffers.hpp"
#include "dova/package/debug_text.hpp"
#include "enums.hpp"
#include "gil.hpp"

namespace dova::python {

namespace py = pybind11;
namespace dp = dova::package;

struct AnyField {
  template <class F>
  void operator()(std::string_view, const F&) {}
};

template <class T>
concept Record = requires(AnyField& visitor, const T& record) {
  dp::fields(visitor, record);
};

template <class F>
struct ListOf {
  using type = void;
};
template <class U>
struct ListOf<std::vector<U>> {
  using type = U;
};
// A list a package view keeps (its steps' metadata and exchange activities).
template <class U>
struct ListOf<std::span<const U>> {
  using type = U;
};
// A fixed-length list: counts indexed by an enumeration.
template <class U, std::size_t N>
struct ListOf<std::array<U, N>> {
  using type = U;
};

template <class F>
struct FixedLength : std::false_type {};
template <class U, std::size_t N>
struct FixedLength<std::array<U, N>> : std::true_type {};

template <class F>
struct OptionalOf {
  using type = void;
};
template <class U>
struct OptionalOf<std::optional<U>> {
  using type = U;
};

// Values: a list of numbers, texts or enumeration values, held as a Python list of them.
enum class Shape { Scalar, Bytes, Values, Records, Nested };

template <class F>
constexpr Shape shape_of() {
  if constexpr (std::is_same_v<F, std::vector<std::uint8_t>>) {
    return Shape::Bytes;
  } else if constexpr (Record<typename ListOf<F>::type>) {
    return Shape::Records;
  } else if constexpr (Record<F>) {
    return Shape::Nested;
  } else if constexpr (!std::is_void_v<typename ListOf<F>::type>) {
    return Shape::Values;
  } else {
    return Shape::Scalar;
  }
}

// What a field of type F takes, for messages: an integer's range, which an int out of it misses.
template <class F>
std::string expected_value() {
  if constexpr (std::is_integral_v<F> && !std::is_same_v<F, bool>) {
    return "an int from " + std::to_string(std::numeric_limits<F>::min()) + " to " +
           std::to_string(std::numeric_limits<F>::max());
  } else {
    return py::detail::make_caster<F>::name.text;
  }
}

// One value of a field or list, refused with a TypeError naming `where` unless it has the C++
// type. Texts take str only: bytes could hold anything but UTF-8.
template <class F>
F value_from_python(py::handle value, const std::string& where) {
  py::detail::make_caster<F> caster;
  const bool text_ok = !std::is_same_v<F, std::string> || PyUnicode_Check(value.ptr());
  // An integer is taken as an index would be (lists of numbers take them so too): a bool or a
  // value that would be cut (7.9 as 7) is refused, not converted.
  bool loaded = false;
  if constexpr (std::is_integral_v<F> && !std::is_same_v<F, bool>) {
    const py::object index = as_index(value);
    loaded = index && caster.load(index, false);
  } else {
    loaded = text_ok && caster.load(value, true);
  }
  if (!loaded) {
    std::string expected = expected_value<F>();
    // A str that is one, but holds a lone surrogate (from a file name undecodable as UTF-8, say).
    if (std::is_same_v<F, std::string> && text_ok) expected += " that UTF-8 can encode";
    throw py::type_error(where + ": cannot take " + shown_value(value) + " (expected " + expected +
                         ")");
  }
  return py::detail::cast_op<F>(std::move(caster));
}

template <class F>
F values_from_python(py::handle value, const std::string& where) {
  using U = typename ListOf<F>::type;
  if constexpr (std::is_same_v<F, std::vector<std::uint32_t>>) {
    return numbers_from_python(value, where);
  } else {
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
        !py::isinstance<py::iterable>(value)) {
      throw py::type_error(where + ": expected a list");
    }
    std::vector<U> items;
    for (py::handle item : py::reinterpret_borrow<py::iterable>(value)) {
      items.push_back(value_from_python<U>(item, where + "[" + std::to_string(items.size()) + "]"));
    }
    if constexpr (FixedLength<F>::value) {
      F out{};
      if (items.size() != out.size()) {
        throw py::type_error(where + ": expected " + std::to_string(out.size()) + " values, got " +
                             std::to_string(items.size()));
      }
      std::copy(items.begin(), items.end(), out.begin());
      return out;
    } else {
      return items;
    }
  }
}

template <class T>
std::size_t field_count() {
  static const std::size_t count = [] {
    T probe;
    std::size_t n = 0;
    auto counter = [&n](std::string_view, const auto&) { ++n; };
    dp::fields(counter, probe);
    return n;
  }();
  return count;
}

// A record's Python class name: its name in the library.
template <class T>
std::string class_name() {
  return std::string(dp::record_name<T>);
}

template <class T>
struct Node {
  T value;
  std::vector<py::object> held = std::vector<py::object>(field_count<T>());
  int busy = 0;

  Node() = default;
  explicit Node(T record) : value(std::move(record)) {}

  bool holds_nothing() const {
    for (const py::object& field : held) {
      if (field) return false;
    }
    return true;
  }
  void check_free() const {
    if (busy != 0) {
      throw std::runtime_error(class_name<T>() +
                               " is in use by an operation on another thread and cannot change");
    }
  }
};

// The field at `index` of the field list, known to have type F.
template <class F, class T>
F& field_at(T& record, std::size_t index) {
  F* found = nullptr;
  std::size_t i = 0;
  auto pick = [&]<class G>(std::string_view, G& field) {
    if constexpr (std::is_same_v<G, F>) {
      if (i == index) found = &field;
    }
    ++i;
  };
  dp::fields(pick, record);
  return *found;
}

template <class T>
Node<T>& node_of(py::handle item, std::string_view where) {
  if (!py::isinstance<Node<T>>(item)) {
    throw py::type_error(std::string(where) + ": expected " + class_name<T>() + ", got " +
                         std::string(py::str(py::type::handle_of(item).attr("__name__"))));
  }
  return item.cast<Node<T>&>();
}

template <class T>
const T& whole(Node<T>& node, T& scratch);

template <class T>
T copy_whole(Node<T>& node) {
  T scratch;
  const T& record = whole(node, scratch);
  if (&record == &scratch) return scratch;
  return record;
}

template <class T>
py::object to_python(T&& record) requires Record<T> {
  return py::cast(std::make_unique<Node<T>>(std::forward<T>(record)));
}

template <class F>
py::object held_to_python(F& field) {
  constexpr Shape shape = shape_of<F>();
  if constexpr (shape == Shape::Bytes) {
    return bytes_to_python(std::move(field));
  } else if constexpr (shape == Shape::Values) {
    // A fixed-length list is a tuple: its items are replaced together or not at all.
    py::list out(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) out[i] = py::cast(field[i]);
    if constexpr (FixedLength<F>::value) return py::tuple(out);
    return out;
  } else if constexpr (shape == Shape::Records) {
    py::list out(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) out[i] = to_python(std::move(field[i]));
    return out;
  } else {
    return to_python(std::move(field));
  }
}

template <class F>
F held_from_python(py::handle held, const std::string& where) {
  constexpr Shape shape = shape_of<F>();
  if constexpr (shape == Shape::Bytes) {
    return bytes_from_python(held, where);
  } else if constexpr (shape == Shape::Values) {
    return values_from_python<F>(held, where);
  } else if constexpr (shape == Shape::Records) {
    using U = typename ListOf<F>::type;
    F out;
    out.reserve(py::len(held));
    std::size_t i = 0;
    for (py::handle item : held) {
      out.push_back(copy_whole(node_of<U>(item, where + "[" + std::to_string(i++) + "]")));
    }
    return out;
  } else {
    return copy_whole(node_of<F>(held, where));
  }
}

template <class T>
const T& whole(Node<T>& node, T& scratch) {
  if (node.holds_nothing()) return node.value;
  scratch = node.value;  // held members are empty here, so this copies only what C++ still holds
  std::size_t i = 0;
  auto fill = [&]<class F>(std::string_view name, F& field) {
    // A copy: Python code run by the conversion (an __index__, a __del__) may replace the slot.
    const py::object held = node.held[i++];
    if constexpr (shape_of<F>() != Shape::Scalar) {
      if (held) field = held_from_python<F>(held, class_name<T>() + "." + std::string(name));
    }
  };
  dp::fields(fill, scratch);
  return scratch;
}

template <class F, class T>
py::object get_field(Node<T>& node, std::size_t index) {
  F& field = field_at<F>(node.value, index);
  if constexpr (shape_of<F>() == Shape::Scalar) {
    return py::cast(field);
  } else {
    py::object& held = node.held[index];
    if (!held) {
      node.check_free();
      held = held_to_python(field);
      field = F{};
    }
    return held;
  }
}

template <class F, class T>
void set_field(Node<T>& node, std::size_t index, std::string_view name, py::handle value) {
  node.check_free();
  const std::string where = class_name<T>() + "." + std::string(name);
  F& field = field_at<F>(node.value, index);
  constexpr Shape shape = shape_of<F>();
  if constexpr (shape == Shape::Scalar) {
    if constexpr (!std::is_void_v<typename OptionalOf<F>::type>) {
      if (value.is_none()) {
        field = std::nullopt;
      } else {
        field = value_from_python<typename OptionalOf<F>::type>(value, where);
      }
    } else {
      field = value_from_python<F>(value, where);
    }
  } else if constexpr (shape == Shape::Bytes || shape == Shape::Values) {
    field = held_from_python<F>(value, where);
    node.held[index] = py::object();
  } else if constexpr (shape == Shape::Records) {
    using U = typename ListOf<F>::type;
    // A list is kept as it is, as Python attributes are; other iterables become a list.
    PyObject* list =
        PyList_Check(value.ptr()) ? value.inc_ref().ptr() : PySequence_List(value.ptr());
    if (list == nullptr) throw py::error_already_set();
    auto items = py::reinterpret_steal<py::list>(list);
    for (std::size_t i = 0; i < items.size(); ++i) {
      node_of<U>(items[i], where + "[" + std::to_string(i) + "]");
    }
    node.held[index] = std::move(items);
    field = F{};
  } else {
    node_of<F>(value, where);
    node.held[index] = py::reinterpret_borrow<py::object>(value);
    field = F{};
  }
}

// The field's Python type as the stubs spell it.
template <class F>
std::string python_type() {
  constexpr Shape shape = shape_of<F>();
  if constexpr (shape == Shape::Scalar) {
    if constexpr (!std::is_void_v<typename OptionalOf<F>::type>) {
      return python_type<typename OptionalOf<F>::type>() + " | None";
    } else {
      return py::detail::make_caster<F>::name.text;
    }
  } else if constexpr (shape == Shape::Bytes) {
    return "numpy.ndarray";
  } else if constexpr (shape == Shape::Values) {
    if constexpr (FixedLength<F>::value) {
      return "tuple[" + python_type<typename ListOf<F>::type>() + ", ...]";
    }
    return "list[" + python_type<typename ListOf<F>::type>() + "]";
  } else if constexpr (shape == Shape::Records) {
    return "list[" + class_name<typename ListOf<F>::type>() + "]";
  } else {
    return class_name<F>();
  }
}

// Index of the field called `name`, or the field count.
template <class T>
std::size_t field_index(std::string_view name) {
  T probe;
  std::size_t i = 0;
  std::size_t found = field_count<T>();
  auto match = [&](std::string_view field, const auto&) {
    if (field == name) found = i;
    ++i;
  };
  dp::fields(match, probe);
  return found;
}

template <class T>
void set_field_at(Node<T>& node, std::size_t index, py::handle value) {
  std::size_t i = 0;
  auto set = [&]<class F>(std::string_view name, F&) {
    if (i++ == index) set_field<F>(node, index, name, value);
  };
  T probe;
  dp::fields(set, probe);
}

// Runs `call` on the whole record with the GIL released; see the header comment for `busy`.
template <class T, class Call>
auto without_gil(Node<T>& node, Call&& call) {
  struct Busy {
    int* counter;
    explicit Busy(int* c) : counter(c) {
      if (counter) ++*counter;
    }
    ~Busy() {
      if (counter) --*counter;
    }
  };
  T scratch;
  const T& record = whole(node, scratch);
  Busy busy(&record == &node.value ? &node.busy : nullptr);
  return without_gil([&] { return call(record); });
}

// The node of a Python record object, or null while it has none (before __init__ ran). The
// collector may look at an object still being allocated: its memory is zeroed until pybind11
// lays it out (for a Python subclass's object, allocating the layout can start a collection).
// An object of a Python class with several bound bases is left out (finding its node for T
// could allocate): what it holds is not collected through it.
template <class T>
Node<T>* constructed_node(PyObject* self) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self);
  if (!instance->simple_layout) return nullptr;
  auto holder = instance->get_value_and_holder();
  return holder.holder_constructed() ? holder.template value_ptr<Node<T>>() : nullptr;
}

// The lists and records a node holds may lead back to it (a subclass's attribute naming the
// record's parent, a record appended into its own list): the garbage collector must see them, or
// such a cycle is never freed.
template <class T>
void collect_cycles(PyHeapTypeObject* heap_type) {
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
    Py_VISIT(Py_TYPE(self));  // an instance of a heap type holds its type
    if (const Node<T>* node = constructed_node<T>(self)) {
      for (const py::object& field : node->held) Py_VISIT(field.ptr());
    }
    return 0;
  };
  // Called only on objects the collector found unreachable; the held objects are dropped once
  // their slots are empty, since dropping one may run code that looks at this node.
  type->tp_clear = [](PyObject* self) -> int {
    if (Node<T>* node = constructed_node<T>(self)) {
      std::vector<py::object> dropped;
      for (py::object& field : node->held) dropped.push_back(std::move(field));
    }
    return 0;
  };
  // Out of the collector's sight before the node goes, as a collected type must be.
  type->tp_dealloc = [](PyObject* self) {
    PyObject_GC_UnTrack(self);
    py::detail::pybind11_object_dealloc(self);
  };
}

// One record's fields make only an object with one record in it: a class with two record
// classes among its bases is refused, where it is pickled or copied.
inline void check_one_record(PyTypeObject* type) {
  if (py::detail::all_type_info(type).size() != 1) {
    const std::string name =
        py::str(py::handle(reinterpret_cast<PyObject*>(type)).attr("__qualname__"));
    throw py::type_error(name +
                         " has several record classes among its bases: it cannot be made from "
                         "the fields of one");
  }
}

template <class T>
py::class_<Node<T>> bind_record(py::module_& m, const char* doc) {
  const std::string name = class_name<T>();
  std::string signature = name + "(";
  {
    T probe;
    bool first = true;
    auto list = [&](std::string_view field, const auto&) {
      signature += (first ? "" : ", ") + std::string(field) + "=...";
      first = false;
    };
    dp::fields(list, probe);
  }
  signature += ")";
  const std::string class_doc = signature + "\n\n" + doc;
  py::class_<Node<T>> cls(m, name.c_str(), class_doc.c_str(),
                          py::custom_type_setup(collect_cycles<T>));
  cls.def(py::init([](const py::args& args, const py::kwargs& kwargs) {
            auto node = std::make_unique<Node<T>>();
            const std::size_t count = field_count<T>();
            if (args.size() > count) {
              throw py::type_error(class_name<T>() + "() takes at most " + std::to_string(count) +
                                   " positional arguments");
            }
            std::vector<bool> given(count, false);
            for (std::size_t i = 0; i < args.size(); ++i) {
              set_field_at(*node, i, args[i]);
              given[i] = true;
            }
            for (auto [key, value] : kwargs) {
              const std::string field = py::str(key);
              const std::size_t i = field_index<T>(field);
              if (i == count) {
                throw py::type_error(class_name<T>() + "() has no field '" + field + "'");
              }
              if (given[i]) {
                throw py::type_error(class_name<T>() + "() got field '" + field + "' twice");
              }
              set_field_at(*node, i, value);
              given[i] = true;
            }
            return node;
          }),
          "Builds the record from its fields, by position or by name; the others keep their "
          "defaults.");
  T probe;
  std::size_t index = 0;
  py::list names;
  py::list types;
  auto define = [&]<class F>(std::string_view field, F&) {
    const std::size_t i = index++;
    names.append(py::str(std::string(field)));
    types.append(py::str(python_type<F>()));
    cls.def_property(
        std::string(field).c_str(), [i](Node<T>& node) { return get_field<F>(node, i); },
        [i, field](Node<T>& node, py::handle value) { set_field<F>(node, i, field, value); });
  };
  dp::fields(define, probe);
  cls.attr("_fields") = py::tuple(names);
  cls.attr("_field_types") = py::tuple(types);  // for the stub generator
  cls.attr("__module__") = "dova_package";
  cls.def(
      "__eq__",
      [](Node<T>& self, py::handle other) -> py::object {
        if (!py::isinstance<Node<T>>(other))
          return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        T a;
        T b;
        return py::bool_(whole(self, a) == whole(other.cast<Node<T>&>(), b));
      },
      py::is_operator());
  // The debug text, with its lists cut short past 1,000 items in all: a package's segment data
  // would make a text of hundreds of megabytes (and every TypeError naming the record one too).
  // It throws std::bad_alloc (MemoryError) rather than give a cut-off text.
  cls.def("__repr__", [](Node<T>& self) {
    T scratch;
    return dp::abbreviated_debug_text(whole(self, scratch));
  });
  // Copies: an object of the record class itself is copied whole in C++; one of a Python
  // subclass is made again by the package's _copy_subclass, which keeps its class and its
  // instance state (dova_package/__init__.py).
  const auto copy_record = [](const py::object& self, const py::object& memo) -> py::object {
    if (Py_TYPE(self.ptr()) == reinterpret_cast<PyTypeObject*>(py::type::of<Node<T>>().ptr())) {
      return py::cast(Node<T>(copy_whole(self.cast<Node<T>&>())));
    }
    return py::module_::import("dova_package").attr("_copy_subclass")(self, memo);
  };
  cls.def("__copy__", [copy_record](py::object self) { return copy_record(self, py::none()); });
  cls.def("__deepcopy__",
          [copy_record](py::object self, py::object memo) { return copy_record(self, memo); });
  cls.def(
      "copy", [copy_record](py::object self) { return copy_record(self, py::none()); },
      "A copy of the whole record: its lists and records are shared with nothing. An object of "
      "a Python subclass keeps its class, and its attributes as copy.copy keeps them.");
  // The field values for pickle (`held`: the lists and records Python holds, as they are, so
  // that their objects, subclasses and shared references go with them) or for a copy (all from
  // a whole copy). The whole copy is checked as every operation checks a record (a list holding
  // anything but its records is refused here, not where the copy is used) and taken as copy()
  // takes it, also while another thread uses the record.
  cls.def(
      "_field_values",
      [](const py::object& self, bool held) {
        check_one_record(Py_TYPE(self.ptr()));
        Node<T>& node = self.cast<Node<T>&>();
        const py::object whole = py::cast(Node<T>(copy_whole(node)));
        const py::tuple fields = whole.attr("_fields");
        py::tuple values(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
          values[i] = held && node.held[i] ? node.held[i] : whole.attr(fields[i]);
        }
        return values;
      },
      py::arg("held"));
  // An object of `type` (this class or a Python subclass of it) holding the record made of
  // `values`, made without the subclass's own __init__, as pickle and copy make objects.
  cls.def_static("_made_with_fields", [](const py::type& type, const py::tuple& values) {
    const py::type bound = py::type::of<Node<T>>();
    auto* bound_type = reinterpret_cast<PyTypeObject*>(bound.ptr());
    auto* made_type = reinterpret_cast<PyTypeObject*>(type.ptr());
    if (PyType_IsSubtype(made_type, bound_type) == 0) {
      throw py::type_error(py::str(type.attr("__qualname__")).cast<std::string>() + " is not " +
                           class_name<T>() + " or a subclass of it");
    }
    check_one_record(made_type);
    // The record is made once, by the record class itself: a value it refuses, or memory that
    // runs out, never meets an object of the subclass, whose own methods (__del__) would find
    // no record in it. That object then takes the record over.
    py::object record = bound(*values);
    if (type.is(bound)) return record;
    auto node = std::make_unique<Node<T>>(std::move(record.cast<Node<T>&>()));
    record.cast<Node<T>&>().held.assign(field_count<T>(), py::object());
    // The type's slot, not its __new__ attribute, which refuses (bare_new.cpp).
    const py::tuple no_arguments;
    auto made = py::reinterpret_steal<py::object>(
        bound_type->tp_new(made_type, no_arguments.ptr(), nullptr));
    if (!made) throw py::error_already_set();
    // As a bound constructor ends: the value in place, then its holder.
    auto* instance = reinterpret_cast<py::detail::instance*>(made.ptr());
    py::detail::value_and_holder holder =
        instance->get_value_and_holder(py::detail::get_type_info(typeid(Node<T>)));
    holder.value_ptr() = node.release();
    holder.type->init_instance(instance, nullptr);
    return made;
  });
  cls.def("__reduce__", [](py::object self) {
    return py::module_::import("dova_package").attr("_reduce_record")(self);
  });
  return cls;
}

}  // namespace dova::python
