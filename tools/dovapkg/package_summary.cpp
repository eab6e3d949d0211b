/*
 * Renders the text summary of an application: a compiler version line, then sections for tiles,
 * bindings, host exchange, entry points, configuration writes, profile plans and the debug map, in
 * that fixed order. Each section writes a heading with counts, then, unless its list is empty, a
 * Table filled through add_rows, which is handed the all flag. The section functions are
 * templates, so the same code serves a decoded Application and an ApplicationView. They read sizes
 * and fields, never segment bytes. Names and the version taken from the application pass through
 * printable before they reach the output.
 */
#include "package_summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "dova/package/fields.hpp"
#include "dova/package/wire.hpp"
#include "plural.hpp"
#include "table.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

// The # flag adds a 0x prefix, so 255 prints as 0xff.
std::string hex(std::uint64_t value) { return fmt::format("{:#x}", value); }

// Brackets the comma-joined list, so {2, 3} prints as [2, 3] and an empty shape prints as [].
std::string list_text(const std::vector<std::uint32_t>& numbers) {
  return fmt::format("[{}]", fmt::join(numbers, ", "));
}

template <class App>
void tiles_section(std::string& out, const App& app, bool all) {
  // These totals over every tile go into the heading, which is printed even when there are no
  // tiles or all is false.
  std::size_t segments = 0;
  std::uint64_t data_bytes = 0;
  std::uint64_t memory_bytes = 0;
  for (const auto& tile : app.tiles) {
    segments += tile.segments.size();
    for (const auto& segment : tile.segments) {
      data_bytes += segment.data.size();
      // Memory size is summed apart from the data length, so the two totals can differ for the
      // same segments.
      memory_bytes += segment.memory_size;
    }
  }
  out += fmt::format("\nTiles: {} ({}, {} data bytes, {} memory bytes)\n", app.tiles.size(),
                     plural(segments, "segment", "segments"), data_bytes, memory_bytes);
  if (app.tiles.empty()) return;
  Table table({{"tile", Align::Right},
               {"segments", Align::Right},
               {"data bytes", Align::Right},
               {"memory bytes", Align::Right},
               {"load base", Align::Right},
               {"entry point", Align::Right}});
  // The lambda builds the row for the tile at index i; the row count, all and the label go to
  // add_rows with it.
  add_rows(table, app.tiles.size(), all, "tiles", [&](std::size_t i) {
    const auto& tile = app.tiles[i];
    std::uint64_t data = 0;
    std::uint64_t memory = 0;
    // Starts at the largest uint32 so the first segment's address always replaces it; with
    // segments at 0x2000 and 0x1000 the load base is 0x1000. A tile without segments keeps the
    // maximum, which is why the row prints "-" for it.
    std::uint32_t base = std::numeric_limits<std::uint32_t>::max();
    for (const auto& segment : tile.segments) {
      data += segment.data.size();
      memory += segment.memory_size;
      base = std::min(base, segment.address);
    }
    return std::vector<std::string>{std::to_string(tile.physical_tile),
                                    std::to_string(tile.segments.size()),
                                    std::to_string(data),
                                    std::to_string(memory),
                                    tile.segments.empty() ? "-" : hex(base),
                                    hex(tile.entry_point)};
  });
  out += table.render("  ");
}

