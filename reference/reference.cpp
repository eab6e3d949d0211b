/*
 * Builds the reference records in code, freshly on each call. They are a valid one-tile
 * application, an extended copy that adds a profile plan, a device configuration write, debug data
 * and a host exchange, and a profile report with one sample per step kind whose readings wrap.
 */
#include "reference.hpp"

#include "dova/package/fields.hpp"

namespace dova::package::reference {

// The segment reserves 8 bytes of tile memory but carries 4 bytes of data; the self-check expects
// the tile image to read 1, 2, 3, 4, 0, 0, 0, 0.
Application sample() {
  Application app;
  app.tiles.push_back(TileImage{
      .physical_tile = 0,
      .entry_point = 0x4C000,
      .command_address = 0x4C100,
      .diagnostic_address = 0x4C200,
      .segments = {Segment{.address = 0x4C000, .memory_size = 8, .data = {1, 2, 3, 4}, .flags = 5}},
  });
  return app;
}

Application extended_sample() {
  Application app = sample();
  // The two exchange activities are listed out of start order (3..11 before 1..3), so a round trip
  // that compares equal shows that list order is kept.
  app.profile_tiles.push_back(TileProfilePlan{
      .physical_tile = 0,
      .steps = {ProfileStep{
          .local_index = 0,
          .phase = 7,
          .epoch = 0,
          .operation = "operation.0",
          .kind = ProfileStepKind::Compute,
          .kernel = "kernel",
          .metadata = {ProfileMetadata{.name = "reason", .value = "OperatorKernel"}},
          .exchange_activities =
              {ProfileExchangeActivity{
                   .kind = ExchangeActivityKind::Receive, .start_cycle = 3, .end_cycle = 11},
               ProfileExchangeActivity{
                   .kind = ExchangeActivityKind::PartnerBusy, .start_cycle = 1, .end_cycle = 3}},
          .exchange_event_cycles = 13,
      }},
  });
  app.device_config_writes.push_back(DeviceConfigWrite{.offset = 0x4018, .value = 0xC000000D});
  app.debug_symbols.push_back(DebugSymbol{.name = "kernel", .address = 0x4C000});
  app.debug_regions.push_back(DebugRegion{
      .physical_tile = NO_SINGLE_TILE, .address = 0x4C000, .size = 8, .name = "linked executable"});
  // Both 16-byte inputs and the 32-byte output sit on page 1. Each batch-end list has one entry
  // for the one invocation, equal to its slice count: 2 inputs, 1 output.
  app.host_exchange = HostExchange{
      .startup_mark = 1,
      .command_page = 0,
      .command_offset = 0,
      .pages = {HostPage{.index = 0, .size = 0x1000}, HostPage{.index = 1, .size = 0x2000}},
      .attach_order = {0, 1},
      .calls = {HostCall{
          .name = "batched",
          .command = 2,
          .phases = 4,
          .inputs = {HostSlice{.page = 1, .page_offset = 0, .file_offset = 0, .size = 16},
                     HostSlice{.page = 1, .page_offset = 0x1000, .file_offset = 16, .size = 16}},
          .outputs = {HostSlice{.page = 1, .page_offset = 0, .file_offset = 0, .size = 32}},
          .invocations = 1,
          .input_batch_ends = {2},
          .output_batch_ends = {1},
      }},
  };
  return app;
}

// Example for k = 0: start 0xFFFFFFF5, end 7, so the step spans 11 + 7 = 18 cycles modulo 2^32;
// every k shifts both readings alike and gives the same 18.
ProfileReport profile_report() {
  constexpr const auto& kinds = PROFILE_STEP_KINDS;
  TileProfile tile{.physical_tile = 17, .samples = {}};
  for (std::uint32_t k = 0; k < kinds.size(); ++k) {
    ProfileStep step{
        .local_index = k,
        .phase = 5,
        .epoch = 8,
        .operation = "accumulate",
        .kind = kinds[k],
        .kernel = "gemm_f32_accumulate",
        .metadata = {ProfileMetadata{.name = "innerBlock", .value = "8"}},
        .exchange_activities = {},
        .exchange_event_cycles = 9,
    };
    // Only the exchange step gets activities, Send 2..6 then PartnerBusy 6..8, meeting at cycle 6;
    // the other steps keep the empty list.
    if (kinds[k] == ProfileStepKind::Exchange) {
      step.exchange_activities = {
          ProfileExchangeActivity{
              .kind = ExchangeActivityKind::Send, .start_cycle = 2, .end_cycle = 6},
          ProfileExchangeActivity{
              .kind = ExchangeActivityKind::PartnerBusy, .start_cycle = 6, .end_cycle = 8}};
    }
    // The counter wraps during every step: each sample ends below its start.
    tile.samples.push_back(
        CycleSample{.step = std::move(step), .start_cycle = 0xFFFFFFF5u + k, .end_cycle = k + 7});
  }
  return ProfileReport{.clock_hz = 1'500'000'000, .tiles = {std::move(tile)}};
}

}  // namespace dova::package::reference
