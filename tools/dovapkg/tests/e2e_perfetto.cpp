// The protobuf trace of `report --perfetto`, decoded by protoc against a minimal description of
// the trace format (data/perfetto_trace.proto) and checked against the JSON trace of the same
// report: the same tracks and slices, names interned once, sequence flags, and counters that
// agree with the slices.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "json_form.hpp"
#include "process.hpp"
#include "profiled_app.hpp"

namespace dovapkg::testing {
namespace {

namespace dp = dova::package;

const std::filesystem::path DATA = DOVAPKG_TEST_DATA;

// protoc's text form as a tree: fields by name, each with its values or nested messages in order.
struct Node {
  std::map<std::string, std::vector<std::string>> values;
  std::map<std::string, std::vector<Node>> children;

  const std::string& value(const std::string& name) const { return values.at(name).at(0); }
  bool has(const std::string& name) const { return values.contains(name); }
  std::uint64_t number(const std::string& name) const { return std::stoull(value(name)); }
  const std::vector<Node>& all(const std::string& name) const {
    static const std::vector<Node> none;
    const auto found = children.find(name);
    return found == children.end() ? none : found->second;
  }
  const Node* child(const std::string& name) const {
    const auto& list = all(name);
    return list.empty() ? nullptr : &list.front();
  }
};

// A quoted text of protoc's output: C escapes, octal for bytes that are not printable.
std::string unquote(const std::string& text) {
  if (text.size() < 2 || text.front() != '"') return text;
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c >= '0' && c <= '7') {
      int value = 0;
      for (int k = 0; k < 3 && text[i] >= '0' && text[i] <= '7'; ++k, ++i) {
        value = value * 8 + (text[i] - '0');
      }
      --i;
      out += static_cast<char>(value);
    } else {
      const std::map<char, char> escapes{{'n', '\n'}, {'t', '\t'}, {'r', '\r'}};
      out += escapes.contains(c) ? escapes.at(c) : c;
    }
  }
  return out;
}

Node parse_text_form(const std::string& text) {
  Node root;
  std::vector<Node*> open{&root};
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    line.erase(0, line.find_first_not_of(' '));
    if (line.empty()) continue;
    if (line == "}") {
      open.pop_back();
    } else if (line.back() == '{') {
      const std::string name = line.substr(0, line.find(' '));
      open.back()->children[name].emplace_back();
      open.push_back(&open.back()->children[name].back());
    } else {
      const std::size_t colon = line.find(": ");
      open.back()->values[line.substr(0, colon)].push_back(unquote(line.substr(colon + 2)));
    }
  }
  return root;
}

struct Slice {
  std::string name;
  std::string category;
  double start_ns;
  double end_ns;
  bool operator<(const Slice& other) const {
    return std::tie(start_ns, other.end_ns, name) < std::tie(other.start_ns, end_ns, other.name);
  }
};

class PerfettoTrace : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
#ifndef DOVAPKG_PROTOC
    GTEST_SKIP() << "protoc was not found when the tests were configured";
