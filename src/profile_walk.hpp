#pragma once

// The one pass over a report's selected samples that every statistic starts from.

#include <array>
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

// The selection rule, prepared once per walk.
class SampleFilter {
 public:
  explicit SampleFilter(const SampleSelection& selection);
  bool whole_tiles() const { return whole_; }
  bool keeps_tile(std::uint32_t physical_tile) const;
  // Whether a sample starting at `start` on its tile's time line is kept; `past` is set when no
  // later sample of the tile can be.
  bool keeps(const CycleSample& sample, std::uint64_t start, bool& past) const;

 private:
  const SampleSelection& selection_;
  std::vector<std::uint32_t> tiles_;           // sorted
  std::array<bool, STEP_KIND_COUNT> kinds_{};  // by step_kind_index, as the statistics count kinds
  bool whole_;
};

// Calls on_sample(tile, sample, start, cycles) for every kept sample in report order, and after
// each kept tile's samples on_tile(tile).
template <class OnSample, class OnTile>
void visit_selection(const ProfileReport& report, const SampleSelection& selection,
                     OnSample&& on_sample, OnTile&& on_tile) {
  const SampleFilter filter(selection);
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const TileProfile& tile = report.tiles[t];
    if (!filter.keeps_tile(tile.physical_tile)) continue;
    bool kept = filter.whole_tiles();
    std::uint64_t now = 0;
    bool past = false;
    for (std::size_t s = 0; s < tile.samples.size() && !past; ++s) {
      const CycleSample& sample = tile.samples[s];
      const std::uint32_t cycles = step_cycles(sample);
      const std::uint64_t start = now;
      now += cycles;
      if (!filter.keeps(sample, start, past)) continue;
      kept = true;
      on_sample(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(s), start, cycles);
    }
    if (kept) on_tile(static_cast<std::uint32_t>(t));
  }
}

}  // namespace dova::package
