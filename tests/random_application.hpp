/*
 * Builds pseudo-random Application records from a seeded 64-bit Mersenne Twister, so one seed
 * gives the same sequence of applications on one standard library. next() fills the parts in a
 * fixed order. add_tiles runs first and records the chosen tile ids in tile_ids_, which
 * add_bindings, add_profile_plans and the debug regions then pick from. Host slices point back at
 * pages made earlier in the same call. Keys that must be distinct (tile ids, config offsets, page
 * indices) go through a std::set and repeats are dropped rather than redrawn, so a list's length
 * is at most, not exactly, the drawn count.
 */
#pragma once

// Small random applications that pass validation: every list may be empty or hold a few elements,
// texts mix one- to four-byte UTF-8 sequences, numbers span their whole width.

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dova/package.hpp"

namespace dova::package::fixtures {

class RandomApplication {
 public:
  explicit RandomApplication(std::uint64_t seed) : rng_(seed) {}

  // add_tiles has to run before anything that calls pick(tile_ids_), which needs a non-empty
  // vector. The tile loop runs 1 + count(2) times and its first id always goes into the empty set,
  // so every application has at least one tile.
  Application next() {
    Application app;
    app.compiler_version = text();
    add_tiles(app);
    add_bindings(app);
    add_host_exchange(app.host_exchange);
    for (std::uint32_t i = count(2); i > 0; --i) {
      app.entry_points.push_back(
          EntryPoint{.name = text(), .command = u32(), .external_syncs = u32()});
    }
    std::set<std::uint32_t> offsets;
    for (std::uint32_t i = count(3); i > 0; --i) {
      // Clearing the two low bits makes each offset a multiple of four, for example 0x1237 becomes
      // 0x1234. Two draws can then land on one offset, and the set drops the second, so there are
      // zero to three writes with distinct offsets.
      const std::uint32_t offset = u32() & ~3u;
      if (offsets.insert(offset).second) {
        app.device_config_writes.push_back(DeviceConfigWrite{.offset = offset, .value = u32()});
      }
    }
    add_profile_plans(app);
    for (std::uint32_t i = count(2); i > 0; --i) {
      // The "s" prefix keeps the name non-empty even when text() draws zero pieces. The "r" on
      // regions below does the same.
      app.debug_symbols.push_back(DebugSymbol{.name = "s" + text(), .address = u32()});
    }
    for (std::uint32_t i = count(2); i > 0; --i) {
      // count(3) is zero one time in four, and those regions carry NO_SINGLE_TILE instead of a
      // tile id.
      const bool global = count(3) == 0;
      // The address stays below 0xFFFF0000 and the size is in [1, 0xFFFF], so address + size is at
      // most 0xFFFEFFFF + 0xFFFF = 0xFFFFFFFE and never wraps 32 bits.
      app.debug_regions.push_back(
          DebugRegion{.physical_tile = global ? NO_SINGLE_TILE : pick(tile_ids_),
                      .address = below(0xFFFF0000),
                      .size = 1 + below(0xFFFF),
                      .name = "r" + text()});
    }
    return app;
  }

 private:
  // Keeps the low 32 bits of one 64-bit draw.
  std::uint32_t u32() { return static_cast<std::uint32_t>(rng_()); }
  std::uint64_t u64() { return rng_(); }
  // Uniform in [0, bound).
  std::uint32_t below(std::uint32_t bound) {
    // bound must be nonzero, because with 0 the expression bound - 1 wraps to the whole 32-bit
    // range.
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(rng_);
  }
  // The 64-bit counterpart of below, with the same nonzero-bound rule.
  std::uint64_t below64(std::uint64_t bound) {
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(rng_);
  }
  // A list length in [0, most].
  std::uint32_t count(std::uint32_t most) { return below(most + 1); }
  // values must be non-empty, since below(0) does not give an index in range.
  std::uint32_t pick(const std::vector<std::uint32_t>& values) {
    return values[below(static_cast<std::uint32_t>(values.size()))];
  }

