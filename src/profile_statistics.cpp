// Statistics of one report: step lengths by group, tile totals and imbalance across tiles.

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "dova/package/profile_analysis.hpp"
#include "profile_walk.hpp"

namespace dova::package {
namespace {

// Statistics of values in any order, which it reorders.
CycleStatistics statistics_in_place(std::vector<std::uint64_t>& values) {
  CycleStatistics out;
  out.count = values.size();
  if (values.empty()) return out;
  out.min = values[0];
  out.max = values[0];
  for (std::uint64_t v : values) {
    out.total += v;
    out.min = std::min(out.min, v);
    out.max = std::max(out.max, v);
  }
  out.mean = static_cast<double>(out.total) / static_cast<double>(out.count);
  // Rank ceil(p × n / 100), 1-based; selection is linear, a full sort is not needed.
  const auto at_rank = [&](std::uint64_t numerator) {
    const std::size_t rank = static_cast<std::size_t>((numerator * values.size() + 99) / 100);
    const auto nth =
        values.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(rank, 1) - 1);
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
  };
  // The 95th percentile first: nth_element leaves everything before it no larger, so the
  // median's search can stay in that part.
  out.p95 = at_rank(95);
  const std::size_t median_rank = (values.size() + 1) / 2;
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(median_rank - 1);
  const std::size_t p95_rank = (95 * values.size() + 99) / 100;
  std::nth_element(
      values.begin(), nth,
      values.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(p95_rank, 1)));
  out.median = *nth;
  return out;
}

void set_shares(std::vector<GroupStatistics>& groups, std::uint64_t all) {
  for (GroupStatistics& group : groups) {
    group.cycles.share =
        all == 0 ? 0.0 : static_cast<double>(group.cycles.total) / static_cast<double>(all);
  }
}

std::uint64_t total_of(const SelectedSamples& selected) {
  std::uint64_t total = 0;
  for (const SampleAt& at : selected.samples) total += at.cycles;
  return total;
}

// Groups selected samples by a key and computes each group's statistics. `key_of` gives a text
// view that stays valid while the report lives.
template <class KeyOf>
std::vector<GroupStatistics> grouped(const SelectedSamples& selected, std::uint64_t all,
                                     KeyOf&& key_of) {
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::string_view> keys;
  std::vector<std::vector<std::uint64_t>> values;
  for (const SampleAt& at : selected.samples) {
    const std::string_view key = key_of(at);
    auto [slot, inserted] = index.try_emplace(key, keys.size());
    if (inserted) {
      keys.push_back(key);
      values.emplace_back();
    }
    values[slot->second].push_back(at.cycles);
  }
  std::vector<GroupStatistics> out;
  out.reserve(keys.size());
  for (std::size_t g = 0; g < keys.size(); ++g) {
    out.push_back(GroupStatistics{std::string(keys[g]), statistics_in_place(values[g])});
  }
  // Stable: equal totals keep the order of first appearance.
  std::stable_sort(out.begin(), out.end(), [](const GroupStatistics& a, const GroupStatistics& b) {
    return a.cycles.total > b.cycles.total;
  });
  set_shares(out, all);
  return out;
}

std::vector<GroupStatistics> grouped_by(const ProfileReport& report,
                                        const SelectedSamples& selected,
                                        StatisticsGrouping grouping, std::uint64_t all) {
  const auto step = [&](const SampleAt& at) -> const ProfileStep& {
    return report.tiles[at.tile].samples[at.sample].step;
  };
  switch (grouping) {
    case StatisticsGrouping::Kind: {
      return grouped(selected, all, [&](const SampleAt& at) {
        return to_string(STEP_KINDS[step_kind_index(step(at).kind)]);
      });
    }
    case StatisticsGrouping::Operation:
      return grouped(selected, all,
                     [&](const SampleAt& at) -> std::string_view { return step(at).operation; });
    case StatisticsGrouping::Kernel:
      return grouped(selected, all,
                     [&](const SampleAt& at) -> std::string_view { return step(at).kernel; });
    case StatisticsGrouping::Tile:
      break;
  }
  // Tile ids as texts, made once per report tile; two plans for one tile share a group.
  std::vector<std::string> names(report.tiles.size());
  for (std::uint32_t t : selected.tiles) names[t] = std::to_string(report.tiles[t].physical_tile);
  return grouped(selected, all,
                 [&](const SampleAt& at) -> std::string_view { return names[at.tile]; });
}

std::vector<TileTotals> totals_of(const ProfileReport& report, const SelectedSamples& selected) {
  std::vector<TileTotals> out;
  out.reserve(selected.tiles.size());
  std::size_t next = 0;
  for (std::uint32_t t : selected.tiles) {
    TileTotals totals;
    totals.physical_tile = report.tiles[t].physical_tile;
    for (; next < selected.samples.size() && selected.samples[next].tile == t; ++next) {
      const SampleAt& at = selected.samples[next];
      const ProfileStep& step = report.tiles[t].samples[at.sample].step;
      ++totals.steps;
      totals.cycles += at.cycles;
      totals.by_kind[step_kind_index(step.kind)] += at.cycles;
      for (const ProfileExchangeActivity& activity : step.exchange_activities) {
        const auto slot = static_cast<std::size_t>(activity.kind);
        if (slot < EXCHANGE_ACTIVITY_KIND_COUNT) {
          totals.exchange_activity[slot] += activity_span(activity, at.cycles).length;
        }
      }
    }
    out.push_back(totals);
  }
  return out;
}

