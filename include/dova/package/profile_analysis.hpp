#pragma once

// Statistics of cycle profile reports: where the cycles go, which tile holds the others back, and
// what changed between two sets of runs.
//
// Cycles. A report keeps raw 32-bit counter readings, so a step lasts end_cycle - start_cycle
// modulo 2^32: a reading that wrapped during the step still gives its true length, as long as the
// step took less than 2^32 cycles. A tile's time line is the running sum of its step lengths from
// 0 at its first reading.
//
// Percentiles are exact, taken from the data by the nearest-rank rule: of n values sorted in
// ascending order, the p-th percentile is the value at 1-based rank ceil(p / 100 × n). The median
// is the 50th percentile, so for an even count it is the lower of the two middle values, and every
// percentile is one of the values measured. Of no values, every statistic is 0.
//
// Selection. Every statistic takes a SampleSelection and looks only at the samples it keeps.
//
// Comparison. compare_profiles sets the runs of a base build ("before") against those of a new
// one ("after"). Each side may hold several reports of repeated runs: their step lengths are
// combined step by step into the median (here the usual median: the mean of the two middle values
// for an even count), and the spread of each total over the side's runs is shown beside it. A
// cycle window is judged on each run's own time line: a step that a run's window leaves out
// counts 0 cycles in that run.
//
// All results are plain records: equality compares every field, and `<<` writes a debug text
// naming the record and every field in declaration order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dova/package/error.hpp"
#include "dova/package/fields.hpp"
#include "dova/package/profile.hpp"
#include "dova/package/step.hpp"

namespace dova::package {

// The enumerations' values in value order are PROFILE_STEP_KINDS and EXCHANGE_ACTIVITY_KINDS
// (fields.hpp).
inline constexpr std::size_t STEP_KIND_COUNT = PROFILE_STEP_KINDS.size();
inline constexpr std::size_t EXCHANGE_ACTIVITY_KIND_COUNT = EXCHANGE_ACTIVITY_KINDS.size();

// Position of a kind in PROFILE_STEP_KINDS and in the arrays below that are indexed by kind.
// Records built in memory could hold a value outside the enumeration: it counts as Idle.
constexpr std::size_t step_kind_index(ProfileStepKind kind) {
  const auto value = static_cast<std::size_t>(kind);
  return value < STEP_KIND_COUNT ? value : STEP_KIND_COUNT - 1;
}

// Cycles between the step's two readings, modulo 2^32.
inline std::uint32_t step_cycles(const CycleSample& sample) {
  return sample.end_cycle - sample.start_cycle;
}

// Start of every sample on the tile's time line, in cycles from its first reading, followed by
// the end of the last one: samples.size() + 1 entries.
std::vector<std::uint64_t> tile_timeline(const TileProfile& tile);

// Where an exchange activity lies within its step, in cycles from the step's start. Activities
// count cycles from the start of their step and nest inside it: an interval reaching past the
// step's end is cut there, and its length is end - start modulo 2^32 before the cut.
struct ActivitySpan {
  std::uint64_t begin = 0;
  std::uint64_t length = 0;

  bool operator==(const ActivitySpan&) const = default;
};
ActivitySpan activity_span(const ProfileExchangeActivity& activity, std::uint32_t step_cycles);

// Shell-style pattern matching over the whole text: `*` matches any run of bytes (also none),
// `?` one byte, `[abc]`, `[a-z]` and `[!abc]` one byte of (or not of) a set; `\` takes the next
// character literally. Any other character matches itself. An unclosed `[` matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Which samples a statistic looks at. The default keeps every sample of every tile.
struct SampleSelection {
  std::vector<std::uint32_t> tiles;       // physical tile ids to keep; empty keeps every tile
  std::vector<ProfileStepKind> kinds;     // step kinds to keep; empty keeps every kind
  std::string operation;                  // glob pattern the step's operation must match; "" any
  std::string kernel;                     // glob pattern the step's kernel must match; "" any
  std::uint64_t from_cycle = 0;           // a step is kept when it starts, on its tile's time
  std::optional<std::uint64_t> to_cycle;  // line, at or after from_cycle and before to_cycle

