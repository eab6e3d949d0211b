#pragma once

// The names and field lists of the diff records, in declaration order, in the form of fields.hpp
// (one visitor call per field), and the values of its enumerations. Whatever walks records
// generically (the debug text, a JSON form, the Python classes) asks these.

#include <array>

#include "dova/package/diff.hpp"
#include "dova/package/fields.hpp"

namespace dova::package {

// Every change, in value order (the kinds are DIFF_ITEM_KINDS, in diff.hpp).
inline constexpr std::array<DiffChange, 4> DIFF_CHANGES{DiffChange::Added, DiffChange::Removed,
                                                        DiffChange::Changed, DiffChange::Reordered};

template <>
inline constexpr std::string_view record_name<FieldChange> = "FieldChange";
template <class V, RecordOf<FieldChange> R>
void fields(V& v, R& r) {
  v("field", r.field);
  v("before", r.before);
  v("after", r.after);
}

template <>
inline constexpr std::string_view record_name<DiffEntry> = "DiffEntry";
template <class V, RecordOf<DiffEntry> R>
void fields(V& v, R& r) {
  v("kind", r.kind);
  v("change", r.change);
  v("item", r.item);
  v("fields", r.fields);
  v("size_before", r.size_before);
  v("size_after", r.size_after);
}

template <>
inline constexpr std::string_view record_name<ApplicationDiff> = "ApplicationDiff";
template <class V, RecordOf<ApplicationDiff> R>
void fields(V& v, R& r) {
  v("entries", r.entries);
}

template <>
inline constexpr std::string_view record_name<DiffCount> = "DiffCount";
template <class V, RecordOf<DiffCount> R>
void fields(V& v, R& r) {
  v("kind", r.kind);
  v("added", r.added);
  v("removed", r.removed);
  v("changed", r.changed);
  v("reordered", r.reordered);
}

}  // namespace dova::package
