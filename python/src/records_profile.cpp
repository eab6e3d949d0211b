// The profile plan and report records as Python classes.

#include "bindings.hpp"
#include "node.hpp"

namespace dova::python {

// Registers each profile record as a Python class with its docstring, parts before the records
// holding them: metadata and exchange activities, then steps, tile plans, cycle samples and tile
// profiles.
void bind_profile_records(py::module_& m) {
  bind_record<dp::ProfileMetadata>(m, "A name and value pair describing a step.");
  bind_record<dp::ProfileExchangeActivity>(m, "An interval of exchange activity within a step.");
  bind_record<dp::ProfileStep>(m, "One profiled step.");
  bind_record<dp::TileProfilePlan>(m, "The profiled steps of one tile.");
  bind_record<dp::CycleSample>(m,
                               "One step of one tile with the raw counter readings at its start "
                               "and end (end_cycle is lower when the counter wrapped).");
  bind_record<dp::TileProfile>(m, "The samples of one profiled tile.");
}

}  // namespace dova::python
