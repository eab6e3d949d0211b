// Statistics of one report: step lengths by group, tile totals and imbalance across tiles.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dova/package/profile_analysis.hpp"
#include "dova/package/profile_analysis_fields.hpp"
#include "enum_names.hpp"
#include "profile_walk.hpp"
#include "seeded_hash.hpp"

namespace dova::package {
namespace {

// The nearest-rank rule: of `count` values, the p-th percentile is the one at 1-based rank
// ceil(p / 100 × count), at least 1 and at most count (0 of no values). p and the product are
// binary fractions: a rank meant to be whole (7% of 100 is 7, 2.2% of 1,500 is 33) can come out
// a few units in the last place above it, and its ceiling one too many, so a value that close to
// a whole number is taken as that number.
std::size_t nearest_rank_position(std::size_t count, double percent) {
  if (count == 0) return 0;
  if (!(percent > 0)) return 1;  // also a NaN, which no rank can be made of
  const double x = percent * static_cast<double>(count) / 100.0;
  if (x >= static_cast<double>(count)) return count;
  const double nearest = std::nearbyint(x);
  const bool whole = std::fabs(x - nearest) <= x * 8 * std::numeric_limits<double>::epsilon();
  return std::max<std::size_t>(static_cast<std::size_t>(whole ? nearest : std::ceil(x)), 1);
}

// Statistics of values in any order, which it reorders.
CycleStatistics statistics_in_place(std::vector<std::uint64_t>& values) {
  CycleStatistics out;
  out.count = values.size();
  if (values.empty()) return out;
  out.min = values[0];
  out.max = values[0];
  // Report data cannot come near 2^64 cycles, but any values can be given: the sum keeps count of
  // its carries, so the mean stays right where the total has to stop at the largest value it holds.
  std::uint64_t low = 0;
  std::uint64_t carries = 0;
  for (std::uint64_t v : values) {
    low += v;
    if (low < v) ++carries;
    out.min = std::min(out.min, v);
    out.max = std::max(out.max, v);
  }
  out.total = carries == 0 ? low : std::numeric_limits<std::uint64_t>::max();
  out.mean = (static_cast<double>(carries) * 0x1p64 + static_cast<double>(low)) /
             static_cast<double>(out.count);
  // Selection is linear, a full sort is not needed. The 95th percentile first: nth_element leaves
  // everything before it no larger, so the median's search can stay in that part.
  const auto p95 =
      values.begin() + static_cast<std::ptrdiff_t>(nearest_rank_position(values.size(), 95) - 1);
  std::nth_element(values.begin(), p95, values.end());
  out.p95 = *p95;
  const auto median =
      values.begin() + static_cast<std::ptrdiff_t>(nearest_rank_position(values.size(), 50) - 1);
  std::nth_element(values.begin(), median, p95 + 1);
  out.median = *median;
  return out;
}

// Step lengths gathered by group, groups in order of first appearance.
struct Groups {
  std::vector<std::string> keys;
  std::vector<std::vector<std::uint64_t>> values;

  std::size_t add(std::string key) {
    keys.push_back(std::move(key));
    values.emplace_back();
    return keys.size() - 1;
  }

  // Longest total first; equal totals keep the order of first appearance.
  std::vector<GroupStatistics> finish(std::uint64_t all) {
    std::vector<GroupStatistics> out;
    out.reserve(keys.size());
    for (std::size_t g = 0; g < keys.size(); ++g) {
      out.push_back(GroupStatistics{std::move(keys[g]), statistics_in_place(values[g])});
      out.back().cycles.share =
          all == 0 ? 0.0 : static_cast<double>(out.back().cycles.total) / static_cast<double>(all);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const GroupStatistics& a, const GroupStatistics& b) {
                       return a.cycles.total > b.cycles.total;
                     });
    return out;
  }
};

// Groups keyed by a text the report owns.
class TextGroups {
 public:
  explicit TextGroups(const SeededHash& hash) : index_(0, hash) {}

  std::vector<std::uint64_t>& of(std::string_view key) {
    auto [slot, inserted] = index_.try_emplace(key, 0);
    if (inserted) slot->second = groups.add(std::string(key));
    return groups.values[slot->second];
  }
  Groups groups;

 private:
  std::unordered_map<std::string_view, std::size_t, SeededHash> index_;
};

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

// Cycles per physical tile, tiles in order of first appearance: a tile's samples add up, however
// often its step runs and however many report entries the tile has.
class PerTile {
 public:
  explicit PerTile(const SeededHash& hash) : index_(0, hash) {}

