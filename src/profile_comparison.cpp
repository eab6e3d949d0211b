// Comparing the runs of two builds, and the regression gate built on the comparison.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <utility>

#include "dova/package/profile_analysis.hpp"
#include "dova/package/profile_analysis_fields.hpp"
#include "enum_names.hpp"
#include "profile_walk.hpp"

namespace dova::package {
namespace {

// The usual median: the mean of the two middle values for an even count.
double median_of(std::vector<double>& values) {
  const std::size_t n = values.size();
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), mid, values.end());
  const double upper = *mid;
  if (n % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), mid);
  return (lower + upper) / 2;
}

// The totals of one side of a comparison.
struct SideTotals {
  // key -> the sum of the per-step medians, and the range of the per-run sums.
  struct Entry {
    double median_sum = 0;
    std::vector<double> per_run;
  };
  Entry total;
  std::map<std::string, Entry> tiles;
  std::map<std::string, Entry> operations;
  std::map<std::string, Entry> kernels;
  // The median length of each sample that a run keeps, in report order.
  std::vector<SampleAt> samples;
  std::vector<double> medians;
};

double spread_of(const SideTotals::Entry& entry) {
  if (entry.per_run.empty()) return 0;
  const auto [low, high] = std::minmax_element(entry.per_run.begin(), entry.per_run.end());
  return *high - *low;
}

// Adds one sample to an entry: its median once, and its length in each run (0 in a run whose
// cycle window leaves it out).
void add_to(SideTotals::Entry& entry, double median, std::span<const double> lengths) {
  if (entry.per_run.empty()) entry.per_run.resize(lengths.size());
  entry.median_sum += median;
  for (std::size_t r = 0; r < lengths.size(); ++r) entry.per_run[r] += lengths[r];
}

bool earlier(const SampleAt& a, const SampleAt& b) {
  return std::pair(a.tile, a.sample) < std::pair(b.tile, b.sample);
}

// The selection is judged on each run's own time line. The runs of a side share their plan, so
// without a cycle window they keep the same samples and one walk serves them all; with one, a
// step may fall inside the window in one run and outside it in another. A run that leaves a step
// out spends 0 cycles on it within the window, so each step's median is taken over every run,
// with 0 for those: the side's total is then the total of a typical run, and the result does not
// depend on the runs' order.
SideTotals side_totals(std::span<const ProfileReport> runs, const SampleSelection& selection) {
  SideTotals side;
  const bool windowed = selection.from_cycle != 0 || selection.to_cycle.has_value();
  std::vector<std::vector<SampleAt>> walks;
  walks.reserve(windowed ? runs.size() : 1);
  for (std::size_t r = 0; r < (windowed ? runs.size() : 1); ++r) {
    walks.push_back(walk_selection(runs[r], selection).samples);
  }
  std::vector<std::size_t> next(walks.size(), 0);
  std::vector<double> lengths(runs.size());
  std::vector<double> scratch;
  while (true) {
    // The earliest sample that any run keeps.
    const SampleAt* at = nullptr;
    for (std::size_t w = 0; w < walks.size(); ++w) {
      if (next[w] < walks[w].size() && (at == nullptr || earlier(walks[w][next[w]], *at))) {
        at = &walks[w][next[w]];
      }
    }
    if (at == nullptr) break;
    const SampleAt place = *at;
    std::fill(lengths.begin(), lengths.end(), 0.0);
    for (std::size_t w = 0; w < walks.size(); ++w) {
      if (next[w] == walks[w].size() || earlier(place, walks[w][next[w]])) continue;
      ++next[w];
      // Without a window the one walk stands for every run.
      for (std::size_t r = windowed ? w : 0; r < (windowed ? w + 1 : runs.size()); ++r) {
        lengths[r] = step_cycles(runs[r].tiles[place.tile].samples[place.sample]);
      }
    }
    scratch = lengths;
    const double median = median_of(scratch);
    side.samples.push_back(place);
    side.medians.push_back(median);
    const ProfileStep& step = runs[0].tiles[place.tile].samples[place.sample].step;
    const std::string tile = std::to_string(runs[0].tiles[place.tile].physical_tile);
    add_to(side.total, median, lengths);
    add_to(side.tiles[tile], median, lengths);
    add_to(side.operations[step.operation], median, lengths);
    add_to(side.kernels[step.kernel], median, lengths);
  }
  return side;
}

