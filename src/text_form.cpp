// The records' debug text: its building blocks (text_form.hpp) and the `operator<<` of every
// record and enumeration of the public headers.

#include "text_form.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <ios>

#include "dova/package/debug_text.hpp"
#include "dova/package/diff.hpp"
#include "dova/package/diff_fields.hpp"
#include "dova/package/fields.hpp"
#include "dova/package/profile.hpp"
#include "dova/package/profile_analysis.hpp"
#include "dova/package/profile_analysis_fields.hpp"
#include "dova/package/records.hpp"
#include "dova/package/step.hpp"
#include "enum_names.hpp"

namespace dova::package {

namespace {

// The stream's slots for the list limit and the items shown so far; allocated once, the same for
// every stream.
int list_limit_slot() {
  // The function-local static makes xalloc run once, on the first call, even when threads race to
  // it; calling xalloc on each use would hand out a new index every time and lose the stored
  // limit.
  static const int slot = std::ios_base::xalloc();
  return slot;
}
int items_shown_slot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}

}  // namespace

// A limit of 0 turns cutting off, since cut_list then returns at once; any other limit is raised
// to at least 6 (twice LIST_EDGE_ITEMS), so max_items 4 gives 6 while 20 stays 20. The shown count
// restarts at zero, so items written before this call do not count.
void set_debug_list_limit(std::ostream& out, std::size_t max_items) {
  // Fewer than both ends' items would show some twice.
  const std::size_t limit = max_items == 0 ? 0 : std::max(max_items, 2 * LIST_EDGE_ITEMS);
  out.iword(list_limit_slot()) = static_cast<long>(limit);
  out.iword(items_shown_slot()) = 0;
}

bool cut_list(std::ostream& out, std::size_t size) {
  // A stream never given a limit reads 0 from its iword slot, so its lists are never cut.
  const auto limit = static_cast<std::size_t>(out.iword(list_limit_slot()));
  if (limit == 0) return false;
  // A reference into the stream's slot, so the count carries over to every later list on the same
  // stream, nested lists included.
  long& shown = out.iword(items_shown_slot());
  // A list of no more than both ends' items would show them all anyway.
  const bool cut = size > 2 * LIST_EDGE_ITEMS &&
                   (size > limit || static_cast<std::size_t>(shown) + size > limit);
  // A cut list adds only the six items it shows, not its full size.
  shown += static_cast<long>(cut ? 2 * LIST_EDGE_ITEMS : size);
  return cut;
}

std::string quoted(std::string_view text) {
  std::string out;
  // The reservation covers the two quotes and the unescaped text; each escape grows the string
  // past it.
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

void fail_stream(std::ostream& out) {
  // The mask is read before setstate because setstate itself throws ios::failure when bad is in
  // the mask. That throw is swallowed so that the bare throw below rethrows the exception the
  // caller is handling. Outside a handler, the bare throw ends the program through std::terminate.
  const bool raise = (out.exceptions() & std::ios::badbit) != 0;
  try {
    out.setstate(std::ios::badbit);
  } catch (const std::ios::failure&) {
    // The exception being handled is the one to pass on, not the stream's own.
  }
  if (raise) throw;
}

namespace {

static_assert(numbered_in_order(PROFILE_STEP_KINDS));
static_assert(numbered_in_order(EXCHANGE_ACTIVITY_KINDS));

// The array's length comes from the kind list, so a table with more names than kinds does not
// compile; missing trailing names would be left as empty views.
constexpr std::array<std::string_view, PROFILE_STEP_KINDS.size()> STEP_KIND_NAMES{
    "Exchange", "Compute", "Synchronization", "Idle"};
constexpr std::array<std::string_view, EXCHANGE_ACTIVITY_KINDS.size()> ACTIVITY_KIND_NAMES{
    "Send", "Receive", "PartnerBusy"};

}  // namespace

std::string_view to_string(ProfileStepKind kind) {
  return name_of(kind, STEP_KIND_NAMES, "Unknown");
}

std::string_view to_string(ExchangeActivityKind kind) {
  return name_of(kind, ACTIVITY_KIND_NAMES, "Unknown");
}

// Every enumeration prints its name (to_string), every record its name and field list.

std::ostream& operator<<(std::ostream& out, ProfileStepKind value) {
  return out << to_string(value);
}

std::ostream& operator<<(std::ostream& out, ExchangeActivityKind value) {
  return out << to_string(value);
}

std::ostream& operator<<(std::ostream& out, StatisticsGrouping value) {
  return out << to_string(value);
}

std::ostream& operator<<(std::ostream& out, ComparisonMethod value) {
  return out << to_string(value);
}

std::ostream& operator<<(std::ostream& out, DiffItemKind value) { return out << to_string(value); }

std::ostream& operator<<(std::ostream& out, DiffChange value) { return out << to_string(value); }

// write_record runs through guarded_insert: a throw while writing, an allocation failure included,
// marks the stream bad and is rethrown only where the stream's exception mask asks for it.
std::ostream& operator<<(std::ostream& out, const ProfileMetadata& r) {
  return write_record(out, r);
}

std::ostream& operator<<(std::ostream& out, const ProfileExchangeActivity& r) {
  return write_record(out, r);
}

std::ostream& operator<<(std::ostream& out, const ProfileStep& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const CycleSample& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const TileProfile& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const ProfileReport& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const Segment& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const TileImage& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const RegionSlice& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const Binding& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const HostPage& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const HostSlice& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const HostCall& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const HostExchange& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const EntryPoint& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const DeviceConfigWrite& r) {
  return write_record(out, r);
}

std::ostream& operator<<(std::ostream& out, const DebugSymbol& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const DebugRegion& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const TileProfilePlan& r) {
  return write_record(out, r);
}

// Each vector field of the record goes through cut_list, so one limit set on the stream bounds the
// items printed across all the nested lists together.
std::ostream& operator<<(std::ostream& out, const Application& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const ActivitySpan& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const SampleSelection& r) {
  return write_record(out, r);
}

std::ostream& operator<<(std::ostream& out, const SelectedTile& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const SamplePosition& r) {
  return write_record(out, r);
}

std::ostream& operator<<(std::ostream& out, const CycleStatistics& r) {
  return write_record(out, r);
}

std::ostream& operator<<(std::ostream& out, const GroupStatistics& r) {
  return write_record(out, r);
}

std::ostream& operator<<(std::ostream& out, const TileTotals& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const TileSpread& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const StepSpread& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const TileImbalance& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const ProfileStatistics& r) {
  return write_record(out, r);
}

std::ostream& operator<<(std::ostream& out, const ComparisonRow& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const StepChange& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const ProfileComparison& r) {
  return write_record(out, r);
}

std::ostream& operator<<(std::ostream& out, const GateRule& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const GateDecision& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const FieldChange& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const DiffEntry& r) { return write_record(out, r); }

std::ostream& operator<<(std::ostream& out, const ApplicationDiff& r) {
  return write_record(out, r);
}

// Like every inserter here, this returns the stream it was given, so writes chain and the caller
// can test the stream afterwards for a failed write.
std::ostream& operator<<(std::ostream& out, const DiffCount& r) { return write_record(out, r); }

}  // namespace dova::package