template <class App>
void bindings_section(std::string& out, const App& app, bool all) {
  out += fmt::format("\nBindings: {}, {}, {}\n", plural(app.inputs.size(), "input", "inputs"),
                     plural(app.outputs.size(), "output", "outputs"),
                     plural(app.weights.size(), "weight", "weights"));
  // Entries point at bindings in place rather than copying them. The pointer type comes from
  // app.inputs so the struct fits both application forms; outputs and weights must hold that same
  // type for the pushes below to compile.
  struct Entry {
    std::string_view kind;
    const typename decltype(app.inputs)::value_type* binding;
  };
  // Merging the three lists puts them in one table, inputs first, condensed as a single listing of
  // bindings.
  std::vector<Entry> entries;
  for (const auto& b : app.inputs) entries.push_back({"input", &b});
  for (const auto& b : app.outputs) entries.push_back({"output", &b});
  for (const auto& b : app.weights) entries.push_back({"weight", &b});
  if (entries.empty()) return;
  Table table({{"kind"},
               {"name"},
               {"dtype"},
               {"shape"},
               {"slices", Align::Right},
               {"file image bytes", Align::Right}});
  add_rows(table, entries.size(), all, "bindings", [&](std::size_t i) {
    const auto& b = *entries[i].binding;
    return std::vector<std::string>{std::string(entries[i].kind),
                                    printable(b.name),
                                    printable(b.dtype),
                                    list_text(b.shape),
                                    std::to_string(b.slices.size()),
                                    std::to_string(dp::binding_size(b))};
  });
  out += table.render("  ");
}

std::string direction_text(const std::vector<dp::HostSlice>& slices,
                           const std::vector<std::uint32_t>& ends) {
  std::uint64_t bytes = 0;
  // saturating_add keeps the byte total from wrapping past the uint64 maximum when slice sizes are
  // very large.
  for (const auto& slice : slices) bytes = dp::saturating_add(bytes, slice.size);
  return fmt::format("{} in {}, {}", plural(slices.size(), "slice", "slices"),
                     plural(ends.size(), "batch", "batches"), plural(bytes, "byte", "bytes"));
}

template <class App>
void host_section(std::string& out, const App& app, bool all) {
  const auto& host = app.host_exchange;
  // The startup mark, command page and offset are printed even when there are no pages.
  out += fmt::format(
      "\nHost exchange: {}, {}; startup mark {}; command word in page {} at "
      "offset {}\n",
      plural(host.pages.size(), "page", "pages"), plural(host.calls.size(), "call", "calls"),
      host.startup_mark, host.command_page, host.command_offset);
  if (!host.pages.empty()) {
    // Shown only when pages exist; an empty attach order prints as "none".
    out += fmt::format("  attach order: {}\n",
                       host.attach_order.empty() ? "none" : list_text(host.attach_order));
    Table pages({{"page", Align::Right}, {"size", Align::Right}});
    // Prints each page's own index field, not its position in the list.
    add_rows(pages, host.pages.size(), all, "pages", [&](std::size_t i) {
      return std::vector<std::string>{std::to_string(host.pages[i].index),
                                      std::to_string(host.pages[i].size)};
    });
    out += pages.render("  ");
  }
  if (!host.calls.empty()) {
    Table calls({{"call"},
                 {"command", Align::Right},
                 {"phases", Align::Right},
                 {"invocations", Align::Right},
                 {"inputs"},
                 {"outputs"}});
    add_rows(calls, host.calls.size(), all, "calls", [&](std::size_t i) {
      const auto& call = host.calls[i];
      return std::vector<std::string>{printable(call.name),
                                      std::to_string(call.command),
                                      std::to_string(call.phases),
                                      std::to_string(call.invocations),
                                      direction_text(call.inputs, call.input_batch_ends),
                                      direction_text(call.outputs, call.output_batch_ends)};
    });
    out += calls.render("  ");
  }
}

template <class App>
void entry_points_section(std::string& out, const App& app, bool all) {
  out += fmt::format("\nEntry points: {}\n", app.entry_points.size());
  if (app.entry_points.empty()) return;
  Table table({{"name"}, {"command", Align::Right}, {"external syncs", Align::Right}});
  add_rows(table, app.entry_points.size(), all, "entry points", [&](std::size_t i) {
    const auto& e = app.entry_points[i];
    return std::vector<std::string>{printable(e.name), std::to_string(e.command),
                                    std::to_string(e.external_syncs)};
  });
  out += table.render("  ");
}

