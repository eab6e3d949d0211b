#include "errors.hpp"

#include <array>

#include "enums.hpp"

namespace dova::python {

namespace dp = dova::package;

namespace {

// The exception classes live as long as the process: a reference is kept here, never released.
PyObject* base_class = nullptr;
std::array<PyObject*, dp::PACKAGE_ERROR_KINDS.size()> kind_classes{};

constexpr const char* BASE_DOC =
    "An error of the dova_package library.\n\n"
    "Attributes: kind (ErrorKind), message (str: the Invalid text, the Capnp description, or the\n"
    "text form of the others), valid_up_to and error_len (Utf8: length of the valid prefix and of\n"
    "the bad sequence, error_len None when the input ends inside a sequence), raw_value\n"
    "(SchemaEnum: the undefined value), errno (Io), filename (the file concerned, or None).\n"
    "Attributes a kind does not carry are None. str(e) is the diagnostic text form, such as\n"
    "Invalid(\"application has no tiles\") or SchemaEnum(4), followed by ': ' and the file's\n"
    "name where the error concerns a file: Io(No such file or directory): 'app.dovapkg'.";

struct KindClass {
  dp::PackageError::Kind kind;
  const char* name;
  const char* doc;
};

constexpr std::array<KindClass, 5> KIND_CLASSES{{
    {dp::PackageError::Kind::Capnp, "CapnpError",
     "A message could not be read, framed or written: malformed or truncated input."},
    {dp::PackageError::Kind::Io, "IoError",
     "An operating-system input/output error, from opening, mapping or writing a file."},
    {dp::PackageError::Kind::Utf8, "Utf8Error",
     "A text field is not valid UTF-8 (see valid_up_to and error_len)."},
    {dp::PackageError::Kind::SchemaEnum, "SchemaEnumError",
     "An enumeration field holds a value its schema does not define (see raw_value)."},
    {dp::PackageError::Kind::Invalid, "InvalidError",
     "A rule of the library fails: the message names the rule and the item at fault."},
}};

}  // namespace

void bind_errors(py::module_& m) {
  // The attributes as class attributes too, so that an error made in Python (a test's stand-in,
  // say) has them: its kind, and None for the rest.
  py::dict none;
  for (const char* name :
       {"kind", "message", "valid_up_to", "error_len", "raw_value", "errno", "filename"}) {
    none[name] = py::none();
  }
  base_class =
      PyErr_NewExceptionWithDoc("dova_package.PackageError", BASE_DOC, PyExc_Exception, none.ptr());
  if (base_class == nullptr) throw py::error_already_set();
  m.add_object("PackageError", py::reinterpret_borrow<py::object>(base_class));
  for (const KindClass& k : KIND_CLASSES) {
    const std::string qualified = std::string("dova_package.") + k.name;
    py::dict attributes;
    attributes["kind"] = enum_to_python(k.kind);
    PyObject* cls =
        PyErr_NewExceptionWithDoc(qualified.c_str(), k.doc, base_class, attributes.ptr());
    if (cls == nullptr) throw py::error_already_set();
    kind_classes[static_cast<std::size_t>(k.kind)] = cls;
    m.add_object(k.name, py::reinterpret_borrow<py::object>(cls));
  }
}

namespace {

// A message as a str even when it quotes bytes that are not UTF-8: a failure to decode it must not
// replace the error it reports.
py::str message_text(const std::string& text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

}  // namespace

void throw_package_error(const dp::PackageError& error, py::handle filename) {
  using Kind = dp::PackageError::Kind;
  const Kind kind = error.kind();
  PyObject* cls = kind_classes[static_cast<std::size_t>(kind)];
  // Named in the text too, as Python's OSError names it: a traceback shows the file at fault.
  py::str text = message_text(error.to_string());
  if (filename && !filename.is_none()) {
    // A path object that fails to give its path again leaves the error as it is.
    PyObject* path = PyOS_FSPath(filename.ptr());
    if (path != nullptr) {
      text = py::str(text + py::str(": ") + py::repr(py::reinterpret_steal<py::object>(path)));
    } else if (PyErr_ExceptionMatches(PyExc_Exception)) {
      PyErr_Clear();
    } else {
      throw py::error_already_set();
    }
  }
  py::object instance = py::reinterpret_borrow<py::object>(cls)(text);
  instance.attr("kind") = enum_to_python(kind);
  instance.attr("message") = message_text(error.message());
  // The attributes a kind does not carry are the classes' None.
  if (filename) instance.attr("filename") = py::reinterpret_borrow<py::object>(filename);
  if (kind == Kind::Utf8) {
    instance.attr("valid_up_to") = error.valid_up_to();
    if (error.error_len()) instance.attr("error_len") = *error.error_len();
  } else if (kind == Kind::SchemaEnum) {
    instance.attr("raw_value") = error.raw_value();
  } else if (kind == Kind::Io) {
    instance.attr("errno") = error.io_code().value();
  }
  PyErr_SetObject(cls, instance.ptr());
  throw py::error_already_set();
}

}  // namespace dova::python
