#pragma once

// The name and field list of every record, the field list in declaration order as one visitor
// call per field, and the values of every enumeration. Everything that walks records generically
// (the debug text, the tool's JSON form, the Python module's classes) asks these, so no other
// place spells a record's name or field list again.
//
//   struct Print { template <class F> void operator()(std::string_view name, const F& value); };
//   Print print;
//   record_name<Segment>;     // "Segment"
//   fields(print, segment);   // calls print("address", segment.address), then memory_size, ...

#include <array>
#include <concepts>
#include <string_view>
#include <type_traits>

#include "dova/package/error.hpp"
#include "dova/package/profile.hpp"
#include "dova/package/records.hpp"
#include "dova/package/step.hpp"

namespace dova::package {

// Every value of each enumeration, in value order.
inline constexpr std::array<ProfileStepKind, 4> PROFILE_STEP_KINDS{
    ProfileStepKind::Exchange, ProfileStepKind::Compute, ProfileStepKind::Synchronization,
    ProfileStepKind::Idle};
inline constexpr std::array<ExchangeActivityKind, 3> EXCHANGE_ACTIVITY_KINDS{
    ExchangeActivityKind::Send, ExchangeActivityKind::Receive, ExchangeActivityKind::PartnerBusy};
inline constexpr std::array<PackageError::Kind, 5> PACKAGE_ERROR_KINDS{
    PackageError::Kind::Capnp, PackageError::Kind::Io, PackageError::Kind::Utf8,
    PackageError::Kind::SchemaEnum, PackageError::Kind::Invalid};

// The view of a record (package_view.hpp) has the record's fields under the same names, in the
// same order, with texts as string_view and byte lists as spans, so one field list serves both.
// Records without a view of their own (numbers only) are their own view.
template <class T>
struct ViewOf {
  using type = T;
};
struct SegmentView;
struct TileImageView;
struct BindingView;
struct HostCallView;
struct HostExchangeView;
struct EntryPointView;
struct DebugSymbolView;
struct DebugRegionView;
struct ProfileMetadataView;
struct ProfileStepView;
struct TileProfilePlanView;
struct ApplicationView;
template <>
struct ViewOf<Segment> {
  using type = SegmentView;
};
template <>
struct ViewOf<TileImage> {
  using type = TileImageView;
};
template <>
struct ViewOf<Binding> {
  using type = BindingView;
};
template <>
struct ViewOf<HostCall> {
  using type = HostCallView;
};
template <>
struct ViewOf<HostExchange> {
  using type = HostExchangeView;
};
template <>
struct ViewOf<EntryPoint> {
  using type = EntryPointView;
};
template <>
struct ViewOf<DebugSymbol> {
  using type = DebugSymbolView;
};
template <>
struct ViewOf<DebugRegion> {
  using type = DebugRegionView;
};
template <>
struct ViewOf<ProfileMetadata> {
  using type = ProfileMetadataView;
};
template <>
struct ViewOf<ProfileStep> {
  using type = ProfileStepView;
};
template <>
struct ViewOf<TileProfilePlan> {
  using type = TileProfilePlanView;
};
template <>
struct ViewOf<Application> {
  using type = ApplicationView;
};

// R is T, its view, or either const: writers visit const records, readers mutable ones.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T> || std::same_as < std::remove_const_t<R>,
typename ViewOf<T>::type > ;

// Only records have a name (below, and in the other field list headers); asking for another
// type's name does not compile (the error names this incomplete type) rather than give "".
template <class R>
struct RecordWithoutName;

// A record's name: its class name in the debug text and in the Python module. Each record's name
// stands beside its field list.
template <class R>
inline constexpr std::string_view record_name = RecordWithoutName<R>::name;

template <>
inline constexpr std::string_view record_name<Segment> = "Segment";
template <class V, RecordOf<Segment> R>
void fields(V& v, R& r) {
  v("address", r.address);
  v("memory_size", r.memory_size);
  v("data", r.data);
  v("flags", r.flags);
}

template <>
inline constexpr std::string_view record_name<TileImage> = "TileImage";
template <class V, RecordOf<TileImage> R>
void fields(V& v, R& r) {
  v("physical_tile", r.physical_tile);
  v("entry_point", r.entry_point);
  v("command_address", r.command_address);
  v("diagnostic_address", r.diagnostic_address);
  v("segments", r.segments);
}

template <>
inline constexpr std::string_view record_name<RegionSlice> = "RegionSlice";
template <class V, RecordOf<RegionSlice> R>
void fields(V& v, R& r) {
  v("tile", r.tile);
  v("tile_address", r.tile_address);
  v("file_offset", r.file_offset);
  v("size", r.size);
}

template <>
inline constexpr std::string_view record_name<Binding> = "Binding";
template <class V, RecordOf<Binding> R>
void fields(V& v, R& r) {
  v("name", r.name);
  v("dtype", r.dtype);
  v("shape", r.shape);
  v("slices", r.slices);
}

template <>
inline constexpr std::string_view record_name<HostPage> = "HostPage";
template <class V, RecordOf<HostPage> R>
void fields(V& v, R& r) {
  v("index", r.index);
  v("size", r.size);
}

template <>
inline constexpr std::string_view record_name<HostSlice> = "HostSlice";
template <class V, RecordOf<HostSlice> R>
void fields(V& v, R& r) {
  v("page", r.page);
  v("page_offset", r.page_offset);
  v("file_offset", r.file_offset);
  v("size", r.size);
}

template <>
inline constexpr std::string_view record_name<HostCall> = "HostCall";
template <class V, RecordOf<HostCall> R>
void fields(V& v, R& r) {
  v("name", r.name);
  v("command", r.command);
  v("phases", r.phases);
  v("inputs", r.inputs);
  v("outputs", r.outputs);
  v("invocations", r.invocations);
  v("input_batch_ends", r.input_batch_ends);
  v("output_batch_ends", r.output_batch_ends);
}

template <>
inline constexpr std::string_view record_name<HostExchange> = "HostExchange";
template <class V, RecordOf<HostExchange> R>
void fields(V& v, R& r) {
  v("startup_mark", r.startup_mark);
  v("command_page", r.command_page);
  v("command_offset", r.command_offset);
  v("pages", r.pages);
  v("attach_order", r.attach_order);
  v("calls", r.calls);
}

template <>
inline constexpr std::string_view record_name<EntryPoint> = "EntryPoint";
template <class V, RecordOf<EntryPoint> R>
void fields(V& v, R& r) {
  v("name", r.name);
  v("command", r.command);
  v("external_syncs", r.external_syncs);
}

template <>
inline constexpr std::string_view record_name<DeviceConfigWrite> = "DeviceConfigWrite";
template <class V, RecordOf<DeviceConfigWrite> R>
void fields(V& v, R& r) {
  v("offset", r.offset);
  v("value", r.value);
}

template <>
inline constexpr std::string_view record_name<DebugSymbol> = "DebugSymbol";
template <class V, RecordOf<DebugSymbol> R>
void fields(V& v, R& r) {
  v("name", r.name);
  v("address", r.address);
}

template <>
inline constexpr std::string_view record_name<DebugRegion> = "DebugRegion";
template <class V, RecordOf<DebugRegion> R>
void fields(V& v, R& r) {
  v("physical_tile", r.physical_tile);
  v("address", r.address);
  v("size", r.size);
  v("name", r.name);
}

template <>
inline constexpr std::string_view record_name<ProfileMetadata> = "ProfileMetadata";
template <class V, RecordOf<ProfileMetadata> R>
void fields(V& v, R& r) {
  v("name", r.name);
  v("value", r.value);
}

template <>
inline constexpr std::string_view record_name<ProfileExchangeActivity> = "ProfileExchangeActivity";
template <class V, RecordOf<ProfileExchangeActivity> R>
void fields(V& v, R& r) {
  v("kind", r.kind);
  v("start_cycle", r.start_cycle);
  v("end_cycle", r.end_cycle);
}

template <>
inline constexpr std::string_view record_name<ProfileStep> = "ProfileStep";
template <class V, RecordOf<ProfileStep> R>
void fields(V& v, R& r) {
  v("local_index", r.local_index);
  v("phase", r.phase);
  v("epoch", r.epoch);
  v("operation", r.operation);
  v("kind", r.kind);
  v("kernel", r.kernel);
  v("metadata", r.metadata);
  v("exchange_activities", r.exchange_activities);
  v("exchange_event_cycles", r.exchange_event_cycles);
}

template <>
inline constexpr std::string_view record_name<TileProfilePlan> = "TileProfilePlan";
template <class V, RecordOf<TileProfilePlan> R>
void fields(V& v, R& r) {
  v("physical_tile", r.physical_tile);
  v("steps", r.steps);
}

template <>
inline constexpr std::string_view record_name<Application> = "Application";
template <class V, RecordOf<Application> R>
void fields(V& v, R& r) {
  v("compiler_version", r.compiler_version);
  v("tiles", r.tiles);
  v("inputs", r.inputs);
  v("outputs", r.outputs);
  v("weights", r.weights);
  v("host_exchange", r.host_exchange);
  v("entry_points", r.entry_points);
  v("device_config_writes", r.device_config_writes);
  v("profile_tiles", r.profile_tiles);
  v("debug_symbols", r.debug_symbols);
  v("debug_regions", r.debug_regions);
}

template <>
inline constexpr std::string_view record_name<CycleSample> = "CycleSample";
template <class V, RecordOf<CycleSample> R>
void fields(V& v, R& r) {
  v("step", r.step);
  v("start_cycle", r.start_cycle);
  v("end_cycle", r.end_cycle);
}

template <>
inline constexpr std::string_view record_name<TileProfile> = "TileProfile";
template <class V, RecordOf<TileProfile> R>
void fields(V& v, R& r) {
  v("physical_tile", r.physical_tile);
  v("samples", r.samples);
}

template <>
inline constexpr std::string_view record_name<ProfileReport> = "ProfileReport";
template <class V, RecordOf<ProfileReport> R>
void fields(V& v, R& r) {
  v("clock_hz", r.clock_hz);
  v("tiles", r.tiles);
}

}  // namespace dova::package
