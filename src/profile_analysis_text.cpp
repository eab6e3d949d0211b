// Debug text forms of the profile analysis records, from their field lists.

#include "dova/package/profile_analysis.hpp"
#include "dova/package/profile_analysis_fields.hpp"
#include "text_form.hpp"

namespace dova::package {

// Enums print as their to_string names.
std::ostream& operator<<(std::ostream& out, StatisticsGrouping value) {
  return out << to_string(value);
}

std::ostream& operator<<(std::ostream& out, ComparisonMethod value) {
  return out << to_string(value);
}

// Records print through write_record, labelled with the type's name, and their fields come from
// the field lists in profile_analysis_fields.hpp. A field added to a record appears in this output
// only once it is added to that record's field list.
std::ostream& operator<<(std::ostream& out, const ActivitySpan& v) {
  return write_record(out, "ActivitySpan", v);
}

std::ostream& operator<<(std::ostream& out, const SampleSelection& v) {
  return write_record(out, "SampleSelection", v);
}

std::ostream& operator<<(std::ostream& out, const SelectedTile& v) {
  return write_record(out, "SelectedTile", v);
}

std::ostream& operator<<(std::ostream& out, const SamplePosition& v) {
  return write_record(out, "SamplePosition", v);
}

std::ostream& operator<<(std::ostream& out, const CycleStatistics& v) {
  return write_record(out, "CycleStatistics", v);
}

// GroupStatistics, TileTotals and the spread records follow the same pattern, so nested records
// print through their own overloads in this file.
std::ostream& operator<<(std::ostream& out, const GroupStatistics& v) {
  return write_record(out, "GroupStatistics", v);
}

std::ostream& operator<<(std::ostream& out, const TileTotals& v) {
  return write_record(out, "TileTotals", v);
}

std::ostream& operator<<(std::ostream& out, const TileSpread& v) {
  return write_record(out, "TileSpread", v);
}

std::ostream& operator<<(std::ostream& out, const StepSpread& v) {
  return write_record(out, "StepSpread", v);
}

std::ostream& operator<<(std::ostream& out, const TileImbalance& v) {
  return write_record(out, "TileImbalance", v);
}

// ProfileStatistics prints each nested record it holds through the operators above.
std::ostream& operator<<(std::ostream& out, const ProfileStatistics& v) {
  return write_record(out, "ProfileStatistics", v);
}

std::ostream& operator<<(std::ostream& out, const ComparisonRow& v) {
  return write_record(out, "ComparisonRow", v);
}

std::ostream& operator<<(std::ostream& out, const StepChange& v) {
  return write_record(out, "StepChange", v);
}

// ProfileComparison and its rows and step changes print the same way, with each one named by its
// type.
std::ostream& operator<<(std::ostream& out, const ProfileComparison& v) {
  return write_record(out, "ProfileComparison", v);
}

std::ostream& operator<<(std::ostream& out, const GateRule& v) {
  return write_record(out, "GateRule", v);
}

// The gate records finish the set; each type still goes through write_record with its own label.
std::ostream& operator<<(std::ostream& out, const GateDecision& v) {
  return write_record(out, "GateDecision", v);
}

}  // namespace dova::package