template <class App>
void config_section(std::string& out, const App& app, bool all) {
  out += fmt::format("\nConfiguration writes: {}\n", app.device_config_writes.size());
  if (app.device_config_writes.empty()) return;
  Table table({{"offset", Align::Right}, {"value", Align::Right}});
  add_rows(table, app.device_config_writes.size(), all, "writes", [&](std::size_t i) {
    const dp::DeviceConfigWrite& w = app.device_config_writes[i];
    return std::vector<std::string>{hex(w.offset), hex(w.value)};
  });
  out += table.render("  ");
}

template <class App>
void profile_section(std::string& out, const App& app, bool all) {
  std::size_t steps = 0;
  for (const auto& plan : app.profile_tiles) steps += plan.steps.size();
  out += fmt::format("\nProfile plans: {} ({})\n", app.profile_tiles.size(),
                     plural(steps, "step", "steps"));
  if (app.profile_tiles.empty()) return;
  std::vector<Column> columns{{"tile", Align::Right}, {"steps", Align::Right}};
  // One column per step kind, in PROFILE_STEP_KINDS order, matching the counts pushed per row
  // below; a plan with two steps of one kind and none of the others shows 2 under that kind and 0
  // elsewhere.
  for (dp::ProfileStepKind kind : dp::PROFILE_STEP_KINDS) {
    columns.push_back({std::string(dp::to_string(kind)), Align::Right});
  }
  Table table(std::move(columns));
  add_rows(table, app.profile_tiles.size(), all, "plans", [&](std::size_t i) {
    const auto& plan = app.profile_tiles[i];
    std::vector<std::string> row{std::to_string(plan.physical_tile),
                                 std::to_string(plan.steps.size())};
    for (dp::ProfileStepKind kind : dp::PROFILE_STEP_KINDS) {
      // count_if scans the plan's steps once per kind, so a row costs steps times kinds.
      row.push_back(std::to_string(std::count_if(plan.steps.begin(), plan.steps.end(),
                                                 [&](const auto& s) { return s.kind == kind; })));
    }
    return row;
  });
  out += table.render("  ");
}

template <class App>
void debug_section(std::string& out, const App& app, bool all) {
  out += fmt::format("\nDebug map: {}, {}\n", plural(app.debug_symbols.size(), "symbol", "symbols"),
                     plural(app.debug_regions.size(), "region", "regions"));
  if (!app.debug_symbols.empty()) {
    Table table({{"symbol"}, {"address", Align::Right}});
    add_rows(table, app.debug_symbols.size(), all, "symbols", [&](std::size_t i) {
      const auto& s = app.debug_symbols[i];
      return std::vector<std::string>{printable(s.name), hex(s.address)};
    });
    out += table.render("  ");
  }
  if (!app.debug_regions.empty()) {
    Table table(
        {{"region"}, {"tile", Align::Right}, {"address", Align::Right}, {"size", Align::Right}});
    add_rows(table, app.debug_regions.size(), all, "regions", [&](std::size_t i) {
      const auto& r = app.debug_regions[i];
      return std::vector<std::string>{
          printable(r.name),
          r.physical_tile == dp::NO_SINGLE_TILE ? "any" : std::to_string(r.physical_tile),
          hex(r.address), std::to_string(r.size)};
    });
    out += table.render("  ");
  }
}

template <class App>
std::string summary_text(const App& app, bool all) {
  // The version line comes first; each section appended after it starts with a blank line.
  std::string out = fmt::format("Compiler version: {}\n", printable(app.compiler_version));
  tiles_section(out, app, all);
  bindings_section(out, app, all);
  host_section(out, app, all);
  entry_points_section(out, app, all);
  config_section(out, app, all);
  profile_section(out, app, all);
  debug_section(out, app, all);
  return out;
}

}  // namespace

// Both overloads instantiate the same template, so an owned Application and an ApplicationView
// print the same summary.
std::string inspect_text(const dp::Application& app, bool all) { return summary_text(app, all); }

std::string inspect_text(const dp::ApplicationView& app, bool all) {
  return summary_text(app, all);
}

}  // namespace dovapkg
