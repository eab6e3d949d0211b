/*
 * Builds a Python enum.IntEnum class for each bound library enumeration and adds it to the module.
 * Member names come from the library's debug text, and member numbers from the enumerator values.
 * Each class is also stored for the casters in enums.hpp, so bind_enums must run before any
 * enumeration crosses to or from Python.
 */
#include "enums.hpp"

#include <cctype>
#include <string>

#include "dova/package/debug_text.hpp"

namespace dova::python {

namespace {

// The member name of a value: its library text with each word capitalised and the spaces
// dropped, so "host call" becomes HostCall and "Compute" stays Compute.
template <class E>
std::string member_name(E value) {
  std::string name;
  bool word_start = true;
  for (const char c : dp::debug_text(value)) {
    if (c == ' ') {
      word_start = true;
      continue;
    }
    // The unsigned char cast keeps toupper defined for bytes above 127. Repeated spaces add
    // nothing, so "a  b" gives AB.
    name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = false;
  }
  return name;
}

template <class E>
void bind_enum(py::module_& m, const char* doc) {
  const char* name = BoundEnum<E>::name.text;
  py::list members;
  for (E value : BoundEnum<E>::values()) {
    members.append(py::make_tuple(member_name(value), static_cast<unsigned>(value)));
  }
  py::object int_enum = py::module_::import("enum").attr("IntEnum");
  // Setting module makes the class's __module__ dova_package rather than enum.
  py::object cls = int_enum(name, members, py::arg("module") = "dova_package");
  cls.attr("__doc__") = doc;
  stored_enum_class<E>() = new py::object(cls);
  m.attr(name) = cls;
}

}  // namespace

// Must run before bind_errors, whose exception classes take ErrorKind members.
void bind_enums(py::module_& m) {
  bind_enum<dp::ProfileStepKind>(m, "What a tile does during a profiled step.");
  bind_enum<dp::ExchangeActivityKind>(m, "Kind of an interval of exchange activity within a step.");
  bind_enum<dp::PackageError::Kind>(m, "The kind of a PackageError.");
  bind_enum<dp::StatisticsGrouping>(m, "How group_statistics groups the selected samples.");
  bind_enum<dp::ComparisonMethod>(
      m,
      "How compare_profiles matched the runs: MatchedSteps when both sides come from the same "
      "plan, Aggregates when only totals by operation, kernel and tile could be compared.");
  bind_enum<dp::DiffItemKind>(m, "What kind of item a DiffEntry is about.");
  bind_enum<dp::DiffChange>(m, "How a DiffEntry's item changed.");
}

}  // namespace dova::python