  // `repeated_entry`: the tile's samples came before in another report entry, so its slot may be
  // anywhere; otherwise a tile's samples arrive together and its slot, if any, is the last.
  void add(std::uint32_t tile, std::uint64_t cycles, bool repeated_entry) {
    if (!cycles_.empty() && cycles_.back().first == tile) {
      cycles_.back().second += cycles;
      return;
    }
    if (repeated_entry) {
      // Indexed only once needed: plans repeated for a tile are rare.
      if (index_.empty()) {
        for (std::size_t i = 0; i < cycles_.size(); ++i) index_.emplace(cycles_[i].first, i);
      }
      const auto [slot, inserted] = index_.try_emplace(tile, cycles_.size());
      if (!inserted) {
        cycles_[slot->second].second += cycles;
        return;
      }
    } else if (!index_.empty()) {
      index_.emplace(tile, cycles_.size());
    }
    cycles_.emplace_back(tile, cycles);
  }
  TileSpread spread() const {
    SpreadBuilder builder;
    for (const auto& [tile, cycles] : cycles_) builder.add(cycles, tile);
    return builder.done();
  }

 private:
  std::vector<std::pair<std::uint32_t, std::uint64_t>> cycles_;
  std::unordered_map<std::uint32_t, std::size_t, SeededHash> index_;  // tile → slot, once needed
};

struct Position {
  std::uint32_t local_index;
  std::uint32_t phase;
  std::uint32_t epoch;
  bool operator==(const Position&) const = default;
};

struct PositionHash {
  SeededHash hash;
  std::size_t operator()(const Position& p) const { return hash(p.local_index, p.phase, p.epoch); }
};

// What one pass should gather.
struct Wanted {
  bool all = false;
  std::array<bool, 4> groupings{};  // indexed by StatisticsGrouping
  bool tiles = false;
  bool imbalance = false;
};

// Everything gathered in one pass over the selected samples: the step data is read once.
struct Gathered {
  std::vector<std::uint64_t> all;
  std::uint64_t total = 0;
  std::array<Groups, 4> groups;  // indexed by StatisticsGrouping
  std::vector<TileTotals> tiles;
  TileImbalance imbalance;
};

Gathered gather(const ProfileReport& report, const SampleSelection& selection,
                const Wanted& wanted) {
  constexpr auto npos = static_cast<std::size_t>(-1);
  Gathered out;
  const auto grouping = [&](StatisticsGrouping g) { return static_cast<std::size_t>(g); };
  const bool by_kind = wanted.groupings[grouping(StatisticsGrouping::Kind)];
  const bool by_operation = wanted.groupings[grouping(StatisticsGrouping::Operation)];
  const bool by_kernel = wanted.groupings[grouping(StatisticsGrouping::Kernel)];
  const bool by_tile = wanted.groupings[grouping(StatisticsGrouping::Tile)];
  const bool totals = wanted.tiles || wanted.imbalance;

  // The tables of the pass share one seed: drawing one costs a system call.
  const SeededHash hash;
  std::array<std::size_t, STEP_KIND_COUNT> kind_group;
  kind_group.fill(npos);
  TextGroups operations(hash);
  TextGroups kernels(hash);
  // Two plans for one tile share its group.
  std::unordered_map<std::uint32_t, std::size_t, SeededHash> tile_group(0, hash);
  std::size_t current_tile_group = npos;
  std::unordered_map<Position, std::size_t, PositionHash> position_index(0, PositionHash{hash});
  std::vector<std::pair<const ProfileStep*, PerTile>> positions;
  std::unordered_set<std::uint32_t, SeededHash> tiles_seen(0, hash);
  std::optional<bool> entry_repeats_tile;  // known from an entry's first selected sample
  TileTotals current;

  visit_selection(
      report, selection,
      [&](std::uint32_t t, std::uint32_t s, std::uint64_t, std::uint32_t cycles) {
        const TileProfile& tile = report.tiles[t];
        const ProfileStep& step = tile.samples[s].step;
        out.total += cycles;
        if (wanted.all) out.all.push_back(cycles);
        const std::size_t kind = step_kind_index(step.kind);
        if (by_kind) {
          if (kind_group[kind] == npos) {
            kind_group[kind] = out.groups[grouping(StatisticsGrouping::Kind)].add(
                std::string(to_string(PROFILE_STEP_KINDS[kind])));
          }
          out.groups[grouping(StatisticsGrouping::Kind)].values[kind_group[kind]].push_back(cycles);
        }
        if (by_operation) operations.of(step.operation).push_back(cycles);
        if (by_kernel) kernels.of(step.kernel).push_back(cycles);
        if (by_tile) {
          if (current_tile_group == npos) {
            auto [slot, inserted] = tile_group.try_emplace(tile.physical_tile, 0);
            if (inserted) {
              slot->second = out.groups[grouping(StatisticsGrouping::Tile)].add(
                  std::to_string(tile.physical_tile));
            }
            current_tile_group = slot->second;
          }
          out.groups[grouping(StatisticsGrouping::Tile)].values[current_tile_group].push_back(
              cycles);
        }
        if (totals) {
          ++current.steps;
          current.cycles += cycles;
          current.by_kind[kind] += cycles;
          for (const ProfileExchangeActivity& activity : step.exchange_activities) {
            const auto slot = static_cast<std::size_t>(activity.kind);
            if (slot < EXCHANGE_ACTIVITY_KIND_COUNT) {
              current.exchange_activity[slot] += activity_span(activity, cycles).length;
            }
          }
        }
        if (wanted.imbalance) {
          if (!entry_repeats_tile) {
            entry_repeats_tile = !tiles_seen.insert(tile.physical_tile).second;
          }
          auto [slot, inserted] = position_index.try_emplace(
              Position{step.local_index, step.phase, step.epoch}, positions.size());
          if (inserted) positions.emplace_back(&step, PerTile(hash));
          positions[slot->second].second.add(tile.physical_tile, cycles, *entry_repeats_tile);
        }
      },
      [&](std::uint32_t t) {
        current_tile_group = npos;
        entry_repeats_tile.reset();
        if (totals) {
          current.physical_tile = report.tiles[t].physical_tile;
          out.tiles.push_back(current);
        }
        current = TileTotals{};
      });
  out.groups[grouping(StatisticsGrouping::Operation)] = std::move(operations.groups);
  out.groups[grouping(StatisticsGrouping::Kernel)] = std::move(kernels.groups);

  if (wanted.imbalance) {
    PerTile tiles(hash);
    std::unordered_set<std::uint32_t, SeededHash> totalled(0, hash);
    for (const TileTotals& tile : out.tiles) {
      tiles.add(tile.physical_tile, tile.cycles, !totalled.insert(tile.physical_tile).second);
    }
    out.imbalance.totals = tiles.spread();
    for (const auto& [step, per_tile] : positions) {
      const TileSpread spread = per_tile.spread();
      if (spread.tiles < 2) continue;
      out.imbalance.steps.push_back(
          StepSpread{step->local_index, step->phase, step->epoch, step->operation, spread});
    }
    std::sort(out.imbalance.steps.begin(), out.imbalance.steps.end(),
              [](const StepSpread& a, const StepSpread& b) {
                const double wait_a = static_cast<double>(a.cycles.max) - a.cycles.mean;
                const double wait_b = static_cast<double>(b.cycles.max) - b.cycles.mean;
                if (wait_a != wait_b) return wait_a > wait_b;
                if (a.local_index != b.local_index) return a.local_index < b.local_index;
                if (a.phase != b.phase) return a.phase < b.phase;
                return a.epoch < b.epoch;
              });
  }
  return out;
}

}  // namespace

