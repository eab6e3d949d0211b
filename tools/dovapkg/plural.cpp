#include "plural.hpp"

#include <fmt/format.h>

namespace dovapkg {

std::string plural(std::uint64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace dovapkg
