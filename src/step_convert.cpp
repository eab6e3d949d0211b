// Conversions shared by the package and the profile report: sizes, number lists and the step.

#include "capnp_convert.hpp"

#include <kj/debug.h>

#include "package_decode.hpp"
#include "uncleared_write.hpp"

namespace dova::package {

void fail_list_too_long(std::size_t size) {
  KJ_FAIL_REQUIRE("a list has more elements than a message list can hold", size);
}

void fail_text_too_long(std::size_t size) { KJ_FAIL_REQUIRE("text blob too big", size); }

void fail_data_too_long(std::size_t size) { KJ_FAIL_REQUIRE("byte blob too big", size); }

// The list comes cleared from the caller (uncleared_write.hpp).
void write_u32_list(ListBuilder<std::uint32_t> list, const std::vector<std::uint32_t>& values) {
  for (capnp::uint i = 0; i < values.size(); ++i) list.set(i, values[i]);
}

// The step struct comes cleared from the caller; what it allocates is cleared here.
void write_profile_step(common::Step::Builder builder, const ProfileStep& step) {
  builder.setLocalIndex(step.local_index);
  builder.setPhase(step.phase);
  builder.setEpoch(step.epoch);
  put_text(builder.initOperation(text_size(step.operation.size())), step.operation);
  // The stored value always equals the in-memory enumerant's value.
  builder.setKind(static_cast<common::StepKind>(step.kind));
  put_text(builder.initKernel(text_size(step.kernel.size())), step.kernel);
  builder.setExchangeEventCycles(step.exchange_event_cycles);
  auto metadata = builder.initMetadata(list_size(step.metadata.size()));
  clear_new(metadata);
  for (capnp::uint i = 0; i < step.metadata.size(); ++i) {
    const ProfileMetadata& item = step.metadata[i];
    auto out = metadata[i];
    put_text(out.initName(text_size(item.name.size())), item.name);
    put_text(out.initValue(text_size(item.value.size())), item.value);
  }
  auto activities = builder.initExchangeActivities(list_size(step.exchange_activities.size()));
  clear_new(activities);
  for (capnp::uint i = 0; i < step.exchange_activities.size(); ++i) {
    const ProfileExchangeActivity& activity = step.exchange_activities[i];
    auto out = activities[i];
    out.setKind(static_cast<common::ExchangeActivityKind>(activity.kind));
    out.setStartCycle(activity.start_cycle);
    out.setEndCycle(activity.end_cycle);
  }
}

Result<ProfileStep> read_profile_step(common::Step::Reader reader, DecodeBudget& budget) {
  ProfileStep step;
  if (auto read = decode_step(reader, budget, step); !read) {
    return tl::unexpected(std::move(read.error()));
  }
  return step;
}

}  // namespace dova::package
