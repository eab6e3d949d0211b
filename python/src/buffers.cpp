#include "buffers.hpp"

#include <pybind11/numpy.h>

#include <string_view>

#include "dova/package/replaced_file.hpp"
#include "errors.hpp"
#include "gil.hpp"

namespace dova::python {

namespace dp = dova::package;

py::object bytes_to_python(std::vector<std::uint8_t>&& bytes) {
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  return py::array_t<std::uint8_t>({owned->size()}, {std::size_t{1}}, owned->data(), owner);
}

namespace {

// A buffer of Python objects (numpy's dtype=object, or a structure with such a field) exports
// the objects' addresses: an 'O' in its format, outside the :names: of a structure's fields.
bool holds_objects(const Py_buffer& view) {
  if (view.format == nullptr) return false;
  bool in_name = false;
  for (const char* c = view.format; *c != '\0'; ++c) {
    if (*c == ':') in_name = !in_name;
    if (!in_name && *c == 'O') return true;
  }
  return false;
}

// An array whose items hold Python objects anywhere (numpy's dtype.hasobject), also one whose
// buffer gives no format to tell by.
bool array_holds_objects(PyObject* source) {
  const py::object dtype = py::getattr(source, "dtype", py::none());
  if (dtype.is_none()) return false;
  const py::object flag = py::getattr(dtype, "hasobject", py::bool_(false));
  const int holds = PyObject_IsTrue(flag.ptr());
  if (holds < 0) PyErr_Clear();  // no answer: taken as objects, whose addresses are never read
  return holds != 0;
}

// Buffers are asked for with their format, to tell arrays of objects; a request with the format
// must take the shape too (a memoryview refuses the format alone). Some exporters cannot give a
// format (numpy's dates): they are asked again without, as a plain buffer of bytes.
bool get_buffer(PyObject* source, Py_buffer& view, int flags) {
  if (PyObject_GetBuffer(source, &view, flags) == 0) return true;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (!array_holds_objects(source) && PyObject_GetBuffer(source, &view, PyBUF_SIMPLE) == 0) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return true;
  }
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);  // the first request's error
  return false;
}

// True for an object whose bytes cannot change while it lives: bytes, and a memoryview of bytes.
bool immutable(PyObject* object) {
  if (object == nullptr) return false;  // an exporter may name no object
  if (PyBytes_CheckExact(object)) return true;
  if (!PyMemoryView_Check(object)) return false;
  PyObject* base = PyMemoryView_GET_BASE(object);
  return base != nullptr && PyBytes_CheckExact(base);
}

}  // namespace

std::vector<std::uint8_t> bytes_from_python(py::handle value, const std::string& where) {
  if (PyUnicode_Check(value.ptr())) {
    throw py::type_error(where + ": expected bytes, a buffer or an iterable of ints, got str");
  }
  py::object items = py::reinterpret_borrow<py::object>(value);
  if (PyObject_CheckBuffer(value.ptr())) {
    Py_buffer view;
    if (get_buffer(value.ptr(), view, PyBUF_FULL_RO)) {
      const bool objects = holds_objects(view);
      if (!objects && PyBuffer_IsContiguous(&view, 'C')) {
        const auto* begin = static_cast<const std::uint8_t*>(view.buf);
        std::vector<std::uint8_t> out(begin, begin + view.len);
        PyBuffer_Release(&view);
        return out;
      }
      PyBuffer_Release(&view);
      // An array of Python objects: its items, not its pointers; any other that is not
      // contiguous is gathered by bytes().
      if (objects) items = py::list(items);
    } else {
      PyErr_Clear();  // let bytes() say what it makes of it, never of the objects' addresses
      if (array_holds_objects(value.ptr())) items = py::list(items);
    }
  }
  PyObject* gathered = PyBytes_FromObject(items.ptr());
  if (gathered == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
      // An item outside 0..255, or a buffer that cannot be read: said as Python says it.
      const py::error_already_set error;
      throw py::value_error(where + ": " + std::string(py::str(error.value())));
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    throw py::type_error(where + ": expected bytes, a buffer or an iterable of ints, got " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
  py::bytes owned = py::reinterpret_steal<py::bytes>(gathered);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(gathered));
  return {begin, begin + PyBytes_GET_SIZE(gathered)};
}

py::object as_index(py::handle value) {
  // numpy names its bool type numpy.bool_, and from numpy 2 on numpy.bool.
  const std::string_view type = Py_TYPE(value.ptr())->tp_name;
  if (PyBool_Check(value.ptr()) || type == "numpy.bool_" || type == "numpy.bool" ||
      !PyIndex_Check(value.ptr())) {
    return {};
  }
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    // A value that is no index is refused by the caller; anything else its __index__ raised
    // (MemoryError, KeyboardInterrupt) goes on, as Python's own functions let it.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
  }
  return py::reinterpret_steal<py::object>(index);
}