  bool operator==(const SampleSelection&) const = default;
  // True when only tiles are chosen, so that every sample of a chosen tile is kept.
  bool whole_tiles() const;
};

// The samples of one report tile that a selection keeps.
struct SelectedTile {
  std::size_t tile = 0;              // position in ProfileReport::tiles
  std::vector<std::size_t> samples;  // positions in that tile's samples, in order

  bool operator==(const SelectedTile&) const = default;
};

// The tiles a selection keeps, in report order, each with the samples it keeps. A tile is kept
// when it is among `tiles` (or `tiles` is empty) and at least one of its samples is kept; when
// the selection chooses whole tiles, a chosen tile without samples is kept too.
std::vector<SelectedTile> select_samples(const ProfileReport& report,
                                         const SampleSelection& selection = {});

// Where a sample sits in a report.
struct SamplePosition {
  std::size_t tile = 0;    // position in ProfileReport::tiles
  std::size_t sample = 0;  // position in that tile's samples

  bool operator==(const SamplePosition&) const = default;
};

// The `count` longest selected samples, longest first; equal lengths in report order.
std::vector<SamplePosition> longest_samples(const ProfileReport& report, std::size_t count,
                                            const SampleSelection& selection = {});

// Statistics of a set of step lengths.
struct CycleStatistics {
  std::uint64_t count = 0;
  std::uint64_t total = 0;  // 2^64 - 1 when the sum is larger
  std::uint64_t min = 0;
  std::uint64_t median = 0;  // nearest rank: the lower middle value for an even count
  std::uint64_t p95 = 0;     // nearest rank
  std::uint64_t max = 0;
  double mean = 0;   // the sum / count
  double share = 0;  // total / the total of every selected sample, from 0 to 1

  bool operator==(const CycleStatistics&) const = default;
};

// Statistics of values given in any order; share stays 0.
CycleStatistics cycle_statistics(std::span<const std::uint64_t> values);

// The nearest-rank p-th percentile (0 < p ≤ 100) of values sorted in ascending order; 0 when
// there are none.
std::uint64_t nearest_rank(std::span<const std::uint64_t> sorted, double percent);

enum class StatisticsGrouping { Kind, Operation, Kernel, Tile };
std::string_view to_string(StatisticsGrouping grouping);

// The statistics of one group of samples.
struct GroupStatistics {
  // The group: the kind's name ("Compute"), the operation, the kernel, or the physical tile id in
  // decimal.
  std::string key;
  CycleStatistics cycles;

  bool operator==(const GroupStatistics&) const = default;
};

// The selected samples grouped, longest total first; equal totals in the order in which the
// groups first appear in the report. Kinds without samples are left out.
std::vector<GroupStatistics> group_statistics(const ProfileReport& report,
                                              StatisticsGrouping grouping,
                                              const SampleSelection& selection = {});

// Cycle totals of one report tile.
struct TileTotals {
  std::uint32_t physical_tile = 0;
  std::uint64_t steps = 0;   // selected samples
  std::uint64_t cycles = 0;  // their lengths summed
  // Cycles per step kind and per exchange activity kind, indexed by the enumeration's value.
  std::array<std::uint64_t, STEP_KIND_COUNT> by_kind{};
  std::array<std::uint64_t, EXCHANGE_ACTIVITY_KIND_COUNT> exchange_activity{};

  bool operator==(const TileTotals&) const = default;
};

// One entry per selected tile, in report order. Exchange activity cycles are measured after the
// cut of activity_span.
std::vector<TileTotals> tile_totals(const ProfileReport& report,
                                    const SampleSelection& selection = {});

// How one quantity spreads across tiles.
struct TileSpread {
  std::uint64_t tiles = 0;  // how many tiles have the quantity
  std::uint64_t min = 0;
  double mean = 0;
  std::uint64_t max = 0;
  std::uint32_t slowest_tile = 0;  // physical id of the first tile with the maximum
  double max_over_mean = 0;        // 0 when the mean is 0

