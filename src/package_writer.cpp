// Writing an application as a package. Fields are set and lists created in one fixed order: the
// arena allocates sequentially, so that order fixes the exact bytes of the package. The arena does
// not clear its memory: every object is cleared or filled as it is allocated (uncleared_write.hpp),
// and every list reaching a write_<list> function has been cleared by its caller.

#include <ostream>

#include "capnp_convert.hpp"
#include "dova/package/constants.hpp"
#include "guarded.hpp"
#include "log_emit.hpp"
#include "message_writer.hpp"
#include "package_arena.hpp"
#include "uncleared_write.hpp"
#include "write_check.hpp"

namespace dova::package {
namespace {

template <class Sink>
Result<void> write_package(const Application& application, Sink& sink) {
  if (auto valid = application.validate(); !valid) return valid;
  if (auto writable = check_writable(application); !writable) return writable;
  emit_event(LogLevel::Info, "writing application package",
             {{"tiles", std::uint64_t{application.tiles.size()}}});
  auto written = guarded([&]() -> Result<void> {
    // Segment data is copied once, from the records straight into the sink.
    PackageArena message;
    DeferredBytes deferred;
    write_application(cleared(message.initRoot<app::Application>()), application, &deferred);
    return write_message(message, sink, deferred);
  });
  if (!written) return written;
  emit_event(LogLevel::Info, "application package written");
  return {};
}

}  // namespace

void write_application(app::Application::Builder root, const Application& application,
                       DeferredBytes* deferred) {
  root.setSchemaVersion(PACKAGE_SCHEMA_VERSION);
  put_text(root.initCompilerVersion(text_size(application.compiler_version.size())),
           application.compiler_version);
  put_text(root.initTarget(text_size(PACKAGE_TARGET.size())), PACKAGE_TARGET);
  root.setTileMemoryBase(TILE_MEMORY_BASE);
  root.setTileMemorySize(TILE_MEMORY_SIZE);
  write_tiles(cleared(root.initTiles(list_size(application.tiles.size()))), application.tiles,
              deferred);
  write_bindings(cleared(root.initInputs(list_size(application.inputs.size()))),
                 application.inputs);
  write_bindings(cleared(root.initOutputs(list_size(application.outputs.size()))),
                 application.outputs);
  write_bindings(cleared(root.initWeights(list_size(application.weights.size()))),
                 application.weights);
  write_host_exchange(cleared(root.initHostExchange()), application.host_exchange);

  auto entry_points = cleared(root.initEntryPoints(list_size(application.entry_points.size())));
  for (capnp::uint i = 0; i < entry_points.size(); ++i) {
    const EntryPoint& entry = application.entry_points[i];
    auto out = entry_points[i];
    put_text(out.initName(text_size(entry.name.size())), entry.name);
    out.setCommand(entry.command);
    out.setExternalSyncs(entry.external_syncs);
  }
  auto config_writes =
      cleared(root.initDeviceConfigWrites(list_size(application.device_config_writes.size())));
  for (capnp::uint i = 0; i < config_writes.size(); ++i) {
    auto out = config_writes[i];
    out.setOffset(application.device_config_writes[i].offset);
    out.setValue(application.device_config_writes[i].value);
  }
  write_profile_tiles(cleared(root.initProfileTiles(list_size(application.profile_tiles.size()))),
                      application.profile_tiles);
  auto symbols = cleared(root.initDebugSymbols(list_size(application.debug_symbols.size())));
  for (capnp::uint i = 0; i < symbols.size(); ++i) {
    const DebugSymbol& symbol = application.debug_symbols[i];
    auto out = symbols[i];
    put_text(out.initName(text_size(symbol.name.size())), symbol.name);
    out.setAddress(symbol.address);
  }
  auto regions = cleared(root.initDebugRegions(list_size(application.debug_regions.size())));
  for (capnp::uint i = 0; i < regions.size(); ++i) {
    const DebugRegion& region = application.debug_regions[i];
    auto out = regions[i];
    out.setPhysicalTile(region.physical_tile);
    out.setAddress(region.address);
    out.setSize(region.size);
    put_text(out.initName(text_size(region.name.size())), region.name);
  }
}

void write_tiles(ListBuilder<app::TileImage> list, const std::vector<TileImage>& tiles,
                 DeferredBytes* deferred) {
  for (capnp::uint i = 0; i < list.size(); ++i) {
    const TileImage& tile = tiles[i];
    auto builder = list[i];
    builder.setPhysicalTile(tile.physical_tile);
    builder.setEntryPoint(tile.entry_point);
    builder.setCommandAddress(tile.command_address);
    builder.setDiagnosticAddress(tile.diagnostic_address);
    auto segments = cleared(builder.initSegments(list_size(tile.segments.size())));
    for (capnp::uint j = 0; j < segments.size(); ++j) {
      const Segment& segment = tile.segments[j];
      auto out = segments[j];
      out.setAddress(segment.address);
      out.setMemorySize(segment.memory_size);
      put_data(out.initData(data_size(segment.data.size())), segment.data, deferred);
      out.setFlags(segment.flags);
    }
  }
}

void write_bindings(ListBuilder<app::Binding> list, const std::vector<Binding>& bindings) {
  for (capnp::uint i = 0; i < list.size(); ++i) {
    const Binding& binding = bindings[i];
    auto builder = list[i];
    put_text(builder.initName(text_size(binding.name.size())), binding.name);
    put_text(builder.initDtype(text_size(binding.dtype.size())), binding.dtype);
    write_u32_list(cleared(builder.initShape(list_size(binding.shape.size()))), binding.shape);
    auto slices = cleared(builder.initSlices(list_size(binding.slices.size())));
    for (capnp::uint j = 0; j < slices.size(); ++j) {
      const RegionSlice& slice = binding.slices[j];
      auto out = slices[j];
      out.setTile(slice.tile);
      out.setTileAddress(slice.tile_address);
      out.setFileOffset(slice.file_offset);
      out.setSize(slice.size);
    }
  }
}

void write_host_slices(ListBuilder<app::HostSlice> list, const std::vector<HostSlice>& slices) {
  for (capnp::uint i = 0; i < list.size(); ++i) {
    auto out = list[i];
    out.setPage(slices[i].page);
    out.setPageOffset(slices[i].page_offset);
    out.setFileOffset(slices[i].file_offset);
    out.setSize(slices[i].size);
  }
}

void write_host_exchange(app::HostExchange::Builder builder, const HostExchange& exchange) {
  builder.setStartupMark(exchange.startup_mark);
  builder.setCommandPage(exchange.command_page);
  builder.setCommandOffset(exchange.command_offset);
  auto pages = cleared(builder.initPages(list_size(exchange.pages.size())));
  for (capnp::uint i = 0; i < pages.size(); ++i) {
    auto out = pages[i];
    out.setIndex(exchange.pages[i].index);
    out.setSize(exchange.pages[i].size);
  }
  write_u32_list(cleared(builder.initAttachOrder(list_size(exchange.attach_order.size()))),
                 exchange.attach_order);
  auto calls = cleared(builder.initCalls(list_size(exchange.calls.size())));
  for (capnp::uint i = 0; i < calls.size(); ++i) {
    const HostCall& call = exchange.calls[i];
    auto out = calls[i];
    put_text(out.initName(text_size(call.name.size())), call.name);
    out.setCommand(call.command);
    out.setPhases(call.phases);
    out.setInvocations(call.invocations);
    write_u32_list(cleared(out.initInputBatchEnds(list_size(call.input_batch_ends.size()))),
                   call.input_batch_ends);
    write_u32_list(cleared(out.initOutputBatchEnds(list_size(call.output_batch_ends.size()))),
                   call.output_batch_ends);
    write_host_slices(cleared(out.initInputs(list_size(call.inputs.size()))), call.inputs);
    write_host_slices(cleared(out.initOutputs(list_size(call.outputs.size()))), call.outputs);
  }
}

void write_profile_tiles(ListBuilder<app::TileProfilePlan> list,
                         const std::vector<TileProfilePlan>& plans) {
  for (capnp::uint i = 0; i < list.size(); ++i) {
    auto out = list[i];
    out.setPhysicalTile(plans[i].physical_tile);
    auto steps = out.initSteps(list_size(plans[i].steps.size()));
    clear_new(steps);
    for (capnp::uint j = 0; j < steps.size(); ++j) write_profile_step(steps[j], plans[i].steps[j]);
  }
}

Result<void> Application::write(std::vector<std::uint8_t>& sink) const {
  return write_package(*this, sink);
}

Result<void> Application::write(std::ostream& sink) const { return write_package(*this, sink); }

}  // namespace dova::package
