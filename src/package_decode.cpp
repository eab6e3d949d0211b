// Every list is read with read_records (read_list_into, charged as owned records), so
// decode_application reads as one flat sequence: header, compiler version, tiles, inputs, outputs,
// weights, host exchange, entry points, device configuration writes, profile plans, debug symbols,
// debug regions. Within an element the fields are read in a fixed order, so that of two faults the
// first in that order is reported. Each part's outcome is a DecodeStatus, made a PackageError once,
// at the end.

#include "package_decode.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "capnp_convert.hpp"
#include "decode_status.hpp"
#include "dova/package/constants.hpp"
#include "dova/package/fields.hpp"
#include "read_list.hpp"
#include "utf8.hpp"

namespace dova::package {
namespace {

// A text is checked as UTF-8, then copied (owned form) or viewed in place (view form). Both
// forms charge its size, so they refuse the same messages.
template <class Out>
DecodeStatus read_text_into(capnp::Text::Reader text, DecodeBudget& budget, Out& out) {
  budget.charge(text.size(), 1);
  const std::string_view view(text.cStr(), text.size());
  if (auto fault = utf8_check(view)) return DecodeStatus::utf8(*fault);
  if constexpr (std::is_same_v<Out, std::string>) {
    out.assign(view);
  } else {
    out = view;
  }
  return {};
}

void keep_bytes(std::vector<std::uint8_t>& out, capnp::Data::Reader data) {
  out.assign(data.begin(), data.end());
}
void keep_bytes(std::span<const std::uint8_t>& out, capnp::Data::Reader data) {
  out = std::span<const std::uint8_t>(data.begin(), data.size());
}

// What each element of a list costs the decode budget: the size of the owned record it becomes,
// found from the element's type in the message. The charge is a property of the message, not of
// the form reading it, so the owned records and the view (whose records are smaller) exhaust the
// budget at the same element and fail with the same error. There is no default: a new kind of
// list does not compile until its element names its owned record here.
template <class Element>
struct OwnedRecordOf;
template <class Record>
struct OwnedRecordIs {
  using Type = Record;
};
// clang-format off
template <> struct OwnedRecordOf<std::uint32_t> : OwnedRecordIs<std::uint32_t> {};
template <> struct OwnedRecordOf<app::TileImage::Reader> : OwnedRecordIs<TileImage> {};
template <> struct OwnedRecordOf<app::Segment::Reader> : OwnedRecordIs<Segment> {};
template <> struct OwnedRecordOf<app::Binding::Reader> : OwnedRecordIs<Binding> {};
template <> struct OwnedRecordOf<app::RegionSlice::Reader> : OwnedRecordIs<RegionSlice> {};
template <> struct OwnedRecordOf<app::HostPage::Reader> : OwnedRecordIs<HostPage> {};
template <> struct OwnedRecordOf<app::HostCall::Reader> : OwnedRecordIs<HostCall> {};
template <> struct OwnedRecordOf<app::HostSlice::Reader> : OwnedRecordIs<HostSlice> {};
template <> struct OwnedRecordOf<app::EntryPoint::Reader> : OwnedRecordIs<EntryPoint> {};
template <> struct OwnedRecordOf<app::DeviceConfigWrite::Reader>
    : OwnedRecordIs<DeviceConfigWrite> {};
template <> struct OwnedRecordOf<app::TileProfilePlan::Reader>
    : OwnedRecordIs<TileProfilePlan> {};
template <> struct OwnedRecordOf<common::Step::Reader> : OwnedRecordIs<ProfileStep> {};
template <> struct OwnedRecordOf<common::Metadata::Reader> : OwnedRecordIs<ProfileMetadata> {};
template <> struct OwnedRecordOf<common::ExchangeActivity::Reader>
    : OwnedRecordIs<ProfileExchangeActivity> {};
template <> struct OwnedRecordOf<app::DebugSymbol::Reader> : OwnedRecordIs<DebugSymbol> {};
template <> struct OwnedRecordOf<app::DebugRegion::Reader> : OwnedRecordIs<DebugRegion> {};
// clang-format on

// Bytes charged per element of `List`, read into records of type `Record`: the owned record's
// size, whichever form reads it. A record must be that owned record or its view (fields.hpp).
template <class List, class Record>
constexpr std::uint64_t element_charge() {
  using Element = std::remove_cvref_t<decltype(*std::declval<List>().begin())>;
  using Owned = typename OwnedRecordOf<Element>::Type;
  static_assert(
      std::is_same_v<Record, Owned> || std::is_same_v<Record, typename ViewOf<Owned>::type>,
      "a list is read into its element's owned record or that record's view");
  return sizeof(Owned);
}

// read_list_into, charged as the owned records.
template <class List, class Budget, class Record, class Convert>
auto read_records(List list, Budget& budget, std::vector<Record>& records, Convert&& convert) {
  return read_list_into(list, budget, records, convert, element_charge<List, Record>());
}

// The view's walk: the budget, and the arena of the lists it keeps as spans.
struct ViewWalk : DecodeBudget {
  explicit ViewWalk(const DecodeBudget& budget) : DecodeBudget(budget) {}
  std::shared_ptr<ListArena> lists = std::make_shared<ListArena>();
};

// A list kept as a span in the view's arena, charged as read_records charges it.
template <class List, class Record, class Convert>
DecodeStatus read_list_into_arena(List list, ViewWalk& walk, std::span<const Record>& records,
                                  Convert&& convert) {
  require_list_encoding(list);
  walk.charge(list.size(), element_charge<List, Record>());
  const std::span<Record> filled = walk.lists->template allocate<Record>(list.size());
  records = filled;
  auto record = filled.begin();
  for (auto element : list) {
    if (auto converted = convert(element, walk, *record++); !converted) return converted;
  }
  return {};
}

// A step's short list: a vector of owned records, or a span of the view's.
template <class List, class Budget, class Records, class Convert>
DecodeStatus read_short_list(List list, Budget& budget, Records& records, Convert&& convert) {
  if constexpr (std::is_same_v<Budget, ViewWalk>) {
    return read_list_into_arena(list, budget, records, convert);
  } else {
    return read_records(list, budget, records, convert);
  }
}

DecodeStatus read_u32(std::uint32_t value, DecodeBudget&, std::uint32_t& out) {
  out = value;
  return {};
}

DecodeStatus read_region_slice(app::RegionSlice::Reader reader, DecodeBudget&, RegionSlice& out) {
  out = {reader.getTile(), reader.getTileAddress(), reader.getFileOffset(), reader.getSize()};
  return {};
}

DecodeStatus read_host_page(app::HostPage::Reader reader, DecodeBudget&, HostPage& out) {
  out = {reader.getIndex(), reader.getSize()};
  return {};
}

DecodeStatus read_host_slice(app::HostSlice::Reader reader, DecodeBudget&, HostSlice& out) {
  out = {reader.getPage(), reader.getPageOffset(), reader.getFileOffset(), reader.getSize()};
  return {};
}

DecodeStatus read_config_write(app::DeviceConfigWrite::Reader reader, DecodeBudget&,
                               DeviceConfigWrite& out) {
  out = {reader.getOffset(), reader.getValue()};
  return {};
}

DecodeStatus read_activity(common::ExchangeActivity::Reader reader, DecodeBudget&,
                           ProfileExchangeActivity& out) {
  const auto raw = static_cast<std::uint16_t>(reader.getKind());
  if (!activity_kind_defined(raw)) return DecodeStatus::undefined_enum(raw);
  out = {static_cast<ExchangeActivityKind>(raw), reader.getStartCycle(), reader.getEndCycle()};
  return {};
}

template <class Segment>
DecodeStatus read_segment(app::Segment::Reader reader, DecodeBudget& budget, Segment& out) {
  out.address = reader.getAddress();
  out.memory_size = reader.getMemorySize();
  const capnp::Data::Reader data = reader.getData();
  budget.charge(data.size(), 1);
  keep_bytes(out.data, data);
  out.flags = reader.getFlags();
  return {};
}

template <class Tile>
DecodeStatus read_tile(app::TileImage::Reader reader, DecodeBudget& budget, Tile& out) {
  out.physical_tile = reader.getPhysicalTile();
  out.entry_point = reader.getEntryPoint();
  out.command_address = reader.getCommandAddress();
  out.diagnostic_address = reader.getDiagnosticAddress();
  return read_records(reader.getSegments(), budget, out.segments,
                      read_segment<typename decltype(out.segments)::value_type>);
}

template <class Binding>
DecodeStatus read_binding(app::Binding::Reader reader, DecodeBudget& budget, Binding& out) {
  DecodeStatus read = read_text_into(reader.getName(), budget, out.name);
  if (read) read = read_text_into(reader.getDtype(), budget, out.dtype);
  if (read) read = read_records(reader.getShape(), budget, out.shape, read_u32);
  if (read) read = read_records(reader.getSlices(), budget, out.slices, read_region_slice);
  return read;
}

template <class Call>
DecodeStatus read_host_call(app::HostCall::Reader reader, DecodeBudget& budget, Call& out) {
  DecodeStatus read = read_text_into(reader.getName(), budget, out.name);
  out.command = reader.getCommand();
  out.phases = reader.getPhases();
  out.invocations = reader.getInvocations();
  if (read) read = read_records(reader.getInputs(), budget, out.inputs, read_host_slice);
  if (read) read = read_records(reader.getOutputs(), budget, out.outputs, read_host_slice);
  if (read) {
    read = read_records(reader.getInputBatchEnds(), budget, out.input_batch_ends, read_u32);
  }
  if (read) {
    read = read_records(reader.getOutputBatchEnds(), budget, out.output_batch_ends, read_u32);
  }
  return read;
}

template <class Exchange>
DecodeStatus read_host_exchange(app::HostExchange::Reader reader, DecodeBudget& budget,
                                Exchange& out) {
  out.startup_mark = reader.getStartupMark();
  out.command_page = reader.getCommandPage();
  out.command_offset = reader.getCommandOffset();
  DecodeStatus read = read_records(reader.getPages(), budget, out.pages, read_host_page);
  if (read) read = read_records(reader.getAttachOrder(), budget, out.attach_order, read_u32);
  if (read) {
    read = read_records(reader.getCalls(), budget, out.calls,
                        read_host_call<typename decltype(out.calls)::value_type>);
  }
  return read;
}

template <class EntryPoint>
DecodeStatus read_entry_point(app::EntryPoint::Reader reader, DecodeBudget& budget,
                              EntryPoint& out) {
  if (auto name = read_text_into(reader.getName(), budget, out.name); !name) return name;
  out.command = reader.getCommand();
  out.external_syncs = reader.getExternalSyncs();
  return {};
}

template <class Metadata>
DecodeStatus read_metadata(common::Metadata::Reader reader, DecodeBudget& budget, Metadata& out) {
  if (auto name = read_text_into(reader.getName(), budget, out.name); !name) return name;
  return read_text_into(reader.getValue(), budget, out.value);
}

template <class Step, class Budget>
DecodeStatus read_step(common::Step::Reader reader, Budget& budget, Step& out) {
  out.local_index = reader.getLocalIndex();
  out.phase = reader.getPhase();
  out.epoch = reader.getEpoch();
  DecodeStatus read = read_text_into(reader.getOperation(), budget, out.operation);
  if (!read) return read;
  const auto kind = static_cast<std::uint16_t>(reader.getKind());
  if (!step_kind_defined(kind)) return DecodeStatus::undefined_enum(kind);
  out.kind = static_cast<ProfileStepKind>(kind);
  using Metadata = std::remove_const_t<typename decltype(out.metadata)::value_type>;
  read = read_text_into(reader.getKernel(), budget, out.kernel);
  if (read) {
    read = read_short_list(reader.getMetadata(), budget, out.metadata, read_metadata<Metadata>);
  }
  if (read) {
    read = read_short_list(reader.getExchangeActivities(), budget, out.exchange_activities,
                           read_activity);
  }
  out.exchange_event_cycles = reader.getExchangeEventCycles();
  return read;
}

template <class Plan, class Budget>
DecodeStatus read_profile_plan(app::TileProfilePlan::Reader reader, Budget& budget, Plan& out) {
  out.physical_tile = reader.getPhysicalTile();
  return read_records(reader.getSteps(), budget, out.steps,
                      read_step<typename decltype(out.steps)::value_type, Budget>);
}

template <class Symbol>
DecodeStatus read_debug_symbol(app::DebugSymbol::Reader reader, DecodeBudget& budget, Symbol& out) {
  if (auto name = read_text_into(reader.getName(), budget, out.name); !name) return name;
  out.address = reader.getAddress();
  return {};
}

template <class Region>
DecodeStatus read_debug_region(app::DebugRegion::Reader reader, DecodeBudget& budget, Region& out) {
  out.physical_tile = reader.getPhysicalTile();
  out.address = reader.getAddress();
  out.size = reader.getSize();
  return read_text_into(reader.getName(), budget, out.name);
}

PackageError incompatible_header() { return PackageError::invalid("incompatible package header"); }

// A package of another schema version is refused before its target is looked at.
Result<void> check_header(app::Application::Reader root, DecodeBudget& budget) {
  if (root.getSchemaVersion() != PACKAGE_SCHEMA_VERSION) {
    return tl::unexpected(incompatible_header());
  }
  std::string_view target;
  if (auto read = read_text_into(root.getTarget(), budget, target); !read) return read.result();
  if (target != PACKAGE_TARGET || root.getTileMemoryBase() != TILE_MEMORY_BASE ||
      root.getTileMemorySize() != TILE_MEMORY_SIZE) {
    return tl::unexpected(incompatible_header());
  }
  return {};
}

template <class App, class Budget>
Result<void> read_application(app::Application::Reader root, Budget& budget, App& out) {
  using Tile = typename decltype(out.tiles)::value_type;
  using Binding = typename decltype(out.inputs)::value_type;
  using Plan = typename decltype(out.profile_tiles)::value_type;
  if (auto header = check_header(root, budget); !header) return header;
  DecodeStatus read = read_text_into(root.getCompilerVersion(), budget, out.compiler_version);
  if (read) read = read_records(root.getTiles(), budget, out.tiles, read_tile<Tile>);
  if (read) read = read_records(root.getInputs(), budget, out.inputs, read_binding<Binding>);
  if (read) read = read_records(root.getOutputs(), budget, out.outputs, read_binding<Binding>);
  if (read) read = read_records(root.getWeights(), budget, out.weights, read_binding<Binding>);
  if (read) read = read_host_exchange(root.getHostExchange(), budget, out.host_exchange);
  if (read) {
    read = read_records(root.getEntryPoints(), budget, out.entry_points,
                        read_entry_point<typename decltype(out.entry_points)::value_type>);
  }
  if (read) {
    read = read_records(root.getDeviceConfigWrites(), budget, out.device_config_writes,
                        read_config_write);
  }
  if (read) {
    read = read_records(root.getProfileTiles(), budget, out.profile_tiles,
                        read_profile_plan<Plan, Budget>);
  }
  if (read) {
    read = read_records(root.getDebugSymbols(), budget, out.debug_symbols,
                        read_debug_symbol<typename decltype(out.debug_symbols)::value_type>);
  }
  if (read) {
    read = read_records(root.getDebugRegions(), budget, out.debug_regions,
                        read_debug_region<typename decltype(out.debug_regions)::value_type>);
  }
  return read.result();
}

}  // namespace

template <class Form>
Result<typename Form::Application> decode_application(capnp::MessageReader& message,
                                                      DecodeBudget& budget) {
  const auto root = message.getRoot<app::Application>();
  if constexpr (std::is_same_v<Form, ViewForm>) {
    ViewWalk walk(budget);
    DecodedView view;
    if (auto read = read_application(root, walk, view.application); !read) {
      return tl::unexpected(std::move(read.error()));
    }
    view.lists = std::move(walk.lists);
    return view;
  } else {
    Application application;
    if (auto read = read_application(root, budget, application); !read) {
      return tl::unexpected(std::move(read.error()));
    }
    return application;
  }
}

Result<void> decode_step(common::Step::Reader reader, DecodeBudget& budget, ProfileStep& step) {
  return read_step(reader, budget, step).result();
}

template Result<Application> decode_application<OwnedForm>(capnp::MessageReader&, DecodeBudget&);
template Result<DecodedView> decode_application<ViewForm>(capnp::MessageReader&, DecodeBudget&);

}  // namespace dova::package