ComparisonRow row_of(std::string key, const SideTotals::Entry* before,
                     const SideTotals::Entry* after) {
  ComparisonRow row;
  row.key = std::move(key);
  row.in_before = before != nullptr;
  row.in_after = after != nullptr;
  if (before) {
    row.before = before->median_sum;
    row.before_spread = spread_of(*before);
  }
  if (after) {
    row.after = after->median_sum;
    row.after_spread = spread_of(*after);
  }
  row.delta = row.after - row.before;
  if (row.before != 0) row.delta_percent = 100.0 * row.delta / row.before;
  return row;
}

bool larger_change(const ComparisonRow& a, const ComparisonRow& b) {
  const double da = std::fabs(a.delta);
  const double db = std::fabs(b.delta);
  if (da != db) return da > db;
  return a.key < b.key;
}

std::vector<ComparisonRow> rows_of(const std::map<std::string, SideTotals::Entry>& before,
                                   const std::map<std::string, SideTotals::Entry>& after) {
  std::vector<ComparisonRow> rows;
  for (const auto& [key, entry] : before) {
    const auto other = after.find(key);
    rows.push_back(row_of(key, &entry, other == after.end() ? nullptr : &other->second));
  }
  for (const auto& [key, entry] : after) {
    if (!before.contains(key)) rows.push_back(row_of(key, nullptr, &entry));
  }
  std::sort(rows.begin(), rows.end(), larger_change);
  return rows;
}

Result<void> check_side(std::span<const ProfileReport> runs, std::string_view side) {
  if (runs.empty()) {
    return tl::unexpected(
        PackageError::invalid(fmt::format("comparison needs at least one {} report", side)));
  }
  for (std::size_t r = 1; r < runs.size(); ++r) {
    if (!same_plan(runs[0], runs[r])) {
      return tl::unexpected(PackageError::invalid(fmt::format(
          "{} report {} does not come from the same plan as {} report 1", side, r + 1, side)));
    }
  }
  return {};
}

}  // namespace

double shown_cycles(double cycles) {
  if (!(cycles > 0)) return 0;  // a NaN too
  if (cycles >= 0x1p64) return 0x1p64;
  // The whole part and the fraction apart: cycles * 10 is not exact from 2^53 / 10 on.
  const double whole = std::floor(cycles);
  return whole + std::round((cycles - whole) * 10) / 10;
}

std::string cycles_text(double cycles) {
  const double shown = shown_cycles(cycles);
  if (shown >= 0x1p64) return group_thousands(std::numeric_limits<std::uint64_t>::max());
  const double whole = std::floor(shown);
  const auto tenths = static_cast<unsigned>(std::round((shown - whole) * 10));
  std::string text = group_thousands(static_cast<std::uint64_t>(whole));
  if (tenths != 0) text += fmt::format(".{}", tenths);
  return text;
}

std::string group_thousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {
constexpr std::array<std::string_view, COMPARISON_METHODS.size()> METHOD_NAMES{"MatchedSteps",
                                                                               "Aggregates"};
static_assert(numbered_in_order(COMPARISON_METHODS));
}  // namespace

std::string_view to_string(ComparisonMethod method) {
  return name_of(method, METHOD_NAMES, "Unknown");
}

bool same_plan(const ProfileReport& a, const ProfileReport& b) {
  if (a.tiles.size() != b.tiles.size()) return false;
  for (std::size_t t = 0; t < a.tiles.size(); ++t) {
    const TileProfile& x = a.tiles[t];
    const TileProfile& y = b.tiles[t];
    if (x.physical_tile != y.physical_tile || x.samples.size() != y.samples.size()) return false;
    for (std::size_t s = 0; s < x.samples.size(); ++s) {
      const ProfileStep& p = x.samples[s].step;
      const ProfileStep& q = y.samples[s].step;
      if (p.local_index != q.local_index || p.phase != q.phase || p.epoch != q.epoch ||
          p.kind != q.kind || p.operation != q.operation || p.kernel != q.kernel) {
        return false;
      }
    }
  }
  return true;
}

