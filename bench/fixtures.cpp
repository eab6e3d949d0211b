/*
 * Builds the synthetic applications and derived data the benchmarks run on. Each shape starts at
 * full size and is scaled down by a divisor. The segment-heavy application gives every tile large
 * filler segments, while the structure-heavy one is dominated by many bindings, host calls,
 * profile plans and debug records. Filler produces deterministic bytes from fixed seeds, so every
 * build at a given scale is identical. profiled_run_output lays out an output buffer and writes
 * rising counter readings where dp::profile_readings places them, and profile_step_bytes estimates
 * the memory of one deep copy of every step, for use as throughput.
 */
#include "fixtures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace dova::bench {
namespace {

constexpr std::uint32_t BASE = dp::TILE_MEMORY_BASE;

// Integer division that never goes below 1, with a divisor of 0 treated as 1. For example, 1024
// tiles at 1/16 give 64, and at 1/5000 give 1 rather than 0.
std::uint32_t divided(std::uint32_t count, std::uint32_t divisor) {
  return std::max<std::uint32_t>(1, count / std::max<std::uint32_t>(1, divisor));
}

// Deterministic filler bytes; their values play no part in the timings.
class Filler {
 public:
  // Setting the low bit keeps the state nonzero; a zero state would stay zero under the
  // shift-and-xor steps.
  explicit Filler(std::uint64_t seed) : state_(seed | 1) {}

  std::vector<std::uint8_t> bytes(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::size_t i = 0;
    // Whole 8-byte words are copied in host byte order, and the rest is filled one generated value
    // per byte. A 13-byte request uses one word and then 5 single bytes.
    for (; i + 8 <= size; i += 8) {
      const std::uint64_t word = next();
      std::memcpy(out.data() + i, &word, 8);
    }
    for (; i < size; ++i) out[i] = static_cast<std::uint8_t>(next());
    return out;
  }

  // Three shift-xor steps advance the state, and the multiply mixes the value returned.
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }

 private:
  std::uint64_t state_;
};

// A step as a compiler would plan it: texts of mixed lengths (some fit a short-string buffer,
// some do not), two metadata pairs and, for exchange steps, two activities.
dp::ProfileStep make_step(std::uint32_t index) {
  // All fields follow from `index`. For index 250: phase 2, epoch 25, operation block_10, kind
  // value 2, kernel_56, flops "1250" and exchange_event_cycles 750.
  dp::ProfileStep step;
  step.local_index = index;
  step.phase = index / 100;
  step.epoch = index / 10;
  step.operation = fmt::format("encoder/block_{}/attention/matmul", index % 48);
  step.kind = static_cast<dp::ProfileStepKind>(index % 4);
  step.kernel = fmt::format("kernel_{}", index % 97);
  step.metadata = {{"flops", std::to_string(1000 + index)},
                   {"vertex_class", "PartialConvolution1x1"}};
  // Only exchange steps carry activities, so the heap use of steps differs by kind.
  if (step.kind == dp::ProfileStepKind::Exchange) {
    step.exchange_activities = {{dp::ExchangeActivityKind::Send, index, index + 10},
                                {dp::ExchangeActivityKind::Receive, index + 10, index + 20}};
  }
  step.exchange_event_cycles = index * 3;
  return step;
}

dp::TileProfilePlan make_plan(std::uint32_t tile, std::uint32_t steps) {
  dp::TileProfilePlan plan{tile, {}};
  plan.steps.reserve(steps);
  // Steps are numbered 0 to steps-1 in every plan, so all plans of a shape hold equal content.
  for (std::uint32_t k = 0; k < steps; ++k) plan.steps.push_back(make_step(k));
  return plan;
}

// A tile as every fixture lays it out: entry, command and diagnostic addresses at the memory
// base, segments still to come.
dp::TileImage tile_without_segments(std::uint32_t physical_tile) {
  // Every tile gets the same three addresses, 8 bytes apart from the memory base.
  return {.physical_tile = physical_tile,
          .entry_point = BASE,
          .command_address = BASE + 8,
          .diagnostic_address = BASE + 16};
}

// Capacity, not length, is counted, plus one byte for the terminator. For example, "kernel_56"
// counts 0, while a 33-character operation name counts at least 34.
std::uint64_t text_heap_bytes(const std::string& text) {
  // Texts longer than the short-string buffer live on the heap.
  return text.capacity() > 15 ? text.capacity() + 1 : 0;
}

}  // namespace

// Only the tile count scales; segment sizes and steps per plan stay at full size.
SegmentHeavyShape segment_heavy_shape(std::uint32_t divisor) {
  SegmentHeavyShape shape;
  shape.tiles = divided(shape.tiles, divisor);
  return shape;
}