std::uint64_t nearest_rank(std::span<const std::uint64_t> sorted, double percent) {
  if (sorted.empty()) return 0;
  return sorted[nearest_rank_position(sorted.size(), percent) - 1];
}

CycleStatistics cycle_statistics(std::span<const std::uint64_t> values) {
  std::vector<std::uint64_t> copy(values.begin(), values.end());
  return statistics_in_place(copy);
}

namespace {
constexpr std::array<std::string_view, STATISTICS_GROUPINGS.size()> GROUPING_NAMES{
    "kind", "operation", "kernel", "tile"};
static_assert(numbered_in_order(STATISTICS_GROUPINGS));
}  // namespace

std::string_view to_string(StatisticsGrouping grouping) {
  return name_of(grouping, GROUPING_NAMES, "unknown");
}

std::vector<GroupStatistics> group_statistics(const ProfileReport& report,
                                              StatisticsGrouping grouping,
                                              const SampleSelection& selection) {
  Wanted wanted;
  wanted.groupings[static_cast<std::size_t>(grouping)] = true;
  Gathered gathered = gather(report, selection, wanted);
  return gathered.groups[static_cast<std::size_t>(grouping)].finish(gathered.total);
}

std::vector<TileTotals> tile_totals(const ProfileReport& report, const SampleSelection& selection) {
  return gather(report, selection, Wanted{.tiles = true}).tiles;
}

TileImbalance tile_imbalance(const ProfileReport& report, const SampleSelection& selection) {
  return gather(report, selection, Wanted{.imbalance = true}).imbalance;
}

ProfileStatistics profile_statistics(const ProfileReport& report,
                                     const SampleSelection& selection) {
  Gathered gathered = gather(
      report, selection,
      Wanted{.all = true, .groupings = {true, true, true, true}, .tiles = true, .imbalance = true});
  ProfileStatistics out;
  out.clock_hz = report.clock_hz;
  out.all = statistics_in_place(gathered.all);
  if (out.all.count != 0) out.all.share = 1.0;
  const auto finish = [&](StatisticsGrouping g) {
    return gathered.groups[static_cast<std::size_t>(g)].finish(gathered.total);
  };
  out.by_kind = finish(StatisticsGrouping::Kind);
  out.by_operation = finish(StatisticsGrouping::Operation);
  out.by_kernel = finish(StatisticsGrouping::Kernel);
  out.by_tile = finish(StatisticsGrouping::Tile);
  out.tiles = std::move(gathered.tiles);
  out.imbalance = std::move(gathered.imbalance);
  return out;
}

}  // namespace dova::package
