// Choosing samples: glob patterns, the selection rule and the walk over the kept samples.

#include <algorithm>
#include <array>
#include <numeric>

#include "dova/package/profile_analysis.hpp"
#include "profile_walk.hpp"

namespace dova::package {
namespace {

// Where the set starting at `open` (a '[') ends: the position of its ']', or npos when it is not
// closed. A ']' right after "[" or "[!" belongs to the set.
std::size_t set_end(std::string_view pattern, std::size_t open) {
  // Scanning starts after the '['. A leading '!' and then a leading ']' are stepped over, so a ']'
  // in first place is a member: "[]a]" closes at 3, not at 1.
  std::size_t i = open + 1;
  if (i < pattern.size() && pattern[i] == '!') ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == ']') return i;
  }
  return std::string_view::npos;
}

bool in_set(std::string_view set, char c) {
  const bool negated = !set.empty() && set[0] == '!';
  if (negated) set.remove_prefix(1);
  bool found = false;
  for (std::size_t i = 0; i < set.size(); ++i) {
    // A range needs a byte after the '-', so "a-" is two literal members, 'a' and '-', while "a-z"
    // is a range.
    if (i + 2 < set.size() && set[i + 1] == '-') {
      // Bounds compare as unsigned bytes, so a range over bytes above 127 runs in 128..255 order
      // rather than over negative chars.
      const auto u = static_cast<unsigned char>(c);
      found = found || (static_cast<unsigned char>(set[i]) <= u &&
                        u <= static_cast<unsigned char>(set[i + 2]));
      // Step over the range's '-' and end byte so they are not matched again as literals.
      i += 2;
    } else {
      found = found || set[i] == c;
    }
  }
  // A negated set inverts the membership test.
  return found != negated;
}

// Whether the pattern element at `p` (not a '*') matches `c`; `next` is set to the position
// after the element.
bool element_matches(std::string_view pattern, std::size_t p, char c, std::size_t& next) {
  if (pattern[p] == '?') {
    next = p + 1;
    return true;
  }
  // A backslash makes the next byte literal. A lone trailing backslash falls through and matches
  // itself.
  if (pattern[p] == '\\' && p + 1 < pattern.size()) {
    next = p + 2;
    return pattern[p + 1] == c;
  }
  // An unclosed '[' falls through to the last case and matches only a literal '['.
  if (pattern[p] == '[') {
    const std::size_t end = set_end(pattern, p);
    if (end != std::string_view::npos) {
      next = end + 1;
      return in_set(pattern.substr(p + 1, end - p - 1), c);
    }
  }
  next = p + 1;
  return pattern[p] == c;
}

// `sorted` must be ascending; the SampleFilter constructor sorts tiles_ for this.
bool contains(const std::vector<std::uint32_t>& sorted, std::uint32_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

}  // namespace

// Prefix sums of the step lengths, one more than there are samples: starts[k] is where sample k
// begins, and the last entry is the tile's total. Lengths 3 and 5 give 0, 3, 8.
std::vector<std::uint64_t> tile_timeline(const TileProfile& tile) {
  std::vector<std::uint64_t> starts;
  starts.reserve(tile.samples.size() + 1);
  std::uint64_t now = 0;
  starts.push_back(now);
  for (const CycleSample& sample : tile.samples) {
    now += step_cycles(sample);
    starts.push_back(now);
  }
  return starts;
}

ActivitySpan activity_span(const ProfileExchangeActivity& activity, std::uint32_t step_cycles) {
  const std::uint64_t begin = std::min<std::uint64_t>(activity.start_cycle, step_cycles);
  // The length is the 32-bit difference, so a counter that wrapped still gives the elapsed count:
  // start 0xFFFFFFF0, end 0x10 gives 32. The length is also clipped to what remains of the step
  // after `begin`.
  const std::uint64_t length = std::min<std::uint64_t>(
      static_cast<std::uint32_t>(activity.end_cycle - activity.start_cycle), step_cycles - begin);
  return {begin, length};
}

