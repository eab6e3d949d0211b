// The extension module dova_package._core; the package dova_package re-exports it.

#include "bindings.hpp"
#include "dova/package/constants.hpp"
#include "dova/package/records.hpp"
#include "dova/package/version.hpp"
#include "enums.hpp"
#include "errors.hpp"

namespace dp = dova::package;
namespace dpy = dova::python;
namespace py = pybind11;

PYBIND11_MODULE(_core, m) {
  m.doc() = "Application packages, tile images and cycle profile reports of the dova processor.";
  py::module_::import("numpy");
  dpy::bind_enums(m);
  dpy::bind_errors(m);
  dpy::bind_application_records(m);
  dpy::bind_profile_records(m);
  // ProfileReport first: Application.profile_report returns one, and a signature names only the
  // classes bound before it.
  dpy::bind_profile_operations(m);
  dpy::bind_application_operations(m);
  dpy::bind_profile_analysis(m);
  dpy::bind_package_view(m);
  dpy::bind_digests(m);
  dpy::bind_diff(m);
  dpy::bind_logging(m);
  dpy::guard_bare_new(m);  // every class is bound by now
  m.attr("__version__") = std::string(dp::VERSION);
  m.attr("PACKAGE_SCHEMA_VERSION") = dp::PACKAGE_SCHEMA_VERSION;
  m.attr("PACKAGE_TARGET") = std::string(dp::PACKAGE_TARGET);
  m.attr("TILE_MEMORY_BASE") = dp::TILE_MEMORY_BASE;
  m.attr("TILE_MEMORY_SIZE") = dp::TILE_MEMORY_SIZE;
  m.attr("TILE_MEMORY_END") = dp::TILE_MEMORY_END;
  m.attr("PROFILE_SCHEMA_VERSION") = dp::PROFILE_SCHEMA_VERSION;
  m.attr("PROFILE_BINDING_NAME") = std::string(dp::PROFILE_BINDING_NAME);
  m.attr("NO_SINGLE_TILE") = dp::NO_SINGLE_TILE;
}
