// Library events to Python's logging, on request.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bindings.hpp"
#include "dova/package/log.hpp"
#include "held_events.hpp"

namespace dova::python {

namespace {

namespace dp = dova::package;

// Python 3.13 made the check public and dropped the private name.
bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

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

// Hands one event to the logger; needs the GIL. A failing handler must not fail the library
// operation that logged, but a forced unwind (the thread being ended) is let through.
void send(const HeldEvent& event) {
  try {
    const int level = python_level(event.level);
    if (!logger->attr("isEnabledFor")(level).cast<bool>()) return;
    std::string text(event.message);
    py::dict fields;
    for (const auto& [name, value] : event.fields) {
      text += " " + name + "=";
      if (const auto* number = std::get_if<std::uint64_t>(&value)) {
        text += std::to_string(*number);
        fields[name.c_str()] = *number;
      } else {
        const std::string& word = std::get<std::string>(value);
        text += word;
        fields[name.c_str()] = word;
      }
    }
    py::dict extra;
    extra["fields"] = fields;
    logger->attr("log")(level, text, py::arg("extra") = extra);
  } catch (py::error_already_set& error) {
    error.discard_as_unraisable("dova_package logging");
  } catch (const std::exception&) {
  }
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
  send(copy_event(event));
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
  for (const HeldEvent& event : events) send(event);
}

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
      "record.fields. Events of a call that releases the GIL reach the logger when the call "
      "returns. Until this is called, events cost nothing.");
  m.def(
      "disable_logging", [] { dp::set_log_subscriber({}); },
      "Stops routing the library's events to Python's logging.");
}

}  // namespace dova::python
