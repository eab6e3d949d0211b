// Library events to Python's logging, on request.

#include <string>

#include "bindings.hpp"
#include "dova/package/log.hpp"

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
py::object* logger = nullptr;

void deliver(const dp::LogEvent& event) {
  // The library calls from whichever thread runs the operation, usually with the GIL released:
  // take it for the duration of the call.
  if (!Py_IsInitialized()) return;
  py::gil_scoped_acquire gil;
  try {
    const int level = python_level(event.level);
    if (!logger->attr("isEnabledFor")(level).cast<bool>()) return;
    std::string text(event.message);
    py::dict fields;
    for (const dp::LogField& field : event.fields) {
      const std::string name(field.name);
      text += " " + name + "=";
      if (const auto* number = std::get_if<std::uint64_t>(&field.value)) {
        text += std::to_string(*number);
        fields[name.c_str()] = *number;
      } else {
        const std::string value(std::get<std::string_view>(field.value));
        text += value;
        fields[name.c_str()] = value;
      }
    }
    py::dict extra;
    extra["fields"] = fields;
    logger->attr("log")(level, text, py::arg("extra") = extra);
  } catch (py::error_already_set& error) {
    error.discard_as_unraisable("dova_package logging");
  } catch (const std::exception&) {
    // A failing handler must not fail the library operation that logged.
  }
}

}  // namespace

void bind_logging(py::module_& m) {
  m.def(
      "enable_logging",
      [] {
        py::module_ logging = py::module_::import("logging");
        if (logger == nullptr) {
          logging.attr("addLevelName")(TRACE_LEVEL, "TRACE");
          logger = new py::object(logging.attr("getLogger")("dova_package"));
        }
        dp::set_log_subscriber(deliver);
      },
      "Routes the library's events to the Python logger \"dova_package\": TRACE (level 5, the "
      "tile image event), DEBUG, INFO (reading and writing packages), WARNING, ERROR. Each record "
      "has the event's message followed by its fields as name=value, and the fields as a dict in "
      "record.fields. Until this is called, events cost nothing.");
  m.def(
      "disable_logging", [] { dp::set_log_subscriber({}); },
      "Stops routing the library's events to Python's logging.");
}

}  // namespace dova::python
