#pragma once

// Releasing the GIL around library work: the one way this module does it.
//
// At interpreter exit, CPython ends a daemon thread that asks for the GIL back by unwinding its
// stack (pthread_exit, a forced unwind). pybind11's gil_scoped_release takes the GIL back in a
// noexcept destructor, where that unwind ends the whole process. The unwind would also drop the
// references held by the C++ frames above without the GIL, racing the interpreter's teardown. So
// a thread whose call ends after the interpreter began to finalize never asks for the GIL: it waits
// to be ended with the process (CPython 3.14 treats its own threads so). In the short window where
// finalizing starts after that check, GilReleased's destructor lets the unwind through.

#include <Python.h>
#include <cxxabi.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "held_events.hpp"

namespace dova::python {

// Whether the interpreter has begun to finalize; safe to ask without the GIL.
inline bool interpreter_finalizing() {
  // Python 3.13 made the check public and dropped the private name.
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Blocks this thread for the rest of the process, unwinding nothing.
[[noreturn]] inline void wait_for_process_exit() {
  for (;;) pause();
}

// Releases the GIL for its lifetime; library events raised meanwhile reach Python's logging once
// the GIL is back. Use it through without_gil, which keeps its destructor out of another
// exception's unwinding.
class GilReleased {
 public:
  GilReleased() : finalizing_(interpreter_finalizing()), state_(PyEval_SaveThread()) {}
  ~GilReleased() noexcept(false) {
    // Finalizing began during the call: this is a daemon thread. A thread that held the GIL when
    // it began is the one finalizing (a __del__ run at exit), which gets the GIL back as ever.
    if (!finalizing_ && interpreter_finalizing()) wait_for_process_exit();
    PyEval_RestoreThread(state_);  // at exit, may end this thread by a forced unwind
    events_.deliver();
  }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

 private:
  HeldEvents events_;  // declared first: holding starts while the GIL is still held
  bool finalizing_;    // when the call began
  PyThreadState* state_;
};

// Runs `call` with the GIL released and returns its result. An exception from `call` is rethrown
// only once the GIL is back: a forced unwind while another exception is in flight would end the
// process.
template <class Call>
std::invoke_result_t<Call&> without_gil(Call&& call) {
  using R = std::invoke_result_t<Call&>;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  std::exception_ptr failure;
  {
    GilReleased released;
    try {
      if constexpr (std::is_void_v<R>) {
        call();
        result.emplace(true);
      } else {
        result.emplace(call());
      }
    } catch (abi::__forced_unwind&) {
      throw;  // the thread is being ended: never stopped
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

// Runs `call` as without_gil does, but with the GIL held when `keep_gil`: for a call that reads
// bytes Python code could write meanwhile (ByteSource::may_change), since the library takes its
// input to stay as it is while it reads. Events reach Python's logging after the call either way.
template <class Call>
std::invoke_result_t<Call&> without_gil_unless(bool keep_gil, Call&& call) {
  if (!keep_gil) return without_gil(std::forward<Call>(call));
  HeldEvents events;
  auto result = call();
  events.deliver();
  return result;
}

}  // namespace dova::python