#endif
  }

  Node decode(const std::string& trace) const {
#ifdef DOVAPKG_PROTOC
    const std::string command = std::string(DOVAPKG_PROTOC) + " --proto_path=" + DATA.string() +
                                " --decode=perfetto.protos.Trace perfetto_trace.proto < " +
                                path(trace).string() + " > " + path("decoded.txt").string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
#endif
    return parse_text_form(read_text(path("decoded.txt")));
  }

  // Checks the protobuf trace against the JSON trace of the same report and selection.
  void check(const std::string& report, const std::vector<std::string>& selection = {}) {
    std::vector<std::string> args{"report", report, "--trace", "t.json", "--perfetto", "t.pftrace"};
    args.insert(args.end(), selection.begin(), selection.end());
    ASSERT_EQ(run(args).status, 0);
    const auto json = parse_json(read_text(path("t.json")));
    ASSERT_TRUE(json);
    const Node trace = decode("t.pftrace");
    const auto& packets = trace.all("packet");
    ASSERT_FALSE(packets.empty());

    // Sequence: one sequence, its state cleared by the first packet and needed by the others.
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].number("trusted_packet_sequence_id"), 1u);
      EXPECT_EQ(packets[i].number("sequence_flags"), i == 0 ? 1u : 2u) << i;
    }

    // Interned texts: each number defined once, before its first use.
    std::map<std::string, std::map<std::uint64_t, std::string>> interned;
    std::map<std::uint64_t, std::string> tracks;  // uuid -> tile track name
    std::map<std::uint64_t, std::string> counters;
    std::map<std::uint64_t, std::vector<Slice>> slices;
    std::map<std::uint64_t, std::vector<Slice>> open;
    std::map<std::uint64_t, std::vector<std::pair<double, std::int64_t>>> counter_values;
    int processes = 0;
    const auto lookup = [&](const std::string& table, std::uint64_t iid) {
      const auto found = interned[table].find(iid);
      EXPECT_NE(found, interned[table].end()) << table << " " << iid << " used before defined";
      return found == interned[table].end() ? std::string() : found->second;
    };
    for (const Node& packet : packets) {
      if (const Node* data = packet.child("interned_data")) {
        for (const char* table : {"event_names", "event_categories", "debug_annotation_names",
                                  "debug_annotation_string_values"}) {
          for (const Node& entry : data->all(table)) {
            const std::string text = entry.has("name") ? entry.value("name") : entry.value("str");
            EXPECT_TRUE(interned[table].emplace(entry.number("iid"), text).second)
                << table << " " << text << " interned twice";
          }
        }
      }
      if (const Node* descriptor = packet.child("track_descriptor")) {
        if (descriptor->child("process")) ++processes;
        if (descriptor->child("thread")) {
          tracks[descriptor->number("uuid")] = descriptor->value("name");
        }
        if (descriptor->child("counter")) {
          counters[descriptor->number("uuid")] = descriptor->value("name");
        }
      }
      if (const Node* event = packet.child("track_event")) {
        const std::uint64_t track = event->number("track_uuid");
        const double ns = static_cast<double>(packet.number("timestamp"));
        if (event->value("type") == "TYPE_SLICE_BEGIN") {
          open[track].push_back({lookup("event_names", event->number("name_iid")),
                                 lookup("event_categories", event->number("category_iids")), ns,
                                 0});
          std::map<std::string, std::string> annotations;
          for (const Node& a : event->all("debug_annotations")) {
            annotations[lookup("debug_annotation_names", a.number("name_iid"))] =
                lookup("debug_annotation_string_values", a.number("string_value_iid"));
          }
          if (open[track].back().category != "exchange activity") {
            EXPECT_EQ(annotations["kind"], open[track].back().category);
            EXPECT_TRUE(annotations.contains("kernel"));
          }
        } else {
          ASSERT_EQ(event->value("type"), "TYPE_SLICE_END");
          ASSERT_FALSE(open[track].empty());
          Slice slice = open[track].back();
          open[track].pop_back();
          slice.end_ns = ns;
          slices[track].push_back(slice);
        }
        if (event->has("extra_counter_track_uuids")) {
          const auto& uuids = event->values.at("extra_counter_track_uuids");
          const auto& values = event->values.at("extra_counter_values");
          ASSERT_EQ(uuids.size(), values.size());
          for (std::size_t i = 0; i < uuids.size(); ++i) {
            counter_values[std::stoull(uuids[i])].emplace_back(ns, std::stoll(values[i]));
          }
        }
      }
    }
    EXPECT_EQ(processes, 1);
    for (const auto& [track, stack] : open) EXPECT_TRUE(stack.empty()) << "track " << track;

    // The JSON trace's tracks and complete events, by thread id.
    std::map<std::uint64_t, std::string> json_tracks;
    std::map<std::uint64_t, std::vector<Slice>> json_slices;
    for (const Json& event : (*json)["traceEvents"]) {
      if (event["ph"] == "M" && event["name"] == "thread_name") {
        json_tracks[event["tid"].get<std::uint64_t>()] = event["args"]["name"];
      }
      if (event["ph"] == "X") {
        const double ts = event["ts"].get<double>() * 1000;
        json_slices[event["tid"].get<std::uint64_t>()].push_back(
            {event["name"], event["cat"], ts, ts + event["dur"].get<double>() * 1000});
      }
    }
    ASSERT_EQ(tracks.size(), json_tracks.size());
    std::size_t compared = 0;
    for (const auto& [tid, name] : json_tracks) {
      const std::uint64_t uuid = 16 + tid;
      ASSERT_TRUE(tracks.contains(uuid)) << name;
      EXPECT_EQ(tracks[uuid], name);
      auto ours = slices[uuid];
      auto theirs = json_slices[tid];
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
      ASSERT_EQ(ours.size(), theirs.size()) << name;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].name, theirs[i].name);
        EXPECT_EQ(ours[i].category, theirs[i].category);
        // Nanoseconds are rounded; the JSON microseconds are not.
        EXPECT_NEAR(ours[i].start_ns, theirs[i].start_ns, 0.51) << name << " slice " << i;
        if (ours[i].category == "exchange activity") {
          // An activity that overlaps another partly is cut to nest inside it.
          EXPECT_LE(ours[i].end_ns, theirs[i].end_ns + 0.51) << name << " slice " << i;
        } else {
          EXPECT_NEAR(ours[i].end_ns, theirs[i].end_ns, 0.51) << name << " slice " << i;
        }
        ++compared;
      }
    }
    EXPECT_GT(compared, 0u);

    // Counters: after the last value at each moment, the count of tiles in a step of that kind.
    ASSERT_EQ(counters.size(), 4u);
    for (const auto& [uuid, name] : counters) {
      const std::string kind = name.substr(std::string("tiles in ").size());
      // In time order; values at one moment keep their order in the file.
      auto values = counter_values[uuid];
      std::stable_sort(values.begin(), values.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      // A kind without steps (all left out by a selection) has no values.
      const bool any_step = std::ranges::any_of(slices, [&](const auto& track) {
        return std::ranges::any_of(track.second,
                                   [&](const Slice& s) { return s.category == kind; });
      });
      EXPECT_EQ(values.empty(), !any_step) << name;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i + 1 < values.size() && values[i + 1].first == values[i].first) continue;
        const double at = values[i].first;
        std::int64_t expected = 0;
        for (const auto& [track, list] : slices) {
          for (const Slice& s : list) {
            if (s.category == kind && s.start_ns <= at && at < s.end_ns) ++expected;
          }
        }
        EXPECT_EQ(values[i].second, expected) << name << " at " << at;
      }
    }
  }
};

