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
  // Both checks run before the arena is built or anything reaches the sink, so a refused
  // application writes nothing.
  if (auto valid = application.validate(); !valid) return valid;
  if (auto writable = check_writable(application); !writable) return writable;
  emit_event(LogLevel::Info, "writing application package",
             {{"tiles", std::uint64_t{application.tiles.size()}}});
  // The second log event is emitted only when building and writing both succeed.
  auto written = guarded([&]() -> Result<void> {
    // Segment data is copied once, from the records straight into the sink.
    PackageArena message;
    // put_data records segment bytes here rather than in the arena, and write_message reads them
    // back while writing, so this must live until write_message returns.
    DeferredBytes deferred;
    // The root is cleared because the arena hands out memory it has not cleared.
    write_application(cleared(message.initRoot<app::Application>()), application, &deferred);
    return write_message(message, sink, deferred);
  });
  if (!written) return written;
  emit_event(LogLevel::Info, "application package written");
  return {};
}

// Fills element i of `list`, already created and cleared with one element per record, from
// record i, in order: the one shape of every list this writer fills.
template <class List, class Record, class Fill>
void fill_each(List list, const std::vector<Record>& records, Fill&& fill) {
  // The bound is the list's size, so it is the caller's list_size(records.size()) that keeps i
  // within records; a list made from three records is filled by three calls.
  for (capnp::uint i = 0; i < list.size(); ++i) fill(list[i], records[i]);
}

}  // namespace

// Calls follow the order in which objects should be allocated, which need not match the decoder's
// reading order: the compiler version is allocated before the target here, while the reader checks
// the target first. Reordering these calls changes the package bytes even when the content is the
// same.
void write_application(app::Application::Builder root, const Application& application,
                       DeferredBytes* deferred) {
  root.setSchemaVersion(PACKAGE_SCHEMA_VERSION);
  put_text(root.initCompilerVersion(text_size(application.compiler_version.size())),
           application.compiler_version);
  // The target and the tile memory base and size written here are the constants that the reader's
  // header check compares against.
  put_text(root.initTarget(text_size(PACKAGE_TARGET.size())), PACKAGE_TARGET);
  root.setTileMemoryBase(TILE_MEMORY_BASE);
  root.setTileMemorySize(TILE_MEMORY_SIZE);
  // Only tiles take the deferred bytes, because only segments carry data.
  write_tiles(cleared(root.initTiles(list_size(application.tiles.size()))), application.tiles,
              deferred);
  write_bindings(cleared(root.initInputs(list_size(application.inputs.size()))),
                 application.inputs);
  write_bindings(cleared(root.initOutputs(list_size(application.outputs.size()))),
                 application.outputs);
  write_bindings(cleared(root.initWeights(list_size(application.weights.size()))),
                 application.weights);
  // Host exchange is a single struct, so it is cleared without a list size.
  write_host_exchange(cleared(root.initHostExchange()), application.host_exchange);

  fill_each(cleared(root.initEntryPoints(list_size(application.entry_points.size()))),
            application.entry_points, [](auto out, const EntryPoint& entry) {
              put_text(out.initName(text_size(entry.name.size())), entry.name);
              out.setCommand(entry.command);
              out.setExternalSyncs(entry.external_syncs);
            });
  fill_each(
      cleared(root.initDeviceConfigWrites(list_size(application.device_config_writes.size()))),
      application.device_config_writes, [](auto out, const DeviceConfigWrite& write) {
        out.setOffset(write.offset);
        out.setValue(write.value);
      });
  write_profile_tiles(cleared(root.initProfileTiles(list_size(application.profile_tiles.size()))),
                      application.profile_tiles);
  fill_each(cleared(root.initDebugSymbols(list_size(application.debug_symbols.size()))),
            application.debug_symbols, [](auto out, const DebugSymbol& symbol) {
              put_text(out.initName(text_size(symbol.name.size())), symbol.name);
              out.setAddress(symbol.address);
            });
  fill_each(cleared(root.initDebugRegions(list_size(application.debug_regions.size()))),
            application.debug_regions, [](auto out, const DebugRegion& region) {
              out.setPhysicalTile(region.physical_tile);
              out.setAddress(region.address);
              out.setSize(region.size);
              // The name comes after the scalar setters, which write into the element already
              // allocated, so only the text adds to the arena here.
              put_text(out.initName(text_size(region.name.size())), region.name);
            });
}

