// Library events to Python's logging, on request.

#include <cxxabi.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bindings.hpp"
#include "dova/package/log.hpp"
#include "gil.hpp"
#include "held_events.hpp"

namespace dova::python {

namespace {

namespace dp = dova::package;

// Python's level numbers; TRACE gets a name of its own below DEBUG.
constexpr int TRACE_LEVEL = 5;

int python_level(dp::LogLevel level) {
  switch (level) {
    case dp::LogLevel::Trace:
      return TRACE_LEVEL;
    case dp::LogLevel::Debug:
      return 10;
    case dp::LogLevel::Info:
      return 20;
    case dp::LogLevel::Warn:
      return 30;
    case dp::LogLevel::Error:
      return 40;
  }
  return 20;
}

// The logger, kept for the life of the process. The subscriber captures no Python object, so
// the library may drop its copy of the subscriber on any thread without the GIL.
PyObject* logger = nullptr;

HeldEvent copy_event(const dp::LogEvent& event) {
  HeldEvent held{event.level, std::string(event.message), {}};
  for (const dp::LogField& field : event.fields) {
    if (const auto* number = std::get_if<std::uint64_t>(&field.value)) {
      held.fields.emplace_back(std::string(field.name), *number);
    } else {
      held.fields.emplace_back(std::string(field.name),
                               std::string(std::get<std::string_view>(field.value)));
    }
  }
  return held;
}

// References owned by one call into Python, dropped only once the call has returned. At exit,
// CPython ends a daemon thread inside Python code (a handler writing its file) by unwinding its
// stack after giving up the GIL; dropping a reference then would free objects while the
// interpreter tears them down. A thread ended so leaks what it held, as CPython's own frames do;
// pybind11's objects cannot, hence plain pointers here.
class PythonRefs {
 public:
  PyObject* own(PyObject* object) {
    if (object != nullptr) objects_.push_back(object);
    return object;
  }
  void drop() noexcept {
    for (PyObject* object : objects_) Py_DECREF(object);
    objects_.clear();
  }

 private:
  std::vector<PyObject*> objects_;
};

PyObject* python_text(PythonRefs& refs, std::string_view text) {
  return refs.own(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
}

// Logs the event; false with a Python error set when something failed.
bool log_to_python(const HeldEvent& event, PythonRefs& refs) {
  const int level = python_level(event.level);
  PyObject* enabled = refs.own(PyObject_CallMethod(logger, "isEnabledFor", "i", level));
  if (enabled == nullptr) return false;
  const int is_enabled = PyObject_IsTrue(enabled);
  if (is_enabled <= 0) return is_enabled == 0;
  std::string text(event.message);
  PyObject* fields = refs.own(PyDict_New());
  if (fields == nullptr) return false;
  for (const auto& [name, value] : event.fields) {
    text += " " + name + "=";
    PyObject* item = nullptr;
    if (const auto* number = std::get_if<std::uint64_t>(&value)) {
      text += std::to_string(*number);
      item = refs.own(PyLong_FromUnsignedLongLong(*number));
    } else {
      const std::string& word = std::get<std::string>(value);
      text += word;
      item = python_text(refs, word);
    }
    PyObject* key = python_text(refs, name);
    if (item == nullptr || key == nullptr || PyDict_SetItem(fields, key, item) != 0) return false;
  }
  PyObject* extra = refs.own(Py_BuildValue("{s:O}", "fields", fields));
  PyObject* message = python_text(refs, text);
  if (extra == nullptr || message == nullptr) return false;
  PyObject* args = refs.own(Py_BuildValue("(iO)", level, message));
  PyObject* kwargs = refs.own(Py_BuildValue("{s:O}", "extra", extra));
  PyObject* log = refs.own(PyObject_GetAttrString(logger, "log"));
  if (args == nullptr || kwargs == nullptr || log == nullptr) return false;
  return refs.own(PyObject_Call(log, args, kwargs)) != nullptr;
}

// What became of an event handed to the logger.
enum class Sent {
  Done,
  // A handler raised what must reach the caller (KeyboardInterrupt, SystemExit, RecursionError):
  // the Python error is set.
  Raised,
};

// Whether the error set must reach the caller rather than be reported and dropped. Python's own
// logging lets everything through; here an ordinary handler error must not fail the library
// operation that logged, but an interrupt or an exit the user asked for must not vanish, and a
// RecursionError dropped at each level of a handler that calls the library again would run the
// whole tree of calls (exponential in the recursion limit) instead of ending it.
bool must_reach_caller() {
  return !PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_RecursionError);
}

// Hands one event to the logger; needs the GIL. Another handler error is reported as unraisable;
// a forced unwind (the thread being ended) is let through.
Sent send(const HeldEvent& event) {
  PythonRefs refs;
  Sent sent = Sent::Done;
  try {
    if (!log_to_python(event, refs)) {
      if (must_reach_caller()) {
        sent = Sent::Raised;
      } else {
        PyObject* context = refs.own(PyUnicode_FromString("dova_package logging"));
        PyErr_WriteUnraisable(context);
      }
    }
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is being ended: its references stay
  } catch (...) {
    PyErr_Clear();
  }
  refs.drop();
  return sent;
}

thread_local HeldEvents* holder = nullptr;

// The subscriber, called inside the library's call on the thread that runs it. This module calls
// the library with the GIL released (gil.hpp), so the event is held until the GIL is back. A
// thread that holds the GIL, or one this module did not start the call on, delivers at once.
void deliver(const dp::LogEvent& event) {
  if (HeldEvents* events = HeldEvents::current()) {
    events->hold(copy_event(event));
    return;
  }
  if (!Py_IsInitialized() || interpreter_finalizing()) return;
  py::gil_scoped_acquire gil;
  if (send(copy_event(event)) == Sent::Raised) {
    // Inside the library's call, which cannot fail for it: an interrupt is raised again, to reach
    // the caller at Python's next check; anything else is reported.
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
      PyErr_Clear();
      PyErr_SetInterrupt();
    } else {
      PyErr_WriteUnraisable(nullptr);
    }
  }
}

}  // namespace

HeldEvents::HeldEvents() : outer_(holder) { holder = this; }

HeldEvents::~HeldEvents() { stop(); }

HeldEvents* HeldEvents::current() { return holder; }

void HeldEvents::stop() {
  if (!holding_) return;
  holding_ = false;
  holder = outer_;
}

void HeldEvents::deliver() {
  stop();
  if (events_.empty() || logger == nullptr) return;
  const std::vector<HeldEvent> events = std::move(events_);
  for (const HeldEvent& event : events) {
    if (send(event) == Sent::Raised) throw py::error_already_set();  // the rest are dropped
  }
}

void bind_logging(py::module_& m) {
  m.def(
      "enable_logging",
      [] {
        py::module_ logging = py::module_::import("logging");
        if (logger == nullptr) {
          logging.attr("addLevelName")(TRACE_LEVEL, "TRACE");
          logger = logging.attr("getLogger")("dova_package").release().ptr();
        }
        dp::set_log_subscriber(deliver);
      },
      "Routes the library's events to the Python logger \"dova_package\": TRACE (level 5, the "
      "tile image event), DEBUG, INFO (reading and writing packages), WARNING, ERROR. Each record "
      "has the event's message followed by its fields as name=value, and the fields as a dict in "
      "record.fields. Events of a call that releases the GIL reach the logger when the call "
      "returns. Until this is called, events cost nothing.");
  m.def(
      "disable_logging", [] { dp::set_log_subscriber({}); },
      "Stops routing the library's events to Python's logging.");
}

}  // namespace dova::python