// Gathers a quantity's spread across tiles one value at a time.
class SpreadBuilder {
 public:
  void add(std::uint64_t value, std::uint32_t tile) {
    if (spread_.tiles == 0 || value < spread_.min) spread_.min = value;
    if (spread_.tiles == 0 || value > spread_.max) {
      spread_.max = value;
      spread_.slowest_tile = tile;
    }
    ++spread_.tiles;
    sum_ += value;
  }
  TileSpread done() const {
    TileSpread out = spread_;
    if (out.tiles != 0) out.mean = static_cast<double>(sum_) / static_cast<double>(out.tiles);
    out.max_over_mean = out.mean == 0 ? 0.0 : static_cast<double>(out.max) / out.mean;
    return out;
  }

 private:
  TileSpread spread_;
  std::uint64_t sum_ = 0;
};

struct Position {
  std::uint32_t local_index;
  std::uint32_t phase;
  std::uint32_t epoch;
  bool operator==(const Position&) const = default;
};

struct PositionHash {
  std::size_t operator()(const Position& p) const {
    std::uint64_t h = p.local_index;
    h = h * 0x9E3779B97F4A7C15ull ^ p.phase;
    h = h * 0x9E3779B97F4A7C15ull ^ p.epoch;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

TileImbalance imbalance_of(const ProfileReport& report, const SelectedSamples& selected,
                           const std::vector<TileTotals>& totals) {
  TileImbalance out;
  SpreadBuilder tiles;
  for (const TileTotals& tile : totals) tiles.add(tile.cycles, tile.physical_tile);
  out.totals = tiles.done();

  std::unordered_map<Position, std::size_t, PositionHash> index;
  std::vector<std::pair<const ProfileStep*, SpreadBuilder>> positions;
  for (const SampleAt& at : selected.samples) {
    const ProfileStep& step = report.tiles[at.tile].samples[at.sample].step;
    auto [slot, inserted] =
        index.try_emplace(Position{step.local_index, step.phase, step.epoch}, positions.size());
    if (inserted) positions.emplace_back(&step, SpreadBuilder{});
    positions[slot->second].second.add(at.cycles, report.tiles[at.tile].physical_tile);
  }
  for (const auto& [step, builder] : positions) {
    const TileSpread spread = builder.done();
    if (spread.tiles < 2) continue;
    out.steps.push_back(
        StepSpread{step->local_index, step->phase, step->epoch, step->operation, spread});
  }
  std::sort(out.steps.begin(), out.steps.end(), [](const StepSpread& a, const StepSpread& b) {
    const double wait_a = static_cast<double>(a.cycles.max) - a.cycles.mean;
    const double wait_b = static_cast<double>(b.cycles.max) - b.cycles.mean;
    if (wait_a != wait_b) return wait_a > wait_b;
    if (a.local_index != b.local_index) return a.local_index < b.local_index;
    if (a.phase != b.phase) return a.phase < b.phase;
    return a.epoch < b.epoch;
  });
  return out;
}

}  // namespace

std::uint64_t nearest_rank(std::span<const std::uint64_t> sorted, double percent) {
  if (sorted.empty()) return 0;
  const double rank = std::ceil(percent / 100.0 * static_cast<double>(sorted.size()));
  const auto index =
      static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(sorted.size())));
  return sorted[index - 1];
}

CycleStatistics cycle_statistics(std::span<const std::uint64_t> values) {
  std::vector<std::uint64_t> copy(values.begin(), values.end());
  return statistics_in_place(copy);
}

std::string_view to_string(StatisticsGrouping grouping) {
  switch (grouping) {
    case StatisticsGrouping::Kind:
      return "kind";
    case StatisticsGrouping::Operation:
      return "operation";
    case StatisticsGrouping::Kernel:
      return "kernel";
    case StatisticsGrouping::Tile:
      return "tile";
  }
  return "unknown";
}

std::vector<GroupStatistics> group_statistics(const ProfileReport& report,
                                              StatisticsGrouping grouping,
                                              const SampleSelection& selection) {
  const SelectedSamples selected = walk_selection(report, selection);
  return grouped_by(report, selected, grouping, total_of(selected));
}

std::vector<TileTotals> tile_totals(const ProfileReport& report, const SampleSelection& selection) {
  return totals_of(report, walk_selection(report, selection));
}

TileImbalance tile_imbalance(const ProfileReport& report, const SampleSelection& selection) {
  const SelectedSamples selected = walk_selection(report, selection);
  return imbalance_of(report, selected, totals_of(report, selected));
}

ProfileStatistics profile_statistics(const ProfileReport& report,
                                     const SampleSelection& selection) {
  const SelectedSamples selected = walk_selection(report, selection);
  ProfileStatistics out;
  out.clock_hz = report.clock_hz;
  std::vector<std::uint64_t> all;
  all.reserve(selected.samples.size());
  for (const SampleAt& at : selected.samples) all.push_back(at.cycles);
  out.all = statistics_in_place(all);
  if (out.all.count != 0) out.all.share = 1.0;
  const std::uint64_t total = out.all.total;
  out.by_kind = grouped_by(report, selected, StatisticsGrouping::Kind, total);
  out.by_operation = grouped_by(report, selected, StatisticsGrouping::Operation, total);
  out.by_kernel = grouped_by(report, selected, StatisticsGrouping::Kernel, total);
  out.by_tile = grouped_by(report, selected, StatisticsGrouping::Tile, total);
  out.tiles = totals_of(report, selected);
  out.imbalance = imbalance_of(report, selected, out.tiles);
  return out;
}

}  // namespace dova::package
