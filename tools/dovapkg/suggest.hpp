#pragma once

// Suggestions for a mistyped word, such as an unknown subcommand.

#include <string>
#include <string_view>
#include <vector>

namespace dovapkg {

// The candidates near `word`, nearest first (at most three): those within a few edits of it
// (a third of its length, at least two) and those that it begins. Empty when none is near.
std::vector<std::string> nearest_words(std::string_view word,
                                       const std::vector<std::string>& candidates);

}  // namespace dovapkg
