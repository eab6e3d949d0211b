// The report as a trace in the protobuf trace format: a Trace of TracePackets, all on one packet
// sequence. Names are interned: each distinct text travels once, later packets refer to it by a
// number, so a million steps with a few dozen operation and kernel names stay small.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clock.hpp"
#include "profile_math.hpp"
#include "protobuf_writer.hpp"
#include "report_views.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;
using protobuf::Message;

// Field numbers and values of the trace format.
namespace trace {
constexpr std::uint32_t PACKET = 1;  // Trace.packet
}  // namespace trace
namespace packet {
constexpr std::uint32_t TIMESTAMP = 8;
constexpr std::uint32_t SEQUENCE_ID = 10;  // trusted_packet_sequence_id
constexpr std::uint32_t TRACK_EVENT = 11;
constexpr std::uint32_t INTERNED_DATA = 12;
constexpr std::uint32_t SEQUENCE_FLAGS = 13;
constexpr std::uint32_t TRACK_DESCRIPTOR = 60;
constexpr std::uint64_t INCREMENTAL_STATE_CLEARED = 1;
constexpr std::uint64_t NEEDS_INCREMENTAL_STATE = 2;
}  // namespace packet
namespace track {  // TrackDescriptor
constexpr std::uint32_t UUID = 1;
constexpr std::uint32_t NAME = 2;
constexpr std::uint32_t PROCESS = 3;
constexpr std::uint32_t THREAD = 4;
constexpr std::uint32_t PARENT_UUID = 5;
constexpr std::uint32_t COUNTER = 8;
}  // namespace track
namespace process {  // ProcessDescriptor
constexpr std::uint32_t PID = 1;
constexpr std::uint32_t NAME = 6;
}  // namespace process
namespace thread {  // ThreadDescriptor
constexpr std::uint32_t PID = 1;
constexpr std::uint32_t TID = 2;
constexpr std::uint32_t NAME = 5;
}  // namespace thread
namespace counter {  // CounterDescriptor
constexpr std::uint32_t UNIT = 3;
constexpr std::uint64_t UNIT_COUNT = 2;
}  // namespace counter
namespace event {  // TrackEvent
constexpr std::uint32_t CATEGORY_IIDS = 3;
constexpr std::uint32_t DEBUG_ANNOTATIONS = 4;
constexpr std::uint32_t TYPE = 9;
constexpr std::uint32_t NAME_IID = 10;
constexpr std::uint32_t TRACK_UUID = 11;
constexpr std::uint32_t EXTRA_COUNTER_VALUES = 12;
constexpr std::uint32_t EXTRA_COUNTER_TRACK_UUIDS = 31;
constexpr std::uint64_t SLICE_BEGIN = 1;
constexpr std::uint64_t SLICE_END = 2;
}  // namespace event
namespace annotation {  // DebugAnnotation
constexpr std::uint32_t NAME_IID = 1;
constexpr std::uint32_t STRING_VALUE_IID = 17;
}  // namespace annotation
namespace interned {  // InternedData; each entry is {iid = 1, name or str = 2}
constexpr std::uint32_t EVENT_CATEGORIES = 1;
constexpr std::uint32_t EVENT_NAMES = 2;
constexpr std::uint32_t DEBUG_ANNOTATION_NAMES = 3;
constexpr std::uint32_t DEBUG_ANNOTATION_STRING_VALUES = 29;
constexpr std::uint32_t IID = 1;
constexpr std::uint32_t TEXT = 2;
}  // namespace interned

constexpr std::uint64_t SEQUENCE = 1;
constexpr std::uint64_t PID = 1;
constexpr std::uint64_t PROCESS_UUID = 1;
constexpr std::uint64_t COUNTER_UUID = 2;  // one per step kind, in STEP_KINDS order
constexpr std::uint64_t TILE_UUID = 16;    // one per report position
constexpr std::string_view ACTIVITY_CATEGORY = "exchange activity";