TEST_F(PerfettoTrace, DemoReportAgreesWithTheJsonTrace) {
  ASSERT_EQ(run({"demo", "--out", "."}).status, 0);
  check("report.dovaprof");
  const std::string decoded = read_text(path("decoded.txt"));
  EXPECT_NE(decoded.find("process_name: \"cycle profile (clock 1.5 GHz)\""), std::string::npos);
}

TEST_F(PerfettoTrace, WithoutAClockRateTimesAreCycles) {
  ASSERT_EQ(run({"demo", "--out", "."}).status, 0);
  ASSERT_EQ(
      run({"profile", "demo.dovapkg", "output.bin", "--clock-hz", "0", "-o", "r0.dovaprof"}).status,
      0);
  check("r0.dovaprof");
  EXPECT_NE(read_text(path("decoded.txt")).find("clock rate unknown"), std::string::npos);
}

// A selection keeps the same tiles and steps as in the JSON trace, each at its place on its
// tile's time line, and the counters count only the selected steps, also where the selected
// steps of a tile leave gaps between them.
TEST_F(PerfettoTrace, SelectionAgreesWithTheJsonTrace) {
  ASSERT_EQ(run({"demo", "--out", "."}).status, 0);
  const std::vector<std::vector<std::string>> selections = {
      {"--kind", "compute"},
      {"--kind", "exchange,idle", "--tile", "0,1"},
      {"--from-cycle", "1000", "--to-cycle", "40000"},
      {"--operation", "*a*"},
  };
  for (const auto& selection : selections) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(selection, " ")));
    check("report.dovaprof", selection);
  }
  // Without matching steps, the trace holds its process and counter tracks only.
  ASSERT_EQ(run({"report", "report.dovaprof", "--perfetto", "none.pftrace", "--operation",
                 "no such operation"})
                .status,
            0);
  const Node none = decode("none.pftrace");
  EXPECT_EQ(none.all("packet").size(), 5u);
}

