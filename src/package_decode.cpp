// Every list is read with read_list_into, so decode_application reads as one flat sequence:
// header, compiler version, tiles, inputs, outputs, weights, host exchange, entry points, device
// configuration writes, profile plans, debug symbols, debug regions. Within an element the fields
// are read in a fixed order, so that of two faults the first in that order is reported.

#include "package_decode.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "capnp_convert.hpp"
#include "dova/package/constants.hpp"
#include "read_list.hpp"
#include "utf8.hpp"

namespace dova::package {
namespace {

// A text is checked as UTF-8, then copied (owned form) or viewed in place (view form). Both
// forms charge its size, so they refuse the same messages.
template <class Out>
Result<void> read_text_into(capnp::Text::Reader text, DecodeBudget& budget, Out& out) {
  budget.charge(text.size(), 1);
  const std::string_view view(text.cStr(), text.size());
  if (auto fault = find_utf8_fault(view)) {
    return tl::unexpected(PackageError::utf8(fault->valid_up_to, fault->error_len));
  }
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

Result<void> read_u32(std::uint32_t value, DecodeBudget&, std::uint32_t& out) {
  out = value;
  return {};
}

Result<void> read_region_slice(app::RegionSlice::Reader reader, DecodeBudget&, RegionSlice& out) {
  out = {reader.getTile(), reader.getTileAddress(), reader.getFileOffset(), reader.getSize()};
  return {};
}

Result<void> read_host_page(app::HostPage::Reader reader, DecodeBudget&, HostPage& out) {
  out = {reader.getIndex(), reader.getSize()};
  return {};
}

Result<void> read_host_slice(app::HostSlice::Reader reader, DecodeBudget&, HostSlice& out) {
  out = {reader.getPage(), reader.getPageOffset(), reader.getFileOffset(), reader.getSize()};
  return {};
}

Result<void> read_config_write(app::DeviceConfigWrite::Reader reader, DecodeBudget&,
                               DeviceConfigWrite& out) {
  out = {reader.getOffset(), reader.getValue()};
  return {};
}

Result<void> read_activity(common::ExchangeActivity::Reader reader, DecodeBudget&,
                           ProfileExchangeActivity& out) {
  const auto raw = static_cast<std::uint16_t>(reader.getKind());
  if (!activity_kind_defined(raw)) return tl::unexpected(PackageError::schema_enum(raw));
  out = {static_cast<ExchangeActivityKind>(raw), reader.getStartCycle(), reader.getEndCycle()};
  return {};
}

template <class Segment>
Result<void> read_segment(app::Segment::Reader reader, DecodeBudget& budget, Segment& out) {
  out.address = reader.getAddress();
  out.memory_size = reader.getMemorySize();
  const capnp::Data::Reader data = reader.getData();
  budget.charge(data.size(), 1);
  keep_bytes(out.data, data);
  out.flags = reader.getFlags();
  return {};
}

template <class Tile>
Result<void> read_tile(app::TileImage::Reader reader, DecodeBudget& budget, Tile& out) {
  out.physical_tile = reader.getPhysicalTile();
  out.entry_point = reader.getEntryPoint();
  out.command_address = reader.getCommandAddress();
  out.diagnostic_address = reader.getDiagnosticAddress();
  return read_list_into(reader.getSegments(), budget, out.segments,
                        read_segment<typename decltype(out.segments)::value_type>);
}

template <class Binding>
Result<void> read_binding(app::Binding::Reader reader, DecodeBudget& budget, Binding& out) {
  if (auto name = read_text_into(reader.getName(), budget, out.name); !name) return name;
  if (auto dtype = read_text_into(reader.getDtype(), budget, out.dtype); !dtype) return dtype;
  if (auto shape = read_list_into(reader.getShape(), budget, out.shape, read_u32); !shape) {
    return shape;
  }
  return read_list_into(reader.getSlices(), budget, out.slices, read_region_slice);
}

template <class Call>
Result<void> read_host_call(app::HostCall::Reader reader, DecodeBudget& budget, Call& out) {
  if (auto name = read_text_into(reader.getName(), budget, out.name); !name) return name;
  out.command = reader.getCommand();
  out.phases = reader.getPhases();
  out.invocations = reader.getInvocations();
  if (auto inputs = read_list_into(reader.getInputs(), budget, out.inputs, read_host_slice);
      !inputs) {
    return inputs;
  }
  if (auto outputs = read_list_into(reader.getOutputs(), budget, out.outputs, read_host_slice);
      !outputs) {
    return outputs;
  }
  if (auto ends =
          read_list_into(reader.getInputBatchEnds(), budget, out.input_batch_ends, read_u32);
      !ends) {
    return ends;
  }
  return read_list_into(reader.getOutputBatchEnds(), budget, out.output_batch_ends, read_u32);
}

template <class Exchange>
Result<void> read_host_exchange(app::HostExchange::Reader reader, DecodeBudget& budget,
                                Exchange& out) {
  out.startup_mark = reader.getStartupMark();
  out.command_page = reader.getCommandPage();
  out.command_offset = reader.getCommandOffset();
  if (auto pages = read_list_into(reader.getPages(), budget, out.pages, read_host_page); !pages) {
    return pages;
  }
  if (auto order = read_list_into(reader.getAttachOrder(), budget, out.attach_order, read_u32);
      !order) {
    return order;
  }
  return read_list_into(reader.getCalls(), budget, out.calls,
                        read_host_call<typename decltype(out.calls)::value_type>);
}

template <class EntryPoint>
Result<void> read_entry_point(app::EntryPoint::Reader reader, DecodeBudget& budget,
                              EntryPoint& out) {
  if (auto name = read_text_into(reader.getName(), budget, out.name); !name) return name;
  out.command = reader.getCommand();
  out.external_syncs = reader.getExternalSyncs();
  return {};
}

template <class Metadata>
Result<void> read_metadata(common::Metadata::Reader reader, DecodeBudget& budget, Metadata& out) {
  if (auto name = read_text_into(reader.getName(), budget, out.name); !name) return name;
  return read_text_into(reader.getValue(), budget, out.value);
}

template <class Step>
Result<void> read_step(common::Step::Reader reader, DecodeBudget& budget, Step& out) {
  out.local_index = reader.getLocalIndex();
  out.phase = reader.getPhase();
  out.epoch = reader.getEpoch();
  if (auto operation = read_text_into(reader.getOperation(), budget, out.operation); !operation) {
    return operation;
  }
  const auto kind = static_cast<std::uint16_t>(reader.getKind());
  if (!step_kind_defined(kind)) return tl::unexpected(PackageError::schema_enum(kind));
  out.kind = static_cast<ProfileStepKind>(kind);
  if (auto kernel = read_text_into(reader.getKernel(), budget, out.kernel); !kernel) return kernel;
  if (auto metadata = read_list_into(reader.getMetadata(), budget, out.metadata,
                                     read_metadata<typename decltype(out.metadata)::value_type>);
      !metadata) {
    return metadata;
  }
  if (auto activities = read_list_into(reader.getExchangeActivities(), budget,
                                       out.exchange_activities, read_activity);
      !activities) {
    return activities;
  }
  out.exchange_event_cycles = reader.getExchangeEventCycles();
  return {};
}

template <class Plan>
Result<void> read_profile_plan(app::TileProfilePlan::Reader reader, DecodeBudget& budget,
                               Plan& out) {
  out.physical_tile = reader.getPhysicalTile();
  return read_list_into(reader.getSteps(), budget, out.steps,
                        read_step<typename decltype(out.steps)::value_type>);
}

template <class Symbol>
Result<void> read_debug_symbol(app::DebugSymbol::Reader reader, DecodeBudget& budget, Symbol& out) {
  if (auto name = read_text_into(reader.getName(), budget, out.name); !name) return name;
  out.address = reader.getAddress();
  return {};
}

template <class Region>
Result<void> read_debug_region(app::DebugRegion::Reader reader, DecodeBudget& budget, Region& out) {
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
  if (auto read = read_text_into(root.getTarget(), budget, target); !read) return read;
  if (target != PACKAGE_TARGET || root.getTileMemoryBase() != TILE_MEMORY_BASE ||
      root.getTileMemorySize() != TILE_MEMORY_SIZE) {
    return tl::unexpected(incompatible_header());
  }
  return {};
}

template <class App>
Result<void> read_application(app::Application::Reader root, DecodeBudget& budget, App& out) {
  using Tile = typename decltype(out.tiles)::value_type;
  using Binding = typename decltype(out.inputs)::value_type;
  using Plan = typename decltype(out.profile_tiles)::value_type;
  if (auto header = check_header(root, budget); !header) return header;
  if (auto compiler = read_text_into(root.getCompilerVersion(), budget, out.compiler_version);
      !compiler) {
    return compiler;
  }
  Result<void> read = read_list_into(root.getTiles(), budget, out.tiles, read_tile<Tile>);
  read = read.and_then(
      [&] { return read_list_into(root.getInputs(), budget, out.inputs, read_binding<Binding>); });
  read = read.and_then([&] {
    return read_list_into(root.getOutputs(), budget, out.outputs, read_binding<Binding>);
  });
  read = read.and_then([&] {
    return read_list_into(root.getWeights(), budget, out.weights, read_binding<Binding>);
  });
  read = read.and_then(
      [&] { return read_host_exchange(root.getHostExchange(), budget, out.host_exchange); });
  read = read.and_then([&] {
    return read_list_into(root.getEntryPoints(), budget, out.entry_points,
                          read_entry_point<typename decltype(out.entry_points)::value_type>);
  });
  read = read.and_then([&] {
    return read_list_into(root.getDeviceConfigWrites(), budget, out.device_config_writes,
                          read_config_write);
  });
  read = read.and_then([&] {
    return read_list_into(root.getProfileTiles(), budget, out.profile_tiles,
                          read_profile_plan<Plan>);
  });
  read = read.and_then([&] {
    return read_list_into(root.getDebugSymbols(), budget, out.debug_symbols,
                          read_debug_symbol<typename decltype(out.debug_symbols)::value_type>);
  });
  return read.and_then([&] {
    return read_list_into(root.getDebugRegions(), budget, out.debug_regions,
                          read_debug_region<typename decltype(out.debug_regions)::value_type>);
  });
}

}  // namespace

template <class Form>
Result<typename Form::Application> decode_application(capnp::MessageReader& message,
                                                      DecodeBudget& budget) {
  typename Form::Application application;
  if (auto read = read_application(message.getRoot<app::Application>(), budget, application);
      !read) {
    return tl::unexpected(std::move(read.error()));
  }
  return application;
}

template <class Form>
Result<void> decode_step(common::Step::Reader reader, DecodeBudget& budget,
                         typename Form::ProfileStep& step) {
  return read_step(reader, budget, step);
}

template Result<Application> decode_application<OwnedForm>(capnp::MessageReader&, DecodeBudget&);
template Result<ApplicationView> decode_application<ViewForm>(capnp::MessageReader&, DecodeBudget&);
template Result<void> decode_step<OwnedForm>(common::Step::Reader, DecodeBudget&, ProfileStep&);
template Result<void> decode_step<ViewForm>(common::Step::Reader, DecodeBudget&, ProfileStepView&);

}  // namespace dova::package