  // Zero to six pieces are drawn from the twelve below, so the result may be empty. Each piece is
  // a whole sequence, so joining them keeps the text valid UTF-8.
  std::string text() {
    static const char* const pieces[] = {"a",
                                         "Z",
                                         "0",
                                         " ",
                                         ".",
                                         "\x7F",
                                         "\xC3\xA9",
                                         "\xDF\xBF",
                                         "\xE2\x82\xAC",
                                         "\xEF\xBF\xBD",
                                         "\xF0\x9D\x84\x9E",
                                         "\xF4\x8F\xBF\xBF"};
    std::string result;
    for (std::uint32_t i = count(6); i > 0; --i) result += pieces[below(std::size(pieces))];
    return result;
  }

  void add_tiles(Application& app) {
    // The generator is reused across next() calls, so ids left over from the previous application
    // must not be picked for this one.
    tile_ids_.clear();
    std::set<std::uint32_t> ids;
    for (std::uint32_t i = 1 + count(2); i > 0; --i) {
      // One draw in four takes any 32-bit id. The rest fall in [0, 8), where repeats are common,
      // so the skip on a duplicate id does get exercised.
      const std::uint32_t id = below(4) == 0 ? u32() : below(8);
      if (!ids.insert(id).second) continue;
      tile_ids_.push_back(id);
      TileImage tile{.physical_tile = id,
                     .entry_point = u32(),
                     .command_address = u32(),
                     .diagnostic_address = u32(),
                     .segments = {}};
      // Laid out upwards from the window's start, so they never overlap; then shuffled.
      std::uint32_t cursor = TILE_MEMORY_BASE;
      for (std::uint32_t s = count(3); s > 0; --s) {
        // Each segment starts 0 to 63 bytes past the end of the one before it. Example: cursor at
        // base, gap 10, size 20; the next cursor is base + 30, and no later segment can start
        // below it.
        const std::uint32_t address = cursor + below(64);
        const std::uint32_t memory_size = below(48);
        // The data length is in [0, memory_size], so file bytes never exceed the segment's memory
        // size.
        std::vector<std::uint8_t> data(memory_size == 0 ? 0 : below(memory_size + 1));
        for (auto& byte : data) byte = static_cast<std::uint8_t>(u32());
        tile.segments.push_back(Segment{.address = address,
                                        .memory_size = memory_size,
                                        .data = std::move(data),
                                        .flags = u32()});
        cursor = address + memory_size;
      }
      // The shuffle draws from rng_, so the segment order still follows from the seed.
      std::shuffle(tile.segments.begin(), tile.segments.end(), rng_);
      app.tiles.push_back(std::move(tile));
    }
  }

  void add_bindings(Application& app) {
    // One serial counter runs through inputs, outputs and weights in that order.
    std::vector<Binding>* lists[] = {&app.inputs, &app.outputs, &app.weights};
    std::uint32_t serial = 0;
    for (std::vector<Binding>* list : lists) {
      for (std::uint32_t i = count(2); i > 0; --i) {
        // Built by appending: g++ 12 at -O3 warns falsely on "literal" + std::string (-Wrestrict).
        std::string name = "b";
        name += std::to_string(serial++);
        name += text();
        Binding binding{.name = std::move(name), .dtype = text(), .shape = {}, .slices = {}};
        for (std::uint32_t d = count(3); d > 0; --d) binding.shape.push_back(u32());
        for (std::uint32_t s = count(2); s > 0; --s) {
          // tile_address is within 0x1000 bytes above TILE_MEMORY_BASE and size is below 0x1000,
          // while file_offset is any 64-bit value.
          binding.slices.push_back(RegionSlice{.tile = pick(tile_ids_),
                                               .tile_address = TILE_MEMORY_BASE + below(0x1000),
                                               .file_offset = u64(),
                                               .size = below(0x1000)});
        }
        list->push_back(std::move(binding));
      }
    }
  }

  // Slices of one direction of a call, inside existing pages, and batch ends covering them.
  void add_slices(const std::vector<HostPage>& pages, std::vector<HostSlice>& slices,
                  std::vector<std::uint32_t>& ends) {
    // pages must be non-empty; add_host_exchange returns before this call when no page was kept.
    for (std::uint32_t i = count(3); i > 0; --i) {
      const HostPage& page = pages[below(static_cast<std::uint32_t>(pages.size()))];
      // page_offset is in [0, size] and the slice size is in [0, size - offset], so the slice ends
      // inside its page. Example: size 10 and offset 7 allow a slice size of at most 3.
      const std::uint64_t offset = below64(page.size + 1);
      slices.push_back(HostSlice{.page = page.index,
                                 .page_offset = offset,
                                 .file_offset = u64(),
                                 .size = below64(page.size - offset + 1)});
    }
    const auto total = static_cast<std::uint32_t>(slices.size());
    // The ends strictly increase and the last one is always the slice count. For three slices they
    // are one of [3], [1,3], [2,3] or [1,2,3]. With no slices there are no ends.
    for (std::uint32_t end = 1; end <= total; ++end) {
      if (end == total || below(2) == 0) ends.push_back(end);
    }
  }

