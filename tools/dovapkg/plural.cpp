/*
 * Formats a count followed by its noun, using the singular only for exactly 1, so 0 takes the
 * plural. The grouped form prints the count through the library's thousands grouping.
 */
#include "plural.hpp"

#include <fmt/format.h>

#include "dova/package/profile_analysis.hpp"

namespace dovapkg {

std::string plural(std::uint64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

std::string plural_grouped(std::uint64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", dova::package::group_thousands(count), count == 1 ? one : many);
}

}  // namespace dovapkg