  bool operator==(const TileSpread&) const = default;
};

// The spread of one step position across the tiles that reach it.
struct StepSpread {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string operation;  // of the first tile that has the position
  TileSpread cycles;

  bool operator==(const StepSpread&) const = default;
};

// A tile is a physical tile: its report entries (a tile with two plans) count as one, and its
// value at a step position is the sum of its selected samples there.
struct TileImbalance {
  // Tile totals across the selected tiles. Its slowest_tile is the critical tile: the one whose
  // total is longest, which the others wait for at the next synchronisation.
  TileSpread totals;
  // Every step position (same local index, phase and epoch) that two or more selected tiles
  // share, the most imbalanced first: by max - mean descending, then by position.
  std::vector<StepSpread> steps;

  bool operator==(const TileImbalance&) const = default;
};

TileImbalance tile_imbalance(const ProfileReport& report, const SampleSelection& selection = {});

// Everything above for one report and selection.
struct ProfileStatistics {
  std::uint64_t clock_hz = 0;
  CycleStatistics all;  // every selected sample; its share is 1 when there are any
  std::vector<GroupStatistics> by_kind;
  std::vector<GroupStatistics> by_operation;
  std::vector<GroupStatistics> by_kernel;
  std::vector<GroupStatistics> by_tile;
  std::vector<TileTotals> tiles;
  TileImbalance imbalance;

  bool operator==(const ProfileStatistics&) const = default;
};

ProfileStatistics profile_statistics(const ProfileReport& report,
                                     const SampleSelection& selection = {});

// ---- Comparing runs ----

enum class ComparisonMethod {
  // Both sides come from the same plan: every tile in the same place with the same steps
  // (local index, phase, epoch, kind, operation and kernel). Steps are matched one to one.
  MatchedSteps,
  // The plans differ: totals are compared by operation, kernel and tile only.
  Aggregates,
};
std::string_view to_string(ComparisonMethod method);

// One total before and after. Cycle values are sums of per-step medians over a side's runs.
struct ComparisonRow {
  std::string key;                      // "total", a physical tile id in decimal, an operation
                                        // or a kernel
  double before = 0;                    // 0 when the key is absent before
  double after = 0;                     // 0 when the key is absent after
  double delta = 0;                     // after - before
  std::optional<double> delta_percent;  // 100 × delta / before; none when before is 0
  double before_spread = 0;             // max - min of this total over the base runs
  double after_spread = 0;              // the same over the new runs
  bool in_before = true;                // false for an added key
  bool in_after = true;                 // false for a removed key

  bool operator==(const ComparisonRow&) const = default;
};

// One step whose median changed (MatchedSteps only). A step that a cycle window keeps on one side
// only counts 0 cycles on the other.
struct StepChange {
  std::uint32_t physical_tile = 0;
  std::uint32_t local_index = 0;
  std::string operation;
  std::string kernel;
  double before = 0;
  double after = 0;
  double delta = 0;

  bool operator==(const StepChange&) const = default;
};

struct ProfileComparison {
  ComparisonMethod method = ComparisonMethod::MatchedSteps;
  std::uint64_t before_runs = 0;
  std::uint64_t after_runs = 0;
  ComparisonRow total;
  // Each list sorted by the absolute delta, largest first; equal ones by key.
  std::vector<ComparisonRow> tiles;
  std::vector<ComparisonRow> operations;
  std::vector<ComparisonRow> kernels;
  std::vector<StepChange> steps;                // MatchedSteps: every step whose median changed
  std::vector<std::string> added_operations;    // in the new runs only, sorted
  std::vector<std::string> removed_operations;  // in the base runs only, sorted

