#pragma once

// The one pass over a report's selected samples that every statistic starts from.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dova/package/profile_analysis.hpp"

namespace dova::package {

// One selected sample: where it is, where it starts on its tile's time line, and its length.
struct SampleAt {
  std::uint32_t tile = 0;    // position in ProfileReport::tiles
  std::uint32_t sample = 0;  // position in that tile's samples
  std::uint64_t start = 0;
  std::uint32_t cycles = 0;
};

// The selected samples in report order, and the positions of the selected tiles (a tile chosen
// whole appears there even without samples).
struct SelectedSamples {
  std::vector<SampleAt> samples;
  std::vector<std::uint32_t> tiles;
};

SelectedSamples walk_selection(const ProfileReport& report, const SampleSelection& selection);

}  // namespace dova::package
