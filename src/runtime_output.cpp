#include "dova/package/runtime_output.hpp"

#include <limits>

#include "guarded.hpp"

namespace dova::package {

Result<std::uint64_t> runtime_output_size(const Application& app) {
  // Only the error's text allocates; running out of memory there is an error value too.
  return guarded([&]() -> Result<std::uint64_t> {
    std::uint64_t total = 0;
    for (const Binding& output : app.outputs) {
      const std::uint64_t size = binding_size(output);
      if (size > std::numeric_limits<std::uint64_t>::max() - total) {
        return tl::unexpected(PackageError::invalid("output binding size overflow"));
      }
      total += size;
    }
    return total;
  });
}

}  // namespace dova::package