StructureHeavyShape structure_heavy_shape(std::uint32_t divisor) {
  StructureHeavyShape shape;
  shape.tiles = divided(shape.tiles, divisor);
  shape.bindings = divided(shape.bindings, divisor);
  shape.host_calls = divided(shape.host_calls, divisor);
  // Plans are capped at the tile count, because plan p is made for tile p.
  shape.plans = std::min(divided(shape.plans, divisor), shape.tiles);
  return shape;
}

dp::Application make_segment_heavy(const SegmentHeavyShape& shape) {
  Filler filler(0x5e6);
  dp::Application app;
  app.compiler_version = "bench-compiler 1.0";
  // Segments lie back to back: each spans 78,848 bytes of memory, with its last 2,048 bytes beyond
  // the data. The eighth segment therefore starts at BASE + 551,936.
  const std::uint32_t stride = shape.data_bytes + shape.zero_tail_bytes;
  app.tiles.reserve(shape.tiles);
  app.profile_tiles.reserve(shape.tiles);
  for (std::uint32_t t = 0; t < shape.tiles; ++t) {
    dp::TileImage tile = tile_without_segments(t);
    tile.segments.reserve(shape.segments_per_tile);
    for (std::uint32_t s = 0; s < shape.segments_per_tile; ++s) {
      tile.segments.push_back({.address = BASE + s * stride,
                               .memory_size = stride,
                               .data = filler.bytes(shape.data_bytes),
                               .flags = s});
    }
    app.tiles.push_back(std::move(tile));
    // Each tile also gets a full profile plan, so profile data scales with the tile count.
    app.profile_tiles.push_back(make_plan(t, shape.steps_per_plan));
  }
  // One input and one output of shape {1, 1024} float16, each covered by a single 2048-byte slice
  // on tile 0.
  app.inputs.push_back({"input", "float16", {1, 1024}, {{0, BASE, 0, 2048}}});
  app.outputs.push_back({"output", "float16", {1, 1024}, {{0, BASE + 2048, 0, 2048}}});
  app.entry_points.push_back({"main", 1, 0});
  return app;
}

