// The application's records as Python classes.

#include "bindings.hpp"
#include "node.hpp"

namespace dova::python {

void bind_application_records(py::module_& m) {
  // The classes that bind_record returns are discarded here. Unlike ProfileReport in
  // bind_profile_operations, none of these records gets extra methods.
  bind_record<dp::Segment>(m,
                           "One loadable piece of tile memory. `data` reads as a writable numpy "
                           "uint8 array that is the segment's bytes; set it from bytes or any "
                           "buffer.");
  bind_record<dp::TileImage>(m, "One tile's program image.");
  bind_record<dp::RegionSlice>(m, "One piece of a binding placed on one tile.");
  bind_record<dp::Binding>(m, "One named tensor and its placement in tile memory.");
  bind_record<dp::HostPage>(m, "One host page.");
  bind_record<dp::HostSlice>(m, "One piece of a host call's data in a host page.");
  bind_record<dp::HostCall>(m, "One call that moves data through the host pages.");
  bind_record<dp::HostExchange>(m, "The host side of data exchange.");
  bind_record<dp::EntryPoint>(m, "A named entry point of the application.");
  bind_record<dp::DeviceConfigWrite>(m, "A device configuration register write.");
  bind_record<dp::DebugSymbol>(m, "A named address for debugging.");
  // NO_SINGLE_TILE is named only in the docstring, as the physical_tile value that ties a region
  // to no single tile.
  bind_record<dp::DebugRegion>(m,
                               "A named memory region for debugging; physical_tile "
                               "NO_SINGLE_TILE binds it to no single tile.");
}

}  // namespace dova::python
