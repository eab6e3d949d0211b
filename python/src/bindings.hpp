#pragma once

// The parts of the module, each bound in its own translation unit.

#include <pybind11/pybind11.h>

#include "dova/package/package_view.hpp"

namespace dova::python {

namespace py = pybind11;

void bind_application_records(py::module_& m);
void bind_profile_records(py::module_& m);
void bind_application_operations(py::module_& m);
void bind_profile_operations(py::module_& m);
void bind_logging(py::module_& m);
void bind_profile_analysis(py::module_& m);
void bind_package_view(py::module_& m);
void bind_digests(py::module_& m);
void bind_diff(py::module_& m);
// Makes every class of the module refuse __new__ called alone (bare_new.cpp).
void guard_bare_new(py::module_& m);

// The view of a Python PackageView object, or null for any other object. The object keeps it
// alive.
const dova::package::PackageView* package_view_of(py::handle object);
// True when `object` is a PackageView over bytes Python code may write (ByteSource::may_change).
bool view_bytes_may_change(py::handle object);

}  // namespace dova::python