void write_tiles(ListBuilder<app::TileImage> list, const std::vector<TileImage>& tiles,
                 DeferredBytes* deferred) {
  fill_each(list, tiles, [deferred](auto out, const TileImage& tile) {
    out.setPhysicalTile(tile.physical_tile);
    out.setEntryPoint(tile.entry_point);
    out.setCommandAddress(tile.command_address);
    out.setDiagnosticAddress(tile.diagnostic_address);
    fill_each(cleared(out.initSegments(list_size(tile.segments.size()))), tile.segments,
              [deferred](auto segment_out, const Segment& segment) {
                segment_out.setAddress(segment.address);
                segment_out.setMemorySize(segment.memory_size);
                // The deferred pointer is passed through to put_data, which records the bytes
                // there instead of copying them into the arena.
                put_data(segment_out.initData(data_size(segment.data.size())), segment.data,
                         deferred);
                segment_out.setFlags(segment.flags);
              });
  });
}

void write_bindings(ListBuilder<app::Binding> list, const std::vector<Binding>& bindings) {
  fill_each(list, bindings, [](auto out, const Binding& binding) {
    put_text(out.initName(text_size(binding.name.size())), binding.name);
    put_text(out.initDtype(text_size(binding.dtype.size())), binding.dtype);
    // Shape and slices are allocated in this order, the same order in which the decoder reads
    // them.
    write_u32_list(cleared(out.initShape(list_size(binding.shape.size()))), binding.shape);
    fill_each(cleared(out.initSlices(list_size(binding.slices.size()))), binding.slices,
              [](auto slice_out, const RegionSlice& slice) {
                slice_out.setTile(slice.tile);
                slice_out.setTileAddress(slice.tile_address);
                slice_out.setFileOffset(slice.file_offset);
                slice_out.setSize(slice.size);
              });
  });
}

void write_host_slices(ListBuilder<app::HostSlice> list, const std::vector<HostSlice>& slices) {
  fill_each(list, slices, [](auto out, const HostSlice& slice) {
    out.setPage(slice.page);
    out.setPageOffset(slice.page_offset);
    out.setFileOffset(slice.file_offset);
    out.setSize(slice.size);
  });
}

void write_host_exchange(app::HostExchange::Builder builder, const HostExchange& exchange) {
  builder.setStartupMark(exchange.startup_mark);
  builder.setCommandPage(exchange.command_page);
  builder.setCommandOffset(exchange.command_offset);
  fill_each(cleared(builder.initPages(list_size(exchange.pages.size()))), exchange.pages,
            [](auto out, const HostPage& page) {
              out.setIndex(page.index);
              out.setSize(page.size);
            });
  write_u32_list(cleared(builder.initAttachOrder(list_size(exchange.attach_order.size()))),
                 exchange.attach_order);
  fill_each(
      cleared(builder.initCalls(list_size(exchange.calls.size()))), exchange.calls,
      [](auto out, const HostCall& call) {
        put_text(out.initName(text_size(call.name.size())), call.name);
        out.setCommand(call.command);
        out.setPhases(call.phases);
        out.setInvocations(call.invocations);
        // Batch ends are allocated before inputs and outputs, although the decoder reads inputs
        // first; each field has its own place in the schema, so only the byte layout follows this
        // order.
        write_u32_list(cleared(out.initInputBatchEnds(list_size(call.input_batch_ends.size()))),
                       call.input_batch_ends);
        write_u32_list(cleared(out.initOutputBatchEnds(list_size(call.output_batch_ends.size()))),
                       call.output_batch_ends);
        write_host_slices(cleared(out.initInputs(list_size(call.inputs.size()))), call.inputs);
        write_host_slices(cleared(out.initOutputs(list_size(call.outputs.size()))), call.outputs);
      });
}

void write_profile_tiles(ListBuilder<app::TileProfilePlan> list,
                         const std::vector<TileProfilePlan>& plans) {
  fill_each(list, plans, [](auto out, const TileProfilePlan& plan) {
    out.setPhysicalTile(plan.physical_tile);
    // Steps are created without cleared() and cleared on the next line by clear_new, so the list
    // is still cleared before it is filled.
    auto steps = out.initSteps(list_size(plan.steps.size()));
    clear_new(steps);
    // write_profile_step is passed directly as the fill for each step.
    fill_each(steps, plan.steps, write_profile_step);
  });
}

Result<void> Application::write(std::vector<std::uint8_t>& sink) const {
  // Both overloads share write_package; only the sink type differs.
  return write_package(*this, sink);
}

Result<void> Application::write(std::ostream& sink) const { return write_package(*this, sink); }

}  // namespace dova::package