// One backtracking point suffices: on a mismatch, the latest '*' swallows one more byte.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    std::size_t next = 0;
    // Remember where the pattern resumes after this '*' and the text position it starts from; at
    // first the star swallows nothing.
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_text = t;
    } else if (p < pattern.size() && element_matches(pattern, p, text[t], next)) {
      p = next;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool SampleSelection::whole_tiles() const {
  // True when no kind, name or cycle-window rule applies, leaving only the tile list.
  return kinds.empty() && operation.empty() && kernel.empty() && from_cycle == 0 && !to_cycle;
}

SampleFilter::SampleFilter(const SampleSelection& selection)
    : selection_(selection), tiles_(selection.tiles), whole_(selection.whole_tiles()) {
  std::sort(tiles_.begin(), tiles_.end());
  for (ProfileStepKind kind : selection.kinds) kinds_[step_kind_index(kind)] = true;
}

bool SampleFilter::keeps_tile(std::uint32_t physical_tile) const {
  return tiles_.empty() || contains(tiles_, physical_tile);
}

// `start` is the sample's start on its tile's time line. The window is half-open: from_cycle is
// kept, to_cycle is not. The to_cycle test comes first, so `past` is set even for a sample the
// other rules would drop; it is never cleared here.
bool SampleFilter::keeps(const CycleSample& sample, std::uint64_t start, bool& past) const {
  if (whole_) return true;
  if (selection_.to_cycle && start >= *selection_.to_cycle) {
    past = true;
    return false;
  }
  if (start < selection_.from_cycle) return false;
  if (!selection_.kinds.empty() && !kinds_[step_kind_index(sample.step.kind)]) {
    return false;
  }
  if (!selection_.operation.empty() && !glob_match(selection_.operation, sample.step.operation)) {
    return false;
  }
  return selection_.kernel.empty() || glob_match(selection_.kernel, sample.step.kernel);
}

SelectedSamples walk_selection(const ProfileReport& report, const SampleSelection& selection) {
  SelectedSamples out;
  // Reserve only when every sample of every tile is kept, so the count is exact.
  if (selection.whole_tiles() && selection.tiles.empty()) {
    std::size_t total = 0;
    for (const TileProfile& tile : report.tiles) total += tile.samples.size();
    out.samples.reserve(total);
  }
  visit_selection(
      report, selection,
      [&](std::uint32_t t, std::uint32_t s, std::uint64_t start, std::uint32_t cycles) {
        out.samples.push_back(SampleAt{t, s, start, cycles});
      },
      [&](std::uint32_t t) { out.tiles.push_back(t); });
  return out;
}

std::vector<SelectedTile> select_samples(const ProfileReport& report,
                                         const SampleSelection& selection) {
  // Whole tiles keep all their samples, which then need not be read: a million of them cost a
  // cache miss each.
  if (selection.whole_tiles()) {
    const SampleFilter filter(selection);
    std::vector<SelectedTile> out;
    for (std::size_t t = 0; t < report.tiles.size(); ++t) {
      if (!filter.keeps_tile(report.tiles[t].physical_tile)) continue;
      SelectedTile& tile = out.emplace_back(
          SelectedTile{t, std::vector<std::size_t>(report.tiles[t].samples.size())});
      // Each kept tile lists all its sample indices 0..n-1, with no walk over the steps.
      std::iota(tile.samples.begin(), tile.samples.end(), std::size_t{0});
    }
    return out;
  }
  const SelectedSamples walked = walk_selection(report, selection);
  std::vector<SelectedTile> out;
  out.reserve(walked.tiles.size());
  // One shared cursor takes a tile's samples as the run of consecutive walked samples carrying its
  // index. A tile with no such run gets an empty list.
  std::size_t next = 0;
  for (std::uint32_t t : walked.tiles) {
    SelectedTile tile{t, {}};
    for (; next < walked.samples.size() && walked.samples[next].tile == t; ++next) {
      tile.samples.push_back(walked.samples[next].sample);
    }
    out.push_back(std::move(tile));
  }
  return out;
}

std::vector<SamplePosition> longest_samples(const ProfileReport& report, std::size_t count,
                                            const SampleSelection& selection) {
  std::vector<SampleAt> samples = walk_selection(report, selection).samples;
  // Longer first; among equals the earlier in the report. The order is total, so a partial sort
  // (n log count, also when count is close to n) gives the one answer.
  const auto before = [](const SampleAt& a, const SampleAt& b) {
    if (a.cycles != b.cycles) return a.cycles > b.cycles;
    return std::pair(a.tile, a.sample) < std::pair(b.tile, b.sample);
  };
  // A count above the number of samples keeps them all; a count of 0 gives an empty result.
  const auto kept = samples.begin() + static_cast<std::ptrdiff_t>(std::min(count, samples.size()));
  std::partial_sort(samples.begin(), kept, samples.end(), before);
  std::vector<SamplePosition> out;
  out.reserve(static_cast<std::size_t>(kept - samples.begin()));
  for (auto at = samples.begin(); at != kept; ++at) out.push_back({at->tile, at->sample});
  return out;
}

}  // namespace dova::package