dp::Application make_structure_heavy(const StructureHeavyShape& shape) {
  Filler filler(0x57c);
  dp::Application app;
  app.compiler_version = "bench-compiler 1.0";

  app.tiles.reserve(shape.tiles);
  for (std::uint32_t t = 0; t < shape.tiles; ++t) {
    dp::TileImage tile = tile_without_segments(t);
    // The third segment has memory but no data bytes.
    tile.segments = {{.address = BASE, .memory_size = 512, .data = filler.bytes(256), .flags = 5},
                     {.address = 0x60000, .memory_size = 128, .data = filler.bytes(64), .flags = 6},
                     {.address = 0x70000, .memory_size = 1024, .flags = 2}};
    app.tiles.push_back(std::move(tile));
  }

  // Room for one reading per step plus one more for each plan.
  const auto reading_bytes =
      static_cast<std::uint32_t>(dp::PROFILE_READING_BYTES * (shape.steps_per_plan + 1));
  dp::Binding cycles{std::string(dp::PROFILE_BINDING_NAME), "uint32", {shape.plans}, {}};
  cycles.slices.reserve(shape.plans);
  for (std::uint32_t p = 0; p < shape.plans; ++p) {
    // Slice p belongs to tile p and starts at p times reading_bytes, so the slices of this binding
    // lie end to end.
    cycles.slices.push_back({p, 0xe0000, std::uint64_t{p} * reading_bytes, reading_bytes});
  }
  app.outputs.push_back(std::move(cycles));

  constexpr std::uint32_t slice_bytes = 1024;
  for (std::uint32_t b = 0; b < shape.bindings; ++b) {
    // b % 10 sends 0 to 2 to inputs, 3 and 4 to outputs and the rest to weights. For example, b =
    // 130 becomes "input/block_002/tensor_130" with type float16.
    const char* role = b % 10 < 3 ? "input" : b % 10 < 5 ? "output" : "weight";
    dp::Binding binding{fmt::format("{}/block_{:03}/tensor_{}", role, b / 64, b),
                        b % 2 == 0 ? "float16" : "int8",
                        {1, 64, 16},
                        {}};
    binding.slices.reserve(shape.slices_per_binding);
    for (std::uint32_t j = 0; j < shape.slices_per_binding; ++j) {
      // Slices are spread over the tiles in turn; for example, with 8 slices per binding, binding
      // 3 lands on tiles 24 to 31.
      binding.slices.push_back({(b * shape.slices_per_binding + j) % shape.tiles, BASE + 0x1000 * j,
                                std::uint64_t{j} * slice_bytes, slice_bytes});
    }
    auto& list = b % 10 < 3 ? app.inputs : b % 10 < 5 ? app.outputs : app.weights;
    list.push_back(std::move(binding));
  }

  constexpr std::uint32_t pages = 64;
  constexpr std::uint64_t page_bytes = 1 << 20;
  constexpr std::uint64_t host_slice_bytes = 4096;
  dp::HostExchange& exchange = app.host_exchange;
  exchange.startup_mark = 0xfeed;
  for (std::uint32_t p = 0; p < pages; ++p) {
    exchange.pages.push_back({p, page_bytes});
    exchange.attach_order.push_back(p);
  }
  // With 32 slices per direction, batch_ends is 8, 16, 24, 32. With 20 it is 8, 16, 20, and with 3
  // the loop adds nothing, so it is just 3.
  const std::uint32_t per_direction = shape.slices_per_call / 2;
  std::vector<std::uint32_t> batch_ends;
  for (std::uint32_t end = 8; end <= per_direction; end += 8) batch_ends.push_back(end);
  if (batch_ends.empty() || batch_ends.back() != per_direction) batch_ends.push_back(per_direction);
  exchange.calls.reserve(shape.host_calls);
  for (std::uint32_t c = 0; c < shape.host_calls; ++c) {
    dp::HostCall call{.name = fmt::format("host_call_{}", c),
                      .command = c,
                      .phases = 2,
                      .invocations = 1 + c % 3,
                      .input_batch_ends = batch_ends,
                      .output_batch_ends = batch_ends};
    call.inputs.reserve(per_direction);
    call.outputs.reserve(per_direction);
    for (std::uint32_t j = 0; j < per_direction; ++j) {
      const std::uint64_t offset = j * host_slice_bytes;
      // Inputs sit on page c % 64 at 4 KiB steps. Outputs sit on the next page, starting after the
      // inputs' span: at 131,072 bytes when there are 32 per direction.
      call.inputs.push_back({c % pages, offset, offset, host_slice_bytes});
      call.outputs.push_back(
          {(c + 1) % pages, per_direction * host_slice_bytes + offset, offset, host_slice_bytes});
    }
    exchange.calls.push_back(std::move(call));
  }

  for (std::uint32_t e = 0; e < 16; ++e)
    app.entry_points.push_back({fmt::format("main_{}", e), e, e % 3});
  for (std::uint32_t w = 0; w < 256; ++w) app.device_config_writes.push_back({4 * w, w});

  app.profile_tiles.reserve(shape.plans);
  for (std::uint32_t p = 0; p < shape.plans; ++p) {
    app.profile_tiles.push_back(make_plan(p, shape.steps_per_plan));
  }

  app.debug_symbols.reserve(shape.tiles);
  for (std::uint32_t t = 0; t < shape.tiles; ++t) {
    app.debug_symbols.push_back({fmt::format("tile_{}_entry", t), BASE});
  }
  for (std::uint32_t r = 0; r < 64; ++r) {
    // Even regions name tile r % tiles, and odd ones use NO_SINGLE_TILE.
    app.debug_regions.push_back({r % 2 == 0 ? r % shape.tiles : dp::NO_SINGLE_TILE, BASE + 256 * r,
                                 256, fmt::format("region_{}", r)});
  }
  return app;
}

std::vector<std::uint8_t> profiled_run_output(const dp::Application& application) {
  std::uint64_t total = 0;
  // The buffer covers every output binding end to end, including the profile binding, and starts
  // zeroed.
  for (const dp::Binding& binding : application.outputs) total += dp::binding_size(binding);
  std::vector<std::uint8_t> output(total);

  const auto layout = dp::profile_readings(application, output.size());
  if (!layout) return output;  // nothing profiled: the buffer stays zero
  Filler filler(0xc1c);
  for (const dp::TileReadings& readings : *layout) {
    // A free-running counter, sampled at increasing times.
    auto counter = static_cast<std::uint32_t>(filler.next());
    for (std::uint64_t r = 0; r < readings.count; ++r) {
      // Reading r of a tile is stored little-endian at the tile's offset plus r times
      // PROFILE_READING_BYTES.
      dp::store_le32(output.data() + readings.offset + r * dp::PROFILE_READING_BYTES, counter);
      counter += 100 + static_cast<std::uint32_t>(filler.next() % 1000);
    }
  }
  return output;
}

std::uint64_t profile_step_bytes(const dp::Application& application) {
  std::uint64_t total = 0;
  for (const dp::TileProfilePlan& plan : application.profile_tiles) {
    for (const dp::ProfileStep& step : plan.steps) {
      // Element sizes are multiplied by element counts, so any spare vector capacity is not
      // counted.
      total += sizeof step + text_heap_bytes(step.operation) + text_heap_bytes(step.kernel);
      total += step.metadata.size() * sizeof(dp::ProfileMetadata);
      for (const dp::ProfileMetadata& item : step.metadata) {
        total += text_heap_bytes(item.name) + text_heap_bytes(item.value);
      }
      total += step.exchange_activities.size() * sizeof(dp::ProfileExchangeActivity);
    }
  }
  return total;
}

}  // namespace dova::bench
