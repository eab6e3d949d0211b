#pragma once

// PackageError values become Python exceptions: dova_package.PackageError and one subclass per
// kind, carrying the error's values as attributes and its diagnostic text form as str(e).

#include <pybind11/pybind11.h>

#include "dova/package/error.hpp"

namespace dova::python {

namespace py = pybind11;

void bind_errors(py::module_& m);

// Raises the error as its Python class; `filename` (a path object or None) names the file it
// concerns. Call with the GIL held.
[[noreturn]] void throw_package_error(const dova::package::PackageError& error,
                                      py::handle filename = py::none());

// The value of `result`, or the error raised.
template <class T>
T value_or_raise(dova::package::Result<T>&& result, py::handle filename = py::none()) {
  if (!result) throw_package_error(result.error(), filename);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace dova::python
