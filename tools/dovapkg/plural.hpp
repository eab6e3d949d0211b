#pragma once

// Counts with their nouns: "1 tile", "2 tiles", "0 steps".

#include <cstdint>
#include <string>
#include <string_view>

namespace dovapkg {

std::string plural(std::uint64_t count, std::string_view one, std::string_view many);
// The same with thousands separators: "1 tile", "1,024 tiles".
std::string plural_grouped(std::uint64_t count, std::string_view one, std::string_view many);

}  // namespace dovapkg
