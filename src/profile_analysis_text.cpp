// Debug text forms of the profile analysis records.

#include "dova/package/profile_analysis.hpp"
#include "text_form.hpp"

namespace dova::package {

std::ostream& operator<<(std::ostream& out, StatisticsGrouping value) {
  return out << to_string(value);
}

std::ostream& operator<<(std::ostream& out, ComparisonMethod value) {
  return out << to_string(value);
}

std::ostream& operator<<(std::ostream& out, const ActivitySpan& v) {
  RecordForm(out, "ActivitySpan").field("begin", v.begin).field("length", v.length);
  return out;
}

std::ostream& operator<<(std::ostream& out, const SampleSelection& v) {
  RecordForm(out, "SampleSelection")
      .field("tiles", v.tiles)
      .field("kinds", v.kinds)
      .field("operation", v.operation)
      .field("kernel", v.kernel)
      .field("from_cycle", v.from_cycle)
      .field("to_cycle", v.to_cycle);
  return out;
}

std::ostream& operator<<(std::ostream& out, const SelectedTile& v) {
  RecordForm(out, "SelectedTile").field("tile", v.tile).field("samples", v.samples);
  return out;
}

std::ostream& operator<<(std::ostream& out, const SamplePosition& v) {
  RecordForm(out, "SamplePosition").field("tile", v.tile).field("sample", v.sample);
  return out;
}

std::ostream& operator<<(std::ostream& out, const CycleStatistics& v) {
  RecordForm(out, "CycleStatistics")
      .field("count", v.count)
      .field("total", v.total)
      .field("min", v.min)
      .field("median", v.median)
      .field("p95", v.p95)
      .field("max", v.max)
      .field("mean", v.mean)
      .field("share", v.share);
  return out;
}

std::ostream& operator<<(std::ostream& out, const GroupStatistics& v) {
  RecordForm(out, "GroupStatistics").field("key", v.key).field("cycles", v.cycles);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TileTotals& v) {
  RecordForm(out, "TileTotals")
      .field("physical_tile", v.physical_tile)
      .field("steps", v.steps)
      .field("cycles", v.cycles)
      .field("by_kind", v.by_kind)
      .field("exchange_activity", v.exchange_activity);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TileSpread& v) {
  RecordForm(out, "TileSpread")
      .field("tiles", v.tiles)
      .field("min", v.min)
      .field("mean", v.mean)
      .field("max", v.max)
      .field("slowest_tile", v.slowest_tile)
      .field("max_over_mean", v.max_over_mean);
  return out;
}

std::ostream& operator<<(std::ostream& out, const StepSpread& v) {
  RecordForm(out, "StepSpread")
      .field("local_index", v.local_index)
      .field("phase", v.phase)
      .field("epoch", v.epoch)
      .field("operation", v.operation)
      .field("cycles", v.cycles);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TileImbalance& v) {
  RecordForm(out, "TileImbalance").field("totals", v.totals).field("steps", v.steps);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ProfileStatistics& v) {
  RecordForm(out, "ProfileStatistics")
      .field("clock_hz", v.clock_hz)
      .field("all", v.all)
      .field("by_kind", v.by_kind)
      .field("by_operation", v.by_operation)
      .field("by_kernel", v.by_kernel)
      .field("by_tile", v.by_tile)
      .field("tiles", v.tiles)
      .field("imbalance", v.imbalance);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ComparisonRow& v) {
  RecordForm(out, "ComparisonRow")
      .field("key", v.key)
      .field("before", v.before)
      .field("after", v.after)
      .field("delta", v.delta)
      .field("delta_percent", v.delta_percent)
      .field("before_spread", v.before_spread)
      .field("after_spread", v.after_spread)
      .field("in_before", v.in_before)
      .field("in_after", v.in_after);
  return out;
}

std::ostream& operator<<(std::ostream& out, const StepChange& v) {
  RecordForm(out, "StepChange")
      .field("physical_tile", v.physical_tile)
      .field("local_index", v.local_index)
      .field("operation", v.operation)
      .field("kernel", v.kernel)
      .field("before", v.before)
      .field("after", v.after)
      .field("delta", v.delta);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ProfileComparison& v) {
  RecordForm(out, "ProfileComparison")
      .field("method", v.method)
      .field("before_runs", v.before_runs)
      .field("after_runs", v.after_runs)
      .field("total", v.total)
      .field("tiles", v.tiles)
      .field("operations", v.operations)
      .field("kernels", v.kernels)
      .field("steps", v.steps)
      .field("added_operations", v.added_operations)
      .field("removed_operations", v.removed_operations);
  return out;
}

std::ostream& operator<<(std::ostream& out, const GateRule& v) {
  RecordForm(out, "GateRule")
      .field("fail_above_percent", v.fail_above_percent)
      .field("min_cycles", v.min_cycles);
  return out;
}

std::ostream& operator<<(std::ostream& out, const GateDecision& v) {
  RecordForm(out, "GateDecision").field("passed", v.passed).field("reasons", v.reasons);
  return out;
}

}  // namespace dova::package
