// The profile plan and report records as Python classes.

#include "bindings.hpp"
#include "node.hpp"

namespace dova::python {

void bind_profile_records(py::module_& m) {
  bind_record<dp::ProfileMetadata>(m, "ProfileMetadata",
                                   "A name and value pair describing a step.");
  bind_record<dp::ProfileExchangeActivity>(m, "ProfileExchangeActivity",
                                           "An interval of exchange activity within a step.");
  bind_record<dp::ProfileStep>(m, "ProfileStep", "One profiled step.");
  bind_record<dp::TileProfilePlan>(m, "TileProfilePlan", "The profiled steps of one tile.");
  bind_record<dp::CycleSample>(m, "CycleSample",
                               "One step of one tile with the raw counter readings at its start "
                               "and end (end_cycle is lower when the counter wrapped).");
  bind_record<dp::TileProfile>(m, "TileProfile", "The samples of one profiled tile.");
}

}  // namespace dova::python