  void add_host_exchange(HostExchange& exchange) {
    exchange.startup_mark = u32();
    exchange.command_page = u32();
    exchange.command_offset = u64();
    std::set<std::uint32_t> indices;
    for (std::uint32_t i = count(3); i > 0; --i) {
      const std::uint32_t index = below(2) == 0 ? u32() : below(4);
      if (!indices.insert(index).second) continue;
      exchange.pages.push_back(
          HostPage{.index = index, .size = 4 + (below(2) == 0 ? below64(0x1000) : u64() >> 2)});
    }
    // Attach order and calls both index into pages, so without pages they stay empty. command_page
    // and command_offset then keep the unrelated values drawn above.
    if (exchange.pages.empty()) return;
    for (std::uint32_t i = count(4); i > 0; --i) {
      // The same page may be attached more than once.
      exchange.attach_order.push_back(
          exchange.pages[below(static_cast<std::uint32_t>(exchange.pages.size()))].index);
    }
    const std::uint32_t calls = count(2);
    if (calls == 0) return;
    const HostPage& command =
        exchange.pages[below(static_cast<std::uint32_t>(exchange.pages.size()))];
    exchange.command_page = command.index;
    // The offset is in [0, size - 4], so offset + 4 never passes the page size; a page of size 4
    // allows only offset 0.
    exchange.command_offset = below64(command.size - 3);
    for (std::uint32_t i = calls; i > 0; --i) {
      HostCall call;
      call.name = text();
      call.command = u32();
      call.phases = u32();
      // invocations is always at least 1. One time in four it is any 32-bit value raised from 0 to
      // 1; otherwise it is 1 to 3.
      call.invocations = below(4) == 0 ? std::max<std::uint32_t>(1, u32()) : 1 + below(3);
      add_slices(exchange.pages, call.inputs, call.input_batch_ends);
      add_slices(exchange.pages, call.outputs, call.output_batch_ends);
      exchange.calls.push_back(std::move(call));
    }
  }

  void add_profile_plans(Application& app) {
    // A shuffled copy cut to 0..n entries gives plans to a random subset of distinct tiles, in
    // random order.
    std::vector<std::uint32_t> tiles = tile_ids_;
    std::shuffle(tiles.begin(), tiles.end(), rng_);
    tiles.resize(count(static_cast<std::uint32_t>(tiles.size())));
    for (const std::uint32_t tile : tiles) {
      TileProfilePlan plan{.physical_tile = tile, .steps = {}};
      // local_index equals the step's position, 0 to n - 1.
      for (std::uint32_t i = 0, n = count(3); i < n; ++i) {
        ProfileStep step{.local_index = i,
                         .phase = u32(),
                         .epoch = u32(),
                         .operation = text(),
                         .kind = static_cast<ProfileStepKind>(below(4)),
                         .kernel = text(),
                         .metadata = {},
                         .exchange_activities = {},
                         .exchange_event_cycles = u32()};
        for (std::uint32_t m = count(2); m > 0; --m) {
          step.metadata.push_back(ProfileMetadata{.name = text(), .value = text()});
        }
        for (std::uint32_t a = count(2); a > 0; --a) {
          step.exchange_activities.push_back(
              ProfileExchangeActivity{.kind = static_cast<ExchangeActivityKind>(below(3)),
                                      .start_cycle = u32(),
                                      .end_cycle = u32()});
        }
        plan.steps.push_back(std::move(step));
      }
      app.profile_tiles.push_back(std::move(plan));
    }
  }

  // Every draw comes from this one engine, so changing the order or number of draws in next()
  // changes which application a given seed produces.
  std::mt19937_64 rng_;
  // Ids of the current application's tiles, in insertion order; they are refilled by each
  // add_tiles call.
  std::vector<std::uint32_t> tile_ids_;
};

}  // namespace dova::package::fixtures