std::string shown_value(py::handle value) {
  constexpr Py_ssize_t MOST_ITEMS = 64;
  constexpr std::size_t MOST_BYTES = 200;
  const std::string type = py::str(py::type::handle_of(value).attr("__name__"));
  // An interrupt or an exit raised meanwhile goes on; another error is the value's own.
  const auto value_error = [] {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
  };
  const Py_ssize_t length = PyObject_Length(value.ptr());
  if (length < 0) value_error();  // not a sized value
  if (length > MOST_ITEMS) return "'" + type + "' object of length " + std::to_string(length);
  PyObject* repr = PyObject_Repr(value.ptr());
  if (repr == nullptr) {  // an int too long for a text, a repr that fails
    value_error();
    return "'" + type + "' object";
  }
  // As UTF-8: a repr holding a lone surrogate has none, and counts as the value's own error.
  const py::object held = py::reinterpret_steal<py::object>(repr);
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(held.ptr(), &size);
  if (utf8 == nullptr) {
    value_error();
    return "'" + type + "' object";
  }
  const std::string text(utf8, static_cast<std::size_t>(size));
  if (text.size() <= MOST_BYTES) return text;
  std::size_t cut = MOST_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

std::vector<std::uint32_t> numbers_from_python(py::handle value, const std::string& where) {
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
      !py::isinstance<py::iterable>(value)) {
    throw py::type_error(where + ": expected a list of ints");
  }
  std::vector<std::uint32_t> out;
  std::size_t i = 0;
  for (py::handle item : py::reinterpret_borrow<py::iterable>(value)) {
    py::detail::make_caster<std::uint32_t> caster;
    const py::object index = as_index(item);
    if (!index || !caster.load(index, false)) {
      throw py::type_error(where + "[" + std::to_string(i) + "]: cannot take " + shown_value(item) +
                           " (expected an int from 0 to 4294967295)");
    }
    out.push_back(static_cast<std::uint32_t>(caster));
    ++i;
  }
  return out;
}

bool is_path(py::handle source) {
  return PyUnicode_Check(source.ptr()) || py::hasattr(source, "__fspath__");
}

std::string fs_path(py::handle path) {
  py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  std::string out(encoded);
  // As Python's own file functions do: the system would read the name only up to the NUL.
  if (out.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return out;
}

ByteSource::ByteSource(py::handle source, dp::StreamExtent extent) {
  if (is_path(source)) {
    filename_ = py::reinterpret_borrow<py::object>(source);
    const std::string path = fs_path(source);
    auto file = without_gil([&] { return dp::MappedFile::open(path, extent); });
    if (!file) throw_package_error(file.error(), filename_);
    file_.emplace(std::move(*file));
    bytes_ = file_->bytes();
    return;
  }
  if (!PyObject_CheckBuffer(source.ptr())) {
    throw py::type_error("expected bytes, a buffer or a path, got " +
                         std::string(py::str(py::type::handle_of(source).attr("__name__"))));
  }
  if (!get_buffer(source.ptr(), buffer_, PyBUF_ND | PyBUF_FORMAT)) throw py::error_already_set();
  if (holds_objects(buffer_)) {
    PyBuffer_Release(&buffer_);
    throw py::type_error("expected bytes or a buffer of bytes, got an array of Python objects");
  }
  has_buffer_ = true;
  bytes_ = {static_cast<const std::uint8_t*>(buffer_.buf), static_cast<std::size_t>(buffer_.len)};
}

bool ByteSource::may_change() const { return has_buffer_ && !immutable(buffer_.obj); }

ByteSource::~ByteSource() {
  if (has_buffer_) PyBuffer_Release(&buffer_);
}

dp::Result<void> write_file_atomically(const std::string& path,
                                       std::span<const std::uint8_t> bytes) {
  auto file = dp::ReplacedFile::create(path);
  if (!file) return tl::unexpected(std::move(file.error()));
  return file->write(bytes).and_then([&] { return file->commit(); });
}

}  // namespace dova::python