// Nanoseconds from the tile's first reading, on the time line of the JSON trace: without a
// clock rate a cycle counts as a microsecond there, so here too.
std::uint64_t to_nanoseconds(std::uint64_t cycles, std::uint64_t clock_hz) {
  if (clock_hz == 0) return cycles * 1000;
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint64_t>((Wide{cycles} * 1'000'000'000u + clock_hz / 2) / clock_hz);
}

// Numbers for texts, from 1 up, one table per kind of interned text. The texts are views of the
// report and of constants, alive and unchanged while the trace is written; a text met again at
// the same address (a kind name, an annotation name) is found without hashing it.
class Interner {
 public:
  // The text's number, and whether it is new (then this packet must send it).
  std::pair<std::uint64_t, bool> intern(std::string_view text) {
    Recent& recent = recent_[reinterpret_cast<std::uintptr_t>(text.data()) / 8 % recent_.size()];
    if (recent.data == text.data() && recent.size == text.size()) return {recent.iid, false};
    const auto [at, fresh] = ids_.try_emplace(text, ids_.size() + 1);
    recent = {text.data(), text.size(), at->second};
    return {at->second, fresh};
  }

 private:
  struct Recent {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t iid = 0;
  };
  std::array<Recent, 64> recent_{};
  std::unordered_map<std::string_view, std::uint64_t> ids_;
};

struct Annotation {
  std::string_view name;
  std::string_view value;
};

struct CounterValue {
  std::uint64_t uuid;
  std::uint64_t value;
};

class PerfettoWriter {
 public:
  PerfettoWriter(TextOutput& out, std::uint64_t clock_hz) : out_(out), clock_hz_(clock_hz) {}

  void descriptor(const Message& track_descriptor, std::uint64_t flags) {
    packet_.add_varint(packet::SEQUENCE_ID, SEQUENCE);
    packet_.add_varint(packet::SEQUENCE_FLAGS, flags);
    packet_.add_message(packet::TRACK_DESCRIPTOR, track_descriptor);
    finish_packet();
  }

  void begin(std::uint64_t cycles, std::uint64_t track_uuid, std::string_view name,
             std::string_view category, std::initializer_list<Annotation> annotations,
             std::initializer_list<CounterValue> counters) {
    start_event(event::SLICE_BEGIN, track_uuid);
    event_.add_varint(event::NAME_IID, intern(names_, interned::EVENT_NAMES, name));
    event_.add_varint(event::CATEGORY_IIDS,
                      intern(categories_, interned::EVENT_CATEGORIES, category));
    for (const Annotation& item : annotations) {
      annotation_.clear();
      annotation_.add_varint(
          annotation::NAME_IID,
          intern(annotation_names_, interned::DEBUG_ANNOTATION_NAMES, item.name));
      annotation_.add_varint(
          annotation::STRING_VALUE_IID,
          intern(annotation_values_, interned::DEBUG_ANNOTATION_STRING_VALUES, item.value));
      event_.add_message(event::DEBUG_ANNOTATIONS, annotation_);
    }
    add_counters(counters);
    finish_event(cycles);
  }

  void end(std::uint64_t cycles, std::uint64_t track_uuid,
           std::initializer_list<CounterValue> counters = {}) {
    start_event(event::SLICE_END, track_uuid);
    add_counters(counters);
    finish_event(cycles);
  }

 private:
  void start_event(std::uint64_t type, std::uint64_t track_uuid) {
    event_.clear();
    interned_.clear();
    event_.add_varint(event::TYPE, type);
    event_.add_varint(event::TRACK_UUID, track_uuid);
  }

  void add_counters(std::initializer_list<CounterValue> counters) {
    for (const CounterValue& c : counters)
      event_.add_varint(event::EXTRA_COUNTER_TRACK_UUIDS, c.uuid);
    for (const CounterValue& c : counters) event_.add_varint(event::EXTRA_COUNTER_VALUES, c.value);
  }

  // The text's number; a new text goes into this packet's interned data.
  std::uint64_t intern(Interner& table, std::uint32_t field, std::string_view text) {
    const auto [iid, fresh] = table.intern(text);
    if (fresh) {
      entry_.clear();
      entry_.add_varint(interned::IID, iid);
      entry_.add_bytes(interned::TEXT, text);
      interned_.add_message(field, entry_);
    }
    return iid;
  }

  void finish_event(std::uint64_t cycles) {
    packet_.add_varint(packet::TIMESTAMP, to_nanoseconds(cycles, clock_hz_));
    packet_.add_varint(packet::SEQUENCE_ID, SEQUENCE);
    packet_.add_varint(packet::SEQUENCE_FLAGS, packet::NEEDS_INCREMENTAL_STATE);
    packet_.add_message(packet::TRACK_EVENT, event_);
    if (!interned_.empty()) packet_.add_message(packet::INTERNED_DATA, interned_);
    finish_packet();
  }

  void finish_packet() {
    head_.clear();
    protobuf::put_varint(head_, std::uint64_t{trace::PACKET} << 3 |
                                    static_cast<std::uint8_t>(protobuf::WireType::LengthDelimited));
    protobuf::put_varint(head_, packet_.bytes().size());
    out_.put(head_);
    out_.put(packet_.bytes());
    packet_.clear();
  }

  TextOutput& out_;
  std::uint64_t clock_hz_;
  Message packet_, event_, interned_, annotation_, entry_;
  std::string head_;
  Interner names_, categories_, annotation_names_, annotation_values_;
};

Message process_track(std::uint64_t clock_hz) {
  Message process;
  process.add_varint(process::PID, PID);
  process.add_bytes(process::NAME,
                    clock_hz == 0
                        ? std::string("cycle profile (clock rate unknown: times are cycles, one "
                                      "cycle shown as one microsecond)")
                        : fmt::format("cycle profile (clock {})", format_clock(clock_hz)));
  Message descriptor;
  descriptor.add_varint(track::UUID, PROCESS_UUID);
  descriptor.add_message(track::PROCESS, process);
  return descriptor;
}

Message tile_track(std::size_t position, std::uint32_t physical_tile) {
  const std::string name = fmt::format("tile {}", physical_tile);
  Message thread;
  thread.add_varint(thread::PID, PID);
  thread.add_varint(thread::TID, position + 1);
  thread.add_bytes(thread::NAME, name);
  Message descriptor;
  descriptor.add_varint(track::UUID, TILE_UUID + position);
  descriptor.add_varint(track::PARENT_UUID, PROCESS_UUID);
  descriptor.add_bytes(track::NAME, name);
  descriptor.add_message(track::THREAD, thread);
  return descriptor;
}

Message counter_track(std::size_t kind) {
  Message unit;
  unit.add_varint(counter::UNIT, counter::UNIT_COUNT);
  Message descriptor;
  descriptor.add_varint(track::UUID, COUNTER_UUID + kind);
  descriptor.add_varint(track::PARENT_UUID, PROCESS_UUID);
  descriptor.add_bytes(track::NAME, fmt::format("tiles in {}", dp::to_string(STEP_KINDS[kind])));
  descriptor.add_message(track::COUNTER, unit);
  return descriptor;
}

// A step's exchange activities as nested slices, in order of their start. An activity that
// begins inside another and outlasts it is cut at the other's end, since slices on one track
// nest.
void write_activities(PerfettoWriter& writer, std::uint64_t track_uuid, std::uint64_t step_start,
                      const dp::CycleSample& sample) {
  const auto& activities = sample.step.exchange_activities;
  if (activities.empty()) return;
  const std::uint32_t cycles = dp::step_cycles(sample);
  struct Interval {
    std::uint64_t begin, end;
    std::string_view name;
  };
  std::vector<Interval> intervals;
  intervals.reserve(activities.size());
  for (const dp::ProfileExchangeActivity& activity : activities) {
    const dp::ActivitySpan span = dp::activity_span(activity, cycles);
    intervals.push_back({step_start + span.begin, step_start + span.begin + span.length,
                         dp::to_string(activity.kind)});
  }
  std::stable_sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::vector<std::uint64_t> open;  // ends of the open slices, innermost last
  for (Interval interval : intervals) {
    while (!open.empty() && open.back() <= interval.begin) {
      writer.end(open.back(), track_uuid);
      open.pop_back();
    }
    if (!open.empty()) interval.end = std::min(interval.end, open.back());
    writer.begin(interval.begin, track_uuid, interval.name, ACTIVITY_CATEGORY, {}, {});
    open.push_back(interval.end);
  }
  while (!open.empty()) {
    writer.end(open.back(), track_uuid);
    open.pop_back();
  }
}

// How many tiles are in a selected step of each kind, walking the selected steps' boundaries in
// time order (ties in report order). For selected tile t, entry 2j is the count of its j-th
// selected step's kind once that step has begun, entry 2j - 1 that of step j - 1's kind once it
// has ended. Every tile's steps are `starts` (its time line) apart, so without a selection the
// end of one step and the begin of the next are one boundary.
std::vector<std::vector<std::uint32_t>> kind_counts(
    const dp::ProfileReport& report, const std::vector<dp::SelectedTile>& selected,
    const std::vector<std::vector<std::uint64_t>>& starts) {
  struct Cursor {
    std::uint64_t cycles;  // time of the boundary
    std::size_t tile;      // position in `selected`
    std::size_t boundary;  // boundary j ends selected step j - 1 and starts selected step j
    bool ending;           // step j - 1 has yet to end; else step j begins now
    bool operator>(const Cursor& other) const {
      return std::tie(cycles, tile) > std::tie(other.cycles, other.tile);
    }
  };
  std::vector<std::vector<std::uint32_t>> counts(selected.size());
  std::priority_queue<Cursor, std::vector<Cursor>, std::greater<>> boundaries;
  for (std::size_t t = 0; t < selected.size(); ++t) {
    const std::vector<std::size_t>& chosen = selected[t].samples;
    counts[t].resize(2 * chosen.size());
    if (!chosen.empty()) boundaries.push({starts[t][chosen.front()], t, 0, false});
  }
  std::array<std::uint32_t, STEP_KINDS.size()> in_kind{};
  while (!boundaries.empty()) {
    Cursor at = boundaries.top();
    boundaries.pop();
    const auto& samples = report.tiles[selected[at.tile].tile].samples;
    const std::vector<std::size_t>& chosen = selected[at.tile].samples;
    if (at.ending) {
      counts[at.tile][2 * at.boundary - 1] =
          --in_kind[kind_index(samples[chosen[at.boundary - 1]].step.kind)];
      if (at.boundary == chosen.size()) continue;
      const std::uint64_t begin = starts[at.tile][chosen[at.boundary]];
      if (begin != at.cycles) {
        boundaries.push({begin, at.tile, at.boundary, false});
        continue;
      }
    }
    const std::size_t sample = chosen[at.boundary];
    counts[at.tile][2 * at.boundary] = ++in_kind[kind_index(samples[sample].step.kind)];
    boundaries.push({starts[at.tile][sample] + dp::step_cycles(samples[sample]), at.tile,
                     at.boundary + 1, true});
  }
  return counts;
}

}  // namespace

void write_report_perfetto(const dp::ProfileReport& report, TextOutput& out,
                           const dp::SampleSelection& selection) {
  const std::vector<dp::SelectedTile> selected = dp::select_samples(report, selection);
  PerfettoWriter writer(out, report.clock_hz);
  writer.descriptor(process_track(report.clock_hz), packet::INCREMENTAL_STATE_CLEARED);
  for (std::size_t kind = 0; kind < STEP_KINDS.size(); ++kind) {
    writer.descriptor(counter_track(kind), packet::NEEDS_INCREMENTAL_STATE);
  }
  // Tracks are numbered by report position, as in the JSON trace.
  for (const dp::SelectedTile& tile : selected) {
    writer.descriptor(tile_track(tile.tile, report.tiles[tile.tile].physical_tile),
                      packet::NEEDS_INCREMENTAL_STATE);
  }

  std::vector<std::vector<std::uint64_t>> starts;
  starts.reserve(selected.size());
  for (const dp::SelectedTile& tile : selected) {
    starts.push_back(dp::tile_timeline(report.tiles[tile.tile]));
  }
  const std::vector<std::vector<std::uint32_t>> counts = kind_counts(report, selected, starts);
  // Tile after tile, which reads the report in its own order; a trace reader orders the events
  // by time.
  for (std::size_t t = 0; t < selected.size(); ++t) {
    const auto& samples = report.tiles[selected[t].tile].samples;
    const std::vector<std::size_t>& chosen = selected[t].samples;
    const std::uint64_t track_uuid = TILE_UUID + selected[t].tile;
    for (std::size_t j = 0; j <= chosen.size() && !chosen.empty(); ++j) {
      if (j > 0) {
        const dp::CycleSample& previous = samples[chosen[j - 1]];
        writer.end(starts[t][chosen[j - 1]] + dp::step_cycles(previous), track_uuid,
                   {{COUNTER_UUID + kind_index(previous.step.kind), counts[t][2 * j - 1]}});
      }
      if (j == chosen.size()) break;
      const std::uint64_t cycles = starts[t][chosen[j]];
      const dp::CycleSample& sample = samples[chosen[j]];
      const dp::ProfileStep& step = sample.step;
      const std::string_view kind_name = dp::to_string(step.kind);
      writer.begin(cycles, track_uuid, step.operation, kind_name,
                   {{"kind", kind_name}, {"kernel", step.kernel}},
                   {{COUNTER_UUID + kind_index(step.kind), counts[t][2 * j]}});
      write_activities(writer, track_uuid, cycles, sample);
    }
  }
}

}  // namespace dovapkg
