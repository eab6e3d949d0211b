/*
 * Pairs each profile analysis record type with its name, given by a specialization of record_name,
 * and with a fields template. That template calls a visitor once per member with the field's name
 * and the field itself. Two arrays list the values of the StatisticsGrouping and ComparisonMethod
 * enumerations so that generic code can go through them. A generic walker reads record_name for
 * its heading and runs fields with its own visitor. Members that are themselves records are
 * reached only if that visitor recurses into them.
 */
#pragma once

// The names and field lists of the profile analysis records, in declaration order, in the form of
// fields.hpp (one visitor call per field), and the values of its enumerations. Whatever walks
// records generically (the debug text, a JSON form, the Python classes) asks these.

#include <array>

#include "dova/package/fields.hpp"
#include "dova/package/profile_analysis.hpp"

namespace dova::package {

// The size 4 must equal the number of listed values. A larger size would pad the array with
// value-initialized elements, and a smaller one does not compile. A new StatisticsGrouping value
// needs an entry here, or generic walkers never offer it.
inline constexpr std::array<StatisticsGrouping, 4> STATISTICS_GROUPINGS{
    StatisticsGrouping::Kind, StatisticsGrouping::Operation, StatisticsGrouping::Kernel,
    StatisticsGrouping::Tile};
// The same rule as STATISTICS_GROUPINGS holds here: generic code knows only the two
// ComparisonMethod values listed.
inline constexpr std::array<ComparisonMethod, 2> COMPARISON_METHODS{ComparisonMethod::MatchedSteps,
                                                                    ComparisonMethod::Aggregates};

// This string is the record's name in every generic form. It is tied to ActivitySpan only by this
// specialization, so renaming the type leaves the old text until it is changed here as well.
template <>
inline constexpr std::string_view record_name<ActivitySpan> = "ActivitySpan";
// R is any type that RecordOf accepts for ActivitySpan, so one field list serves every walker. For
// example, a visitor receives ("begin", r.begin) and then ("length", r.length).
template <class V, RecordOf<ActivitySpan> R>
void fields(V& v, R& r) {
  v("begin", r.begin);
  v("length", r.length);
}

template <>
inline constexpr std::string_view record_name<SampleSelection> = "SampleSelection";
template <class V, RecordOf<SampleSelection> R>
void fields(V& v, R& r) {
  // The order of these calls is the order of the fields in every generic form. Reordering them
  // changes that output even though the struct itself is unchanged.
  v("tiles", r.tiles);
  v("kinds", r.kinds);
  v("operation", r.operation);
  v("kernel", r.kernel);
  v("from_cycle", r.from_cycle);
  v("to_cycle", r.to_cycle);
}

template <>
inline constexpr std::string_view record_name<SelectedTile> = "SelectedTile";
template <class V, RecordOf<SelectedTile> R>
void fields(V& v, R& r) {
  v("tile", r.tile);
  v("samples", r.samples);
}

template <>
inline constexpr std::string_view record_name<SamplePosition> = "SamplePosition";
template <class V, RecordOf<SamplePosition> R>
void fields(V& v, R& r) {
  v("tile", r.tile);
  v("sample", r.sample);
}

template <>
inline constexpr std::string_view record_name<CycleStatistics> = "CycleStatistics";
template <class V, RecordOf<CycleStatistics> R>
void fields(V& v, R& r) {
  // A member left without a call here disappears from the debug text, the JSON form and the Python
  // classes alike.
  v("count", r.count);
  v("total", r.total);
  v("min", r.min);
  v("median", r.median);
  v("p95", r.p95);
  v("max", r.max);
  v("mean", r.mean);
  v("share", r.share);
}

template <>
inline constexpr std::string_view record_name<GroupStatistics> = "GroupStatistics";
template <class V, RecordOf<GroupStatistics> R>
void fields(V& v, R& r) {
  v("key", r.key);
  v("cycles", r.cycles);
}

template <>
inline constexpr std::string_view record_name<TileTotals> = "TileTotals";
template <class V, RecordOf<TileTotals> R>
void fields(V& v, R& r) {
  v("physical_tile", r.physical_tile);
  v("steps", r.steps);
  v("cycles", r.cycles);
  v("by_kind", r.by_kind);
  v("exchange_activity", r.exchange_activity);
}

template <>
inline constexpr std::string_view record_name<TileSpread> = "TileSpread";
template <class V, RecordOf<TileSpread> R>
void fields(V& v, R& r) {
  v("tiles", r.tiles);
  v("min", r.min);
  v("mean", r.mean);
  v("max", r.max);
  v("slowest_tile", r.slowest_tile);
  v("max_over_mean", r.max_over_mean);
}

template <>
inline constexpr std::string_view record_name<StepSpread> = "StepSpread";
template <class V, RecordOf<StepSpread> R>
void fields(V& v, R& r) {
  v("local_index", r.local_index);
  v("phase", r.phase);
  v("epoch", r.epoch);
  v("operation", r.operation);
  v("cycles", r.cycles);
}

template <>
inline constexpr std::string_view record_name<TileImbalance> = "TileImbalance";
template <class V, RecordOf<TileImbalance> R>
void fields(V& v, R& r) {
  v("totals", r.totals);
  v("steps", r.steps);
}

template <>
inline constexpr std::string_view record_name<ProfileStatistics> = "ProfileStatistics";
template <class V, RecordOf<ProfileStatistics> R>
void fields(V& v, R& r) {
  // clock_hz is visited first, before the grouped statistics, and walkers show the fields in
  // exactly this sequence.
  v("clock_hz", r.clock_hz);
  v("all", r.all);
  v("by_kind", r.by_kind);
  v("by_operation", r.by_operation);
  v("by_kernel", r.by_kernel);
  v("by_tile", r.by_tile);
  v("tiles", r.tiles);
  v("imbalance", r.imbalance);
}

template <>
inline constexpr std::string_view record_name<ComparisonRow> = "ComparisonRow";
template <class V, RecordOf<ComparisonRow> R>
void fields(V& v, R& r) {
  v("key", r.key);
  v("before", r.before);
  v("after", r.after);
  v("delta", r.delta);
  v("delta_percent", r.delta_percent);
  v("before_spread", r.before_spread);
  v("after_spread", r.after_spread);
  // in_before and in_after are visited last, after the delta and spread fields.
  v("in_before", r.in_before);
  v("in_after", r.in_after);
}

template <>
inline constexpr std::string_view record_name<StepChange> = "StepChange";
template <class V, RecordOf<StepChange> R>
void fields(V& v, R& r) {
  v("physical_tile", r.physical_tile);
  v("local_index", r.local_index);
  v("operation", r.operation);
  v("kernel", r.kernel);
  v("before", r.before);
  v("after", r.after);
  v("delta", r.delta);
}

template <>
inline constexpr std::string_view record_name<ProfileComparison> = "ProfileComparison";
template <class V, RecordOf<ProfileComparison> R>
void fields(V& v, R& r) {
  v("method", r.method);
  v("before_runs", r.before_runs);
  v("after_runs", r.after_runs);
  v("total", r.total);
  v("tiles", r.tiles);
  v("operations", r.operations);
  v("kernels", r.kernels);
  v("steps", r.steps);
  v("added_operations", r.added_operations);
  v("removed_operations", r.removed_operations);
}

template <>
inline constexpr std::string_view record_name<GateRule> = "GateRule";
template <class V, RecordOf<GateRule> R>
void fields(V& v, R& r) {
  v("fail_above_percent", r.fail_above_percent);
  v("min_cycles", r.min_cycles);
}

template <>
inline constexpr std::string_view record_name<GateDecision> = "GateDecision";
template <class V, RecordOf<GateDecision> R>
void fields(V& v, R& r) {
  // A new analysis record needs both a record_name specialization and a fields overload before any
  // generic walker can handle it.
  v("passed", r.passed);
  v("reasons", r.reasons);
}

}  // namespace dova::package