  bool operator==(const ProfileComparison&) const = default;
};

// True when the two reports come from the same plan (see ComparisonMethod::MatchedSteps).
bool same_plan(const ProfileReport& a, const ProfileReport& b);

// Compares the selected samples of the base runs with those of the new runs. Fails with Invalid
// when a side has no report ("comparison needs at least one base report" / "... new report") or
// when the reports of one side do not come from the same plan ("base report {i} does not come
// from the same plan as base report 1", 1-based; likewise "new report").
Result<ProfileComparison> compare_profiles(std::span<const ProfileReport> before,
                                           std::span<const ProfileReport> after,
                                           const SampleSelection& selection = {});

// A regression gate for continuous integration.
struct GateRule {
  double fail_above_percent = 0;  // a growth by more than this many percent fails
  // Noise floor: an operation or kernel whose before and after totals both stay below this many
  // cycles cannot fail the gate. The total is always judged.
  double min_cycles = 1000;

  bool operator==(const GateRule&) const = default;
};

struct GateDecision {
  bool passed = true;
  // One line per failing total, the total first, then operations and kernels by delta:
  // "kernel conv3x3 grew 20.0% (12,000 → 14,400 cycles), above 10%". The growth has one decimal,
  // or as many more as it takes to read above the bound ("10.04%, above 10%").
  std::vector<std::string> reasons;

  bool operator==(const GateDecision&) const = default;
};

// Fails when the total, or any operation or kernel present on both sides and above the noise
// floor, grew by more than the rule's percentage; a growth from 0 cycles is above any percentage
// ("total grew from 0 (0 → 15,000 cycles), above 10%"). A rule whose bound or floor is NaN fails
// with the one reason "fail_above_percent is not a number" (or "min_cycles ...").
GateDecision gate(const ProfileComparison& comparison, const GateRule& rule);

// A whole number with thousands separators: 186758 as "186,758".
std::string group_thousands(std::uint64_t value);
// A count of cycles (a median, a mean or a sum, so maybe with a fraction) with thousands
// separators and the fraction to the nearest tenth, if any: 186757.5 as "186,757.5", 2.0 as
// "2", 0.6667 as "0.7"; below 0 as "0", from 2^64 on as 2^64 - 1. A median of an even count of
// runs ends in .5, so medians and their differences are shown exactly.
std::string cycles_text(double cycles);
// The value cycles_text shows, as a number (from 2^64 on: 2^64), for figures a view derives from
// one it shows: max - mean computed from the mean as shown adds up on the page.
double shown_cycles(double cycles);

std::ostream& operator<<(std::ostream& out, StatisticsGrouping value);
std::ostream& operator<<(std::ostream& out, ComparisonMethod value);
std::ostream& operator<<(std::ostream& out, const ActivitySpan& value);
std::ostream& operator<<(std::ostream& out, const SampleSelection& value);
std::ostream& operator<<(std::ostream& out, const SelectedTile& value);
std::ostream& operator<<(std::ostream& out, const SamplePosition& value);
std::ostream& operator<<(std::ostream& out, const CycleStatistics& value);
std::ostream& operator<<(std::ostream& out, const GroupStatistics& value);
std::ostream& operator<<(std::ostream& out, const TileTotals& value);
std::ostream& operator<<(std::ostream& out, const TileSpread& value);
std::ostream& operator<<(std::ostream& out, const StepSpread& value);
std::ostream& operator<<(std::ostream& out, const TileImbalance& value);
std::ostream& operator<<(std::ostream& out, const ProfileStatistics& value);
std::ostream& operator<<(std::ostream& out, const ComparisonRow& value);
std::ostream& operator<<(std::ostream& out, const StepChange& value);
std::ostream& operator<<(std::ostream& out, const ProfileComparison& value);
std::ostream& operator<<(std::ostream& out, const GateRule& value);
std::ostream& operator<<(std::ostream& out, const GateDecision& value);

}  // namespace dova::package