// At 3 GHz several cycle counts round to one nanosecond: the counter's last value at a time must
// still count the steps that run from it, whichever tile's boundary came last in cycles.
TEST_F(PerfettoTrace, CountersAgreeWhereCyclesRoundToOneNanosecond) {
  using K = dp::ProfileStepKind;
  dp::ProfileReport report{3'000'000'000, {}};
  // Tile 0: Compute 4 cycles, then Exchange; tile 1: Compute 3 cycles, then Compute. Both first
  // steps end at 1 ns, where only tile 1 goes on computing.
  report.tiles.push_back(
      {0, {{step(0, K::Compute, "a"), 0, 4}, {step(1, K::Exchange, "b"), 4, 14}}});
  report.tiles.push_back(
      {1, {{step(0, K::Compute, "a"), 0, 3}, {step(1, K::Compute, "c"), 3, 13}}});
  write_record("ties.dovaprof", report);
  check("ties.dovaprof");
}

// A time line longer than 64 bits of nanoseconds times the clock rate can hold (about ten seconds
// at a gigahertz): every time is still the exactly rounded count of nanoseconds, past that length
// too.
TEST_F(PerfettoTrace, LongTimeLinesKeepExactNanoseconds) {
  constexpr std::uint64_t CLOCK_HZ = 1'500'000'001;
  constexpr std::uint32_t STEP = 0xF0000007u;  // cycles of each step
  dp::ProfileReport report{CLOCK_HZ, {}};
  dp::TileProfile tile{7, {}};
  for (std::uint32_t i = 0; i < 6; ++i) {
    tile.samples.push_back({step(i, dp::ProfileStepKind::Compute, "op"), 0x10, 0x10 + STEP});
  }
  report.tiles.push_back(tile);
  write_record("long.dovaprof", report);
  ASSERT_EQ(run({"report", "long.dovaprof", "--perfetto", "long.pftrace"}).status, 0);

  const Node trace = decode("long.pftrace");
  std::vector<std::uint64_t> times;
  for (const Node& packet : trace.all("packet")) {
    if (packet.child("track_event")) times.push_back(packet.number("timestamp"));
  }
  // Each step begins where the one before ended.
  ASSERT_EQ(times.size(), 12u);
  __extension__ using Wide = unsigned __int128;
  for (std::size_t j = 0; j < 6; ++j) {
    for (const std::size_t boundary : {j, j + 1}) {
      const Wide cycles = Wide{boundary} * STEP;
      const auto expected =
          static_cast<std::uint64_t>((cycles * 1'000'000'000u + CLOCK_HZ / 2) / CLOCK_HZ);
      EXPECT_EQ(times[2 * j + (boundary - j)], expected) << "step " << j;
    }
  }
  // The last boundaries are past what 64 bits hold in cycles times 10^9, the first are not.
  static_assert(Wide{4} * STEP * 1'000'000'000u < Wide{UINT64_MAX});
  static_assert(Wide{5} * STEP * 1'000'000'000u > Wide{UINT64_MAX});
}

// At a clock of 1 Hz, four steps of 2^32 - 1 cycles end at 1.7 * 10^19 nanoseconds, within 64
// bits; a fifth passes 2^64 - 1: the trace would wrap its times, so it is refused.
TEST_F(PerfettoTrace, TimesPastSixtyFourBitsAreRefused) {
  for (const std::uint32_t steps : {4u, 5u}) {
    SCOPED_TRACE(steps);
    dp::ProfileReport report{1, {}};
    dp::TileProfile tile{3, {}};
    for (std::uint32_t i = 0; i < steps; ++i) {
      tile.samples.push_back({step(i, dp::ProfileStepKind::Compute, "op"), 0, 0xFFFFFFFFu});
    }
    report.tiles.push_back(tile);
    write_record("slow.dovaprof", report);
    const ToolRun result = run({"report", "slow.dovaprof", "--perfetto", "slow.pftrace"});
    if (steps == 4) {
      EXPECT_EQ(result.status, 0) << result.err;
      std::filesystem::remove(path("slow.pftrace"));
      continue;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "error: slow.pftrace: tile 3's time line of 21474836475 cycles passes 2^64 - 1 "
              "nanoseconds at this clock rate, which the trace's times cannot hold (--trace "
              "can)\n");
    EXPECT_FALSE(std::filesystem::exists(path("slow.pftrace")));
    // Without the last step the times fit.
    EXPECT_EQ(
        run({"report", "slow.dovaprof", "--perfetto", "slow.pftrace", "--to-cycle", "17179869180"})
            .status,
        0);
  }
}

// Overlapping and out-of-order activities, texts that need escaping.
TEST_F(PerfettoTrace, EscapedTextsAndOverlappingActivities) {
  check((DATA / "edge.dovaprof").string());
}

}  // namespace
}  // namespace dovapkg::testing
