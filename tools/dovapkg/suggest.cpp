/*
 * Suggests at most three candidates near a mistyped word. A candidate scores 0 when it begins with
 * the word (two or more characters, ignoring case); otherwise it scores its case-insensitive edit
 * distance. Candidates within a limit are returned, nearest first.
 */
#include "suggest.hpp"

#include <algorithm>
#include <cctype>

namespace dovapkg {
namespace {

constexpr std::size_t MAX_SUGGESTIONS = 3;

// std::tolower needs a value representable as unsigned char, so a negative char is cast first.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b, ignoring case.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Swapping two neighbours counts as one edit, so "form" and "from" are 1 apart rather than
      // 2.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

bool begins(std::string_view candidate, std::string_view word) {
  // One letter is too little to count as a prefix, and a word longer than the candidate cannot
  // begin it.
  if (word.size() < 2 || word.size() > candidate.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(candidate[i]) != lower(word[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> nearest_words(std::string_view word,
                                       const std::vector<std::string>& candidates) {
  // Words of up to 8 characters allow 2 edits; a 12-character word allows 4.
  const std::size_t limit = std::max<std::size_t>(2, word.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> near;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = begins(candidate, word) ? 0 : edit_distance(word, candidate);
    if (distance <= limit) near.emplace_back(distance, candidate);
  }
  // Stable, so ties keep the candidates' given order.
  std::stable_sort(near.begin(), near.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> words;
  for (const auto& [distance, candidate] : near) {
    if (words.size() == MAX_SUGGESTIONS) break;
    words.push_back(candidate);
  }
  return words;
}

}  // namespace dovapkg
