#pragma once

// The library's events raised while this thread has released the GIL. The library hands an event
// to its subscriber inside its own call, whose event path is noexcept; taking the GIL there is
// unsafe, because at interpreter exit CPython ends a daemon thread that asks for the GIL by
// unwinding its stack, and that unwind cannot cross a noexcept frame. So such events are kept
// here and handed to Python's logging once the GIL is back.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dova/package/log.hpp"

namespace dova::python {

// An event copied out of the library's call (its views die with the call).
struct HeldEvent {
  dova::package::LogLevel level;
  std::string message;
  std::vector<std::pair<std::string, std::variant<std::uint64_t, std::string>>> fields;
};

// While it lives, the library's events on this thread are held in it rather than delivered.
class HeldEvents {
 public:
  HeldEvents();
  ~HeldEvents();
  HeldEvents(const HeldEvents&) = delete;
  HeldEvents& operator=(const HeldEvents&) = delete;

  // The holder of this thread's events, or null when they go to Python at once.
  static HeldEvents* current();

  void hold(HeldEvent event) { events_.push_back(std::move(event)); }

  // Stops holding and hands the held events to Python's logging, in order; needs the GIL. A
  // failing handler is reported as unraisable, but KeyboardInterrupt, SystemExit and
  // RecursionError from one are thrown (py::error_already_set) and the events after it dropped;
  // the thread's forced exit passes through.
  void deliver();

 private:
  void stop();

  std::vector<HeldEvent> events_;
  HeldEvents* outer_;
  bool holding_ = true;
};

}  // namespace dova::python
