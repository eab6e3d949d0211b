/*
 * Builds an ApplicationView over an Application's own records, turning each record list into a
 * list of views made by the borrow overloads. Profile step metadata cannot point into a per-step
 * vector that is later moved or freed. So borrow_plans collects every step's metadata views into
 * the BorrowedView's single buffer, reserved to its final size first, and each step view holds a
 * span into it.
 */
#include "borrowed_view.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <vector>

namespace dova::package {
namespace {

// Each list is borrowed item by item; the overloads below are declared first so that the list
// form finds every one of them.
SegmentView borrow(const Segment& s);
TileImageView borrow(const TileImage& t);
BindingView borrow(const Binding& b);
HostCallView borrow(const HostCall& c);
EntryPointView borrow(const EntryPoint& e);
DebugSymbolView borrow(const DebugSymbol& s);
DebugRegionView borrow(const DebugRegion& r);
ProfileMetadataView borrow(const ProfileMetadata& m);

// decltype does not evaluate items.front(), so an empty list is fine: it gives an empty vector of
// the view type that borrow returns for T.
template <class T>
auto borrow_all(const std::vector<T>& items) {
  std::vector<decltype(borrow(items.front()))> views;
  views.reserve(items.size());
  std::ranges::transform(items, std::back_inserter(views),
                         [](const T& item) { return borrow(item); });
  return views;
}

SegmentView borrow(const Segment& s) { return {s.address, s.memory_size, s.data, s.flags}; }

// The tile view nests its segment views, borrowed in turn by borrow_all.
TileImageView borrow(const TileImage& t) {
  return {t.physical_tile, t.entry_point, t.command_address, t.diagnostic_address,
          borrow_all(t.segments)};
}

BindingView borrow(const Binding& b) { return {b.name, b.dtype, b.shape, b.slices}; }

HostCallView borrow(const HostCall& c) {
  return {c.name,    c.command,     c.phases,           c.inputs,
          c.outputs, c.invocations, c.input_batch_ends, c.output_batch_ends};
}

EntryPointView borrow(const EntryPoint& e) { return {e.name, e.command, e.external_syncs}; }

DebugSymbolView borrow(const DebugSymbol& s) { return {s.name, s.address}; }

DebugRegionView borrow(const DebugRegion& r) {
  return {r.physical_tile, r.address, r.size, r.name};
}

ProfileMetadataView borrow(const ProfileMetadata& m) { return {m.name, m.value}; }

// The steps' metadata lists go end to end into `store`, reserved beforehand for all of them, so
// no span is invalidated by a later append.
ProfileStepView borrow(const ProfileStep& s, std::vector<ProfileMetadataView>& store) {
  // Example: with 3 views already stored and a step of 2 metadata entries, this step's span covers
  // store[3] and store[4].
  const std::size_t first = store.size();
  for (const ProfileMetadata& m : s.metadata) store.push_back(borrow(m));
  // The span is cut after the pushes. It stays valid only because borrow_plans reserved the full
  // total, so no later push moves the buffer.
  return {s.local_index,
          s.phase,
          s.epoch,
          s.operation,
          s.kind,
          s.kernel,
          std::span<const ProfileMetadataView>(store).subspan(first, s.metadata.size()),
          s.exchange_activities,
          s.exchange_event_cycles};
}

std::vector<TileProfilePlanView> borrow_plans(const std::vector<TileProfilePlan>& plans,
                                              std::vector<ProfileMetadataView>& store) {
  // Counts metadata over all steps of all plans first, as the reserve must cover the whole list
  // before any span is taken.
  std::size_t total = 0;
  for (const TileProfilePlan& plan : plans) {
    for (const ProfileStep& step : plan.steps) total += step.metadata.size();
  }
  store.reserve(total);
  std::vector<TileProfilePlanView> views;
  views.reserve(plans.size());
  for (const TileProfilePlan& plan : plans) {
    TileProfilePlanView& view = views.emplace_back();
    view.physical_tile = plan.physical_tile;
    view.steps.reserve(plan.steps.size());
    for (const ProfileStep& step : plan.steps) view.steps.push_back(borrow(step, store));
  }
  return views;
}

}  // namespace

BorrowedView borrow_view(const Application& application) {
  const HostExchange& host = application.host_exchange;
  BorrowedView borrowed;
  // borrow_plans fills borrowed.metadata inside this initializer, so the spans point into the
  // vector that is returned.
  borrowed.view = ApplicationView{
      .compiler_version = application.compiler_version,
      .tiles = borrow_all(application.tiles),
      .inputs = borrow_all(application.inputs),
      .outputs = borrow_all(application.outputs),
      .weights = borrow_all(application.weights),
      .host_exchange = {host.startup_mark, host.command_page, host.command_offset, host.pages,
                        host.attach_order, borrow_all(host.calls)},
      .entry_points = borrow_all(application.entry_points),
      .device_config_writes = application.device_config_writes,
      .profile_tiles = borrow_plans(application.profile_tiles, borrowed.metadata),
      .debug_symbols = borrow_all(application.debug_symbols),
      .debug_regions = borrow_all(application.debug_regions),
  };
  // Returning moves or elides the object; a vector move keeps its buffer, so the metadata spans
  // stay valid in the caller.
  return borrowed;
}

}  // namespace dova::package
