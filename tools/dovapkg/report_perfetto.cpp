// The report as a trace in the protobuf trace format: a Trace of TracePackets, all on one packet
// sequence. Names are interned: each distinct text travels once, later packets refer to it by a
// number, so a million steps with a few dozen operation and kernel names stay small.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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
class Nanoseconds {
 public:
  explicit Nanoseconds(std::uint64_t clock_hz)
      : clock_hz_(clock_hz),
        narrow_limit_(clock_hz == 0 ? 0 : (UINT64_MAX - clock_hz / 2) / 1'000'000'000u) {}

  // Whether `cycles` from the first reading are at most 2^64 - 1 nanoseconds.
  bool fits(std::uint64_t cycles) const {
    if (clock_hz_ == 0) return cycles <= UINT64_MAX / 1000;
    __extension__ using Wide = unsigned __int128;
    return (Wide{cycles} * 1'000'000'000u + clock_hz_ / 2) / clock_hz_ <= UINT64_MAX;
  }

  std::uint64_t operator()(std::uint64_t cycles) const {
    if (clock_hz_ == 0) return cycles * 1000;
    // The rounded quotient in 64 bits while the dividend fits there, which is several times
    // quicker than in 128 bits: time lines up to about 1.8 * 10^10 cycles (12 s at 1.5 GHz).
    if (cycles <= narrow_limit_) return (cycles * 1'000'000'000u + clock_hz_ / 2) / clock_hz_;
    __extension__ using Wide = unsigned __int128;
    return static_cast<std::uint64_t>((Wide{cycles} * 1'000'000'000u + clock_hz_ / 2) / clock_hz_);
  }

 private:
  std::uint64_t clock_hz_;
  std::uint64_t narrow_limit_;  // the most cycles whose dividend fits in 64 bits
};

// Numbers for texts, from 1 up, one table per kind of interned text. The texts are views of the
// report and of constants, alive and unchanged while the trace is written; a text met again at
// the same address (a kind name, an annotation name) is found without hashing it. The others,
// one per step for operations and kernels, are looked up in an open-addressing table with a
// hash that takes eight bytes at a time, as a trace has a few distinct names met a million
// times.
class Interner {
 public:
  Interner() : slots_(64) {}

  // The text's number, and whether it is new (then this packet must send it).
  std::pair<std::uint64_t, bool> intern(std::string_view text) {
    Recent& recent = recent_[reinterpret_cast<std::uintptr_t>(text.data()) / 8 % recent_.size()];
    if (recent.data == text.data() && recent.size == text.size()) return {recent.iid, false};
    const std::uint64_t hash = hash_text(text);
    std::size_t at = hash & (slots_.size() - 1);
    while (slots_[at].iid != 0) {
      const Slot& slot = slots_[at];
      if (slot.hash == hash && slot.text == text) {
        recent = {text.data(), text.size(), slot.iid};
        return {slot.iid, false};
      }
      at = (at + 1) & (slots_.size() - 1);
    }
    const std::uint64_t iid = ++count_;
    slots_[at] = {text, hash, iid};
    // At most half full, so that a search ends soon at an empty slot.
    if (2 * count_ > slots_.size()) grow();
    recent = {text.data(), text.size(), iid};
    return {iid, true};
  }

 private:
  struct Recent {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t iid = 0;
  };
  struct Slot {
    std::string_view text;
    std::uint64_t hash = 0;
    std::uint64_t iid = 0;  // 0 for an empty slot
  };

  static std::uint64_t hash_text(std::string_view text) {
    constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15u;
    std::uint64_t hash = text.size() * MULTIPLIER;
    const auto mix = [&hash](std::uint64_t word) {
      hash = (hash ^ word) * MULTIPLIER;
      hash ^= hash >> 32;
    };
    const auto load = [&text](std::size_t at) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      return word;
    };
    if (text.size() < 8) {
      std::uint64_t word = 0;
      for (const char c : text) word = word << 8 | static_cast<unsigned char>(c);
      mix(word);
      return hash;
    }
    for (std::size_t at = 0; at + 8 < text.size(); at += 8) mix(load(at));
    // The last eight bytes, which may overlap the words before.
    mix(load(text.size() - 8));
    return hash;
  }

  void grow() {
    std::vector<Slot> slots(2 * slots_.size());
    for (const Slot& slot : slots_) {
      if (slot.iid == 0) continue;
      std::size_t at = slot.hash & (slots.size() - 1);
      while (slots[at].iid != 0) at = (at + 1) & (slots.size() - 1);
      slots[at] = slot;
    }
    slots_ = std::move(slots);
  }

  std::array<Recent, 64> recent_{};
  std::vector<Slot> slots_;  // a power of two of them
  std::uint64_t count_ = 0;
};

struct Annotation {
  std::string_view name;
  std::string_view value;
};

struct CounterValue {
  std::uint64_t uuid;
  std::uint64_t value;
};

// Writes packets, each straight into one block that then goes to the output whole; the nested
// track event and its annotations are written in place.
class PerfettoWriter {
 public:
  PerfettoWriter(TextOutput& out, std::uint64_t clock_hz) : out_(out), nanoseconds_(clock_hz) {}

  void descriptor(const Message& track_descriptor, std::uint64_t flags) {
    const std::size_t packet = packet_.open(trace::PACKET);
    packet_.add_varint(packet::SEQUENCE_ID, SEQUENCE);
    packet_.add_varint(packet::SEQUENCE_FLAGS, flags);
    packet_.add_message(packet::TRACK_DESCRIPTOR, track_descriptor);
    finish_packet(packet);
  }

  void begin(std::uint64_t cycles, std::uint64_t track_uuid, std::string_view name,
             std::string_view category, std::initializer_list<Annotation> annotations,
             std::initializer_list<CounterValue> counters) {
    const Marks marks = start_event(cycles, event::SLICE_BEGIN, track_uuid);
    packet_.add_varint(event::NAME_IID, intern(names_, interned::EVENT_NAMES, name));
    packet_.add_varint(event::CATEGORY_IIDS,
                       intern(categories_, interned::EVENT_CATEGORIES, category));
    for (const Annotation& item : annotations) {
      const std::size_t annotation = packet_.open(event::DEBUG_ANNOTATIONS);
      packet_.add_varint(annotation::NAME_IID,
                         intern(annotation_names_, interned::DEBUG_ANNOTATION_NAMES, item.name));
      packet_.add_varint(
          annotation::STRING_VALUE_IID,
          intern(annotation_values_, interned::DEBUG_ANNOTATION_STRING_VALUES, item.value));
      packet_.close(annotation);
    }
    add_counters(counters);
    finish_event(marks);
  }

  void end(std::uint64_t cycles, std::uint64_t track_uuid,
           std::initializer_list<CounterValue> counters = {}) {
    const Marks marks = start_event(cycles, event::SLICE_END, track_uuid);
    add_counters(counters);
    finish_event(marks);
  }

 private:
  struct Marks {
    std::size_t packet, event;
  };

  Marks start_event(std::uint64_t cycles, std::uint64_t type, std::uint64_t track_uuid) {
    interned_.clear();
    const std::size_t packet = packet_.open(trace::PACKET);
    packet_.add_varint(packet::TIMESTAMP, nanoseconds_(cycles));
    packet_.add_varint(packet::SEQUENCE_ID, SEQUENCE);
    packet_.add_varint(packet::SEQUENCE_FLAGS, packet::NEEDS_INCREMENTAL_STATE);
    const std::size_t event = packet_.open(packet::TRACK_EVENT);
    packet_.add_varint(event::TYPE, type);
    packet_.add_varint(event::TRACK_UUID, track_uuid);
    return {packet, event};
  }

  void add_counters(std::initializer_list<CounterValue> counters) {
    for (const CounterValue& c : counters) {
      packet_.add_varint(event::EXTRA_COUNTER_TRACK_UUIDS, c.uuid);
    }
    for (const CounterValue& c : counters) packet_.add_varint(event::EXTRA_COUNTER_VALUES, c.value);
  }

  // The text's number; a new text goes into this packet's interned data, which follows the event.
  std::uint64_t intern(Interner& table, std::uint32_t field, std::string_view text) {
    const auto [iid, fresh] = table.intern(text);
    if (fresh) {
      const std::size_t entry = interned_.open(field);
      interned_.add_varint(interned::IID, iid);
      interned_.add_bytes(interned::TEXT, text);
      interned_.close(entry);
    }
    return iid;
  }

  void finish_event(const Marks& marks) {
    packet_.close(marks.event);
    if (!interned_.empty()) packet_.add_message(packet::INTERNED_DATA, interned_);
    finish_packet(marks.packet);
  }

  void finish_packet(std::size_t packet) {
    packet_.close(packet);
    out_.put(packet_.bytes());
    packet_.clear();
  }

  TextOutput& out_;
  Nanoseconds nanoseconds_;
  Message packet_, interned_;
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
// nest. The lists are kept from step to step, with their memory.
class ActivitySlices {
 public:
  void write(PerfettoWriter& writer, std::uint64_t track_uuid, std::uint64_t step_start,
             const dp::CycleSample& sample) {
    const auto& activities = sample.step.exchange_activities;
    if (activities.empty()) return;
    const std::uint32_t cycles = dp::step_cycles(sample);
    intervals_.clear();
    for (const dp::ProfileExchangeActivity& activity : activities) {
      const dp::ActivitySpan span = dp::activity_span(activity, cycles);
      intervals_.push_back({step_start + span.begin, step_start + span.begin + span.length,
                            dp::to_string(activity.kind)});
    }
    const auto earlier = [](const Interval& a, const Interval& b) {
      return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    };
    // Activities mostly come in order already; sorting then would change nothing.
    if (!std::is_sorted(intervals_.begin(), intervals_.end(), earlier)) {
      std::stable_sort(intervals_.begin(), intervals_.end(), earlier);
    }
    for (Interval interval : intervals_) {
      while (!open_.empty() && open_.back() <= interval.begin) {
        writer.end(open_.back(), track_uuid);
        open_.pop_back();
      }
      if (!open_.empty()) interval.end = std::min(interval.end, open_.back());
      writer.begin(interval.begin, track_uuid, interval.name, ACTIVITY_CATEGORY, {}, {});
      open_.push_back(interval.end);
    }
    while (!open_.empty()) {
      writer.end(open_.back(), track_uuid);
      open_.pop_back();
    }
  }

 private:
  struct Interval {
    std::uint64_t begin, end;
    std::string_view name;
  };
  std::vector<Interval> intervals_;
  std::vector<std::uint64_t> open_;  // ends of the open slices, innermost last
};

// The selected steps' boundaries on their tiles' time lines, and how many tiles are in a selected
// step of each kind over time. Selected tile t's boundaries are its selected steps' begins and
// ends in turn (the begin of step j is boundary 2j, its end 2j + 1); the count at a boundary is
// that of its step's kind just after it, all tiles' boundaries being taken in the order of the
// trace's times (whole nanoseconds), ties in report order. A reader shows, of the values at one
// time, the last one written, and the tiles are written in report order: so the value shown at a
// time counts every step boundary at it, however many cycles round to it.
class StepBoundaries {
 public:
  StepBoundaries(const dp::ProfileReport& report, const std::vector<dp::SelectedTile>& selected,
                 const Nanoseconds& nanoseconds);

  std::uint64_t time(std::size_t tile, std::size_t boundary) const {
    return times_[first_[tile] + boundary];
  }
  std::uint32_t count(std::size_t tile, std::size_t boundary) const {
    return counts_[first_[tile] + boundary];
  }

 private:
  std::vector<std::size_t> first_;  // per selected tile, its first boundary; one more at the end
  std::vector<std::uint64_t> times_;
  std::vector<std::uint32_t> counts_;
};

StepBoundaries::StepBoundaries(const dp::ProfileReport& report,
                               const std::vector<dp::SelectedTile>& selected,
                               const Nanoseconds& nanoseconds) {
  // The boundaries' times and kinds, tile after tile, in arrays of their own: the sweep takes
  // them in an order that jumps between tiles, where reading the large sample records would miss
  // the cache at nearly every boundary. Each tile's kinds are read just after its time line,
  // while its samples are still cached. Every tile starts at an even index, so boundary b
  // belongs to step b / 2.
  first_.reserve(selected.size() + 1);
  std::size_t boundaries = 0;
  for (const dp::SelectedTile& tile : selected) boundaries += 2 * tile.samples.size();
  std::vector<std::uint8_t> kinds;
  times_.reserve(boundaries);
  kinds.reserve(boundaries / 2);
  for (const dp::SelectedTile& tile : selected) {
    first_.push_back(times_.size());
    const auto& samples = report.tiles[tile.tile].samples;
    const std::vector<std::uint64_t> starts = dp::tile_timeline(report.tiles[tile.tile]);
    for (const std::size_t s : tile.samples) {
      // A step ends where the next one on the tile's time line begins.
      times_.push_back(starts[s]);
      times_.push_back(starts[s + 1]);
      kinds.push_back(static_cast<std::uint8_t>(kind_index(samples[s].step.kind)));
    }
  }
  first_.push_back(times_.size());
  counts_.resize(times_.size());
  // The order of the sweep: the trace's times. Rounding keeps each tile's boundaries in order.
  std::vector<std::uint64_t> keys(times_.size());
  for (std::size_t b = 0; b < times_.size(); ++b) keys[b] = nanoseconds(times_[b]);

  // A heap of one cursor per tile, at its next boundary, earliest on top. A tile's boundaries
  // come in time order, so taking the top one and moving that tile's cursor on merges them all.
  struct Cursor {
    std::uint64_t time;
    std::size_t tile;
  };
  const auto later = [](const Cursor& a, const Cursor& b) {
    return a.time != b.time ? a.time > b.time : a.tile > b.tile;
  };
  std::vector<Cursor> heap;
  std::vector<std::size_t> next(first_.begin(), first_.end() - 1);
  for (std::size_t t = 0; t < selected.size(); ++t) {
    if (next[t] < first_[t + 1]) heap.push_back({keys[next[t]], t});
  }
  std::make_heap(heap.begin(), heap.end(), later);
  // Puts `item` on top in place of the top cursor and lets it sink to its place.
  const auto replace_top = [&heap, &later](const Cursor item) {
    const std::size_t size = heap.size();
    std::size_t hole = 0;
    for (std::size_t child = 1; child < size; child = 2 * hole + 1) {
      if (child + 1 < size && later(heap[child], heap[child + 1])) ++child;
      if (!later(item, heap[child])) break;
      heap[hole] = heap[child];
      hole = child;
    }
    heap[hole] = item;
  };

  std::array<std::uint32_t, STEP_KINDS.size()> in_kind{};
  while (!heap.empty()) {
    const auto [time, tile] = heap.front();
    const std::size_t end = first_[tile + 1];
    std::size_t b = next[tile];
    // The tile's boundaries at this time follow at once (a step's end and the next one's begin,
    // without a selection): its cursor stays the earliest.
    do {
      std::uint32_t& count = in_kind[kinds[b / 2]];
      counts_[b] = b % 2 == 0 ? ++count : --count;
    } while (++b < end && keys[b] == time);
    next[tile] = b;
    if (b < end) {
      // The other tiles mostly take their turns before this one's next: its coming boundaries,
      // fetched now, are in the cache by then.
      const std::size_t ahead = std::min(b + 16, end - 1);
      __builtin_prefetch(&keys[ahead]);
      __builtin_prefetch(&counts_[ahead], 1);
      replace_top({keys[b], tile});
    } else {
      const Cursor last = heap.back();
      heap.pop_back();
      if (!heap.empty()) replace_top(last);
    }
  }
}

}  // namespace

std::optional<std::string> perfetto_time_overflow(const dp::ProfileReport& report,
                                                  const dp::SampleSelection& selection) {
  const Nanoseconds nanoseconds(report.clock_hz);
  for (const dp::SelectedTile& selected : dp::select_samples(report, selection)) {
    if (selected.samples.empty()) continue;
    const dp::TileProfile& tile = report.tiles[selected.tile];
    // The latest time of the tile is the end of its last selected step. At most 2^32 cycles a
    // step and fewer than 2^32 steps: the sum fits.
    std::uint64_t cycles = 0;
    for (std::size_t s = 0; s <= selected.samples.back(); ++s) {
      cycles += dp::step_cycles(tile.samples[s]);
    }
    if (!nanoseconds.fits(cycles)) {
      return fmt::format(
          "tile {}'s time line of {} cycles passes 2^64 - 1 nanoseconds at this clock rate, which "
          "the trace's times cannot hold (--trace can)",
          tile.physical_tile, cycles);
    }
  }
  return std::nullopt;
}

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

  const StepBoundaries boundaries(report, selected, Nanoseconds(report.clock_hz));
  ActivitySlices activities;
  // Tile after tile, which reads the report in its own order; a trace reader orders the events
  // by time.
  for (std::size_t t = 0; t < selected.size(); ++t) {
    const auto& samples = report.tiles[selected[t].tile].samples;
    const std::vector<std::size_t>& chosen = selected[t].samples;
    const std::uint64_t track_uuid = TILE_UUID + selected[t].tile;
    for (std::size_t j = 0; j <= chosen.size() && !chosen.empty(); ++j) {
      if (j > 0) {
        const dp::CycleSample& previous = samples[chosen[j - 1]];
        writer.end(
            boundaries.time(t, 2 * j - 1), track_uuid,
            {{COUNTER_UUID + kind_index(previous.step.kind), boundaries.count(t, 2 * j - 1)}});
      }
      if (j == chosen.size()) break;
      const std::uint64_t cycles = boundaries.time(t, 2 * j);
      const dp::CycleSample& sample = samples[chosen[j]];
      const dp::ProfileStep& step = sample.step;
      const std::string_view kind_name = dp::to_string(step.kind);
      writer.begin(cycles, track_uuid, step.operation, kind_name,
                   {{"kind", kind_name}, {"kernel", step.kernel}},
                   {{COUNTER_UUID + kind_index(step.kind), boundaries.count(t, 2 * j)}});
      activities.write(writer, track_uuid, cycles, sample);
    }
  }
}

}  // namespace dovapkg