Result<ProfileComparison> compare_profiles(std::span<const ProfileReport> before,
                                           std::span<const ProfileReport> after,
                                           const SampleSelection& selection) {
  if (auto checked = check_side(before, "base"); !checked) return tl::unexpected(checked.error());
  if (auto checked = check_side(after, "new"); !checked) return tl::unexpected(checked.error());
  const SideTotals base = side_totals(before, selection);
  const SideTotals next = side_totals(after, selection);

  ProfileComparison out;
  out.method = same_plan(before[0], after[0]) ? ComparisonMethod::MatchedSteps
                                              : ComparisonMethod::Aggregates;
  out.before_runs = before.size();
  out.after_runs = after.size();
  out.total = row_of("total", &base.total, &next.total);
  out.tiles = rows_of(base.tiles, next.tiles);
  out.operations = rows_of(base.operations, next.operations);
  out.kernels = rows_of(base.kernels, next.kernels);
  for (const ComparisonRow& row : out.operations) {
    if (!row.in_before) out.added_operations.push_back(row.key);
    if (!row.in_after) out.removed_operations.push_back(row.key);
  }
  std::sort(out.added_operations.begin(), out.added_operations.end());
  std::sort(out.removed_operations.begin(), out.removed_operations.end());

  if (out.method == ComparisonMethod::MatchedSteps) {
    // The same plan: a sample sits at the same place in every report of both sides. A cycle
    // window may keep a place on one side only; the other side spent 0 cycles on it there, as in
    // its totals, so the step list adds up to the totals' change.
    const auto keep = [&](const SampleAt& at, double was, double is) {
      if (is - was == 0) return;
      const ProfileStep& step = before[0].tiles[at.tile].samples[at.sample].step;
      out.steps.push_back(StepChange{before[0].tiles[at.tile].physical_tile, step.local_index,
                                     step.operation, step.kernel, was, is, is - was});
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < base.samples.size() || j < next.samples.size()) {
      if (j == next.samples.size() ||
          (i < base.samples.size() && earlier(base.samples[i], next.samples[j]))) {
        keep(base.samples[i], base.medians[i], 0);
        ++i;
      } else if (i == base.samples.size() || earlier(next.samples[j], base.samples[i])) {
        keep(next.samples[j], 0, next.medians[j]);
        ++j;
      } else {
        keep(base.samples[i], base.medians[i], next.medians[j]);
        ++i;
        ++j;
      }
    }
    std::stable_sort(out.steps.begin(), out.steps.end(),
                     [](const StepChange& a, const StepChange& b) {
                       return std::fabs(a.delta) > std::fabs(b.delta);
                     });
  }
  return out;
}

namespace {

// A growth above the bound: one decimal, or as many more as it takes to read as above it (10.04%
// over a bound of 10% is not "10.0%").
std::string growth_text(double percent, double bound) {
  for (int digits = 1; digits <= 17; ++digits) {
    std::string text = fmt::format("{:.{}f}", percent, digits);
    // Read back as written, whatever the process's locale (strtod would take "10.04" as 10 where
    // the decimal separator is a comma).
    double shown = 0;
    std::from_chars(text.data(), text.data() + text.size(), shown);
    if (shown > bound) return text + "%";
  }
  return fmt::format("{}%", percent);
}

}  // namespace

GateDecision gate(const ProfileComparison& comparison, const GateRule& rule) {
  GateDecision decision;
  // A bound that is not a number compares false with every growth: it would fail each row with
  // a reason that cannot be read. The gate fails once, on the rule.
  auto check_rule = [&](std::string_view name, double value) {
    if (std::isnan(value)) decision.reasons.push_back(fmt::format("{} is not a number", name));
  };
  fields(check_rule, rule);
  if (!decision.reasons.empty()) {
    decision.passed = false;
    return decision;
  }
  const auto judge = [&](std::string_view what, const ComparisonRow& row, bool floor) {
    if (!row.in_before || !row.in_after) return;
    if (floor && std::max(row.before, row.after) < rule.min_cycles) return;
    // A growth from 0 cycles has no percentage: it is above any bound.
    if (row.delta_percent ? *row.delta_percent <= rule.fail_above_percent : row.delta <= 0) {
      return;
    }
    decision.passed = false;
    const std::string name =
        what == "total" ? std::string("total") : fmt::format("{} {}", what, row.key);
    const std::string growth = row.delta_percent
                                   ? growth_text(*row.delta_percent, rule.fail_above_percent)
                                   : std::string("from 0");
    decision.reasons.push_back(fmt::format("{} grew {} ({} → {} cycles), above {}%", name, growth,
                                           cycles_text(row.before), cycles_text(row.after),
                                           rule.fail_above_percent + 0.0));  // -0 as 0
  };
  judge("total", comparison.total, false);
  // Operations and kernels together, largest change first.
  std::vector<std::pair<std::string_view, const ComparisonRow*>> rows;
  for (const ComparisonRow& row : comparison.operations) rows.emplace_back("operation", &row);
  for (const ComparisonRow& row : comparison.kernels) rows.emplace_back("kernel", &row);
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::fabs(a.second->delta) > std::fabs(b.second->delta);
  });
  for (const auto& [what, row] : rows) judge(what, *row, true);
  return decision;
}

}  // namespace dova::package
