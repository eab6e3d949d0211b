/*
 * Renders the selected steps as a standalone SVG timeline. report_svg builds a Scene (selected
 * samples per tile, the window's origin and span, per-kind totals, the tile with the most cycles)
 * and chooses a Layout from its sizes. It then writes header, style, title, legend and time axis,
 * and each row through exact_row (one tile per row, a rectangle per step) or binned_row (groups of
 * tiles, time in BINS slices). Layout.scale turns cycles after scene.origin into pixels for both
 * axis and rows, so ticks line up with bars, and report names pass through xml_text before
 * entering the markup.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "clock.hpp"
#include "profile_math.hpp"
#include "report_views.hpp"
#include "table.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

constexpr double WIDTH = 1200;
constexpr double LEFT = 110;  // room for the row labels
constexpr double RIGHT = 30;
// With the values above, 1200 - 110 - 30 leaves 1060 pixels for the time axis.
constexpr double PLOT_WIDTH = WIDTH - LEFT - RIGHT;
// Top of the first row; the title (y 28), note (48) and legend (64) sit above it.
constexpr double PLOT_TOP = 96;

// Beyond these a row per tile and a rectangle per step make an unreadable, huge picture: rows
// then merge groups of tiles, and time is cut into bins.
constexpr std::size_t MAX_ROWS = 120;
constexpr std::size_t MAX_EXACT_SAMPLES = 20000;
// Merged layouts aim at about this many rows: 1000 tiles give ceil(1000 / 64) = 16 tiles per row
// and ceil(1000 / 16) = 63 rows.
constexpr std::size_t MERGED_ROWS = 64;
// Each bin is 1060 / 300, about 3.5 pixels wide.
constexpr std::size_t BINS = 300;

// Indexed by a kind's position in STEP_KINDS; report_svg turns entry k into the fill of class sk,
// which the rectangles name.
constexpr std::array<std::string_view, STEP_KINDS.size()> COLOURS{"#4e79a7", "#59a14f", "#f28e2b",
                                                                  "#bab0ac"};

// The characters XML writes as entities.
struct Entity {
  char c;
  std::string_view text;
};
constexpr Entity ENTITIES[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};

// Text for an element or attribute: markup characters escaped, and the characters XML does not
// allow (control characters, U+FFFE and U+FFFF) replaced. Texts are valid UTF-8.
std::string xml_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Each of the two excluded characters is a three-byte sequence, so i += 2 plus the loop's ++i
    // skips it whole after writing one ?.
    if (text.substr(i, 3) == "\xEF\xBF\xBE" || text.substr(i, 3) == "\xEF\xBF\xBF") {
      out += '?';
      i += 2;
      continue;
    }
    const auto* entity = std::find_if(std::begin(ENTITIES), std::end(ENTITIES),
                                      [&](const Entity& e) { return e.c == c; });
    if (entity != std::end(ENTITIES)) {
      out += entity->text;
    } else if (static_cast<unsigned char>(c) < ' ' && c != '\n' && c != '\t') {
      out += '?';
    } else {
      out += c;
    }
  }
  return out;
}

// The unit the time axis counts in: how many cycles one unit is, and its name.
struct AxisUnit {
  double cycles;
  std::string_view name;
};

// Picks the largest unit the span reaches at least once. Without a clock, k cycles only start at
// 10,000, so spans of 1,000 to 9,999 stay in plain cycles. With a clock, 2,000,000 cycles at
// 1,000,000,000 Hz are 0.002 s, so the unit is ms at 1,000,000 cycles each.
AxisUnit axis_unit(std::uint64_t span_cycles, std::uint64_t clock_hz) {
  const double span = static_cast<double>(span_cycles);
  if (clock_hz == 0) {
    if (span >= 1e9) return {1e9, "G cycles"};
    if (span >= 1e6) return {1e6, "M cycles"};
    if (span >= 1e4) return {1e3, "k cycles"};
    return {1, "cycles"};
  }
  const double hz = static_cast<double>(clock_hz);
  const double seconds = span / hz;
  if (seconds >= 1) return {hz, "s"};
  if (seconds >= 1e-3) return {hz * 1e-3, "ms"};
  if (seconds >= 1e-6) return {hz * 1e-6, "µs"};
  return {hz * 1e-9, "ns"};
}

// A tick spacing of 1, 2 or 5 times a power of ten giving at most about ten ticks.
double tick_step(double span) {
  if (span <= 0) return 1;
  const double raw = span / 10;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * magnitude >= raw) return factor * magnitude;
  }
  return 10 * magnitude;
}

struct Layout {
  std::size_t group = 1;  // tiles per row
  std::size_t rows = 0;
  bool binned = false;
  double row_height = 20;
  double bar_height = 16;
  // 1 labels every row, 2 every other row.
  std::size_t label_every = 1;
  double scale = 1;  // pixels per cycle
};

// With all set the layout is always exact, whatever the size. Otherwise 200 tiles exceed MAX_ROWS,
// giving group = ceil(200 / 64) = 4 and 50 rows. Exact rows are 20 pixels high up to 32 rows (bar
// 16), 12 up to 64 (bar 8) and 8 beyond (bar 7, every other row labelled). A span of 0 counts as 1
// cycle so scale never divides by zero.
Layout choose_layout(std::size_t tiles, std::size_t samples, std::uint64_t span, bool all) {
  Layout layout;
  layout.binned = !all && (tiles > MAX_ROWS || samples > MAX_EXACT_SAMPLES);
  layout.group = layout.binned ? (tiles + MERGED_ROWS - 1) / MERGED_ROWS : 1;
  layout.rows = (tiles + layout.group - 1) / layout.group;
  if (layout.binned) {
    // Merged rows stack the kinds' shares, which needs some height.
    layout.row_height = 14;
    layout.bar_height = 12;
  } else {
    layout.row_height = layout.rows <= 32 ? 20 : layout.rows <= 64 ? 12 : 8;
    layout.bar_height = layout.row_height - (layout.row_height >= 12 ? 4 : 1);
  }
  layout.label_every = layout.row_height >= 12 ? 1 : 2;
  layout.scale = PLOT_WIDTH / static_cast<double>(std::max<std::uint64_t>(span, 1));
  return layout;
}

// What the picture shows: the selected tiles and samples, and the stretch of time drawn (from
// the selection's first cycle, as long as the longest selected tile lasts).
struct Scene {
  // A reference, so a Scene must not outlive the report it was made from.
  const dp::ProfileReport& report;
  std::vector<dp::SelectedTile> tiles;
  std::size_t samples = 0;
  std::uint64_t origin = 0;
  std::uint64_t span = 0;
  std::size_t longest = 0;  // position in `tiles` of the tile with the longest total
  std::uint64_t longest_cycles = 0;
  std::array<std::uint64_t, STEP_KINDS.size()> by_kind{};
  std::uint64_t total = 0;
};

Scene make_scene(const dp::ProfileReport& report, const dp::SampleSelection& selection) {
  Scene scene{report, dp::select_samples(report, selection)};
  // Drawn positions are measured from this cycle, so the window's first cycle sits at the plot's
  // left edge.
  scene.origin = selection.from_cycle;
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < scene.tiles.size(); ++i) {
    const dp::SelectedTile& selected = scene.tiles[i];
    const dp::TileProfile& tile = report.tiles[selected.tile];
    // starts[s] is where sample s begins and starts[s + 1] where it ends, which this loop and both
    // row painters rely on.
    const std::vector<std::uint64_t> starts = dp::tile_timeline(tile);
    std::uint64_t tile_total = 0;
    for (std::size_t s : selected.samples) {
      const std::uint32_t cycles = dp::step_cycles(tile.samples[s]);
      tile_total += cycles;
      scene.by_kind[kind_index(tile.samples[s].step.kind)] += cycles;
      // The drawn stretch ends where the last selected step of any tile ends.
      end = std::max(end, starts[s + 1]);
    }
    scene.samples += selected.samples.size();
    scene.total += tile_total;
    // i == 0 seats the first tile even at 0 cycles; strict > keeps the first of equally long
    // tiles.
    if (i == 0 || tile_total > scene.longest_cycles) {
      scene.longest = i;
      scene.longest_cycles = tile_total;
    }
  }
  if (selection.to_cycle) end = std::min(end, *selection.to_cycle);
  // If to_cycle clips the end to origin or before, the span is 0 rather than wrapping below zero.
  scene.span = end > scene.origin ? end - scene.origin : 0;
  return scene;
}

// Rows hold group consecutive entries of scene.tiles, the last row possibly fewer: with 200 tiles
// in groups of 4, row 49 covers entries 196 to 199. The label names the physical ids of the first
// and last entry.
std::string row_label(const Scene& scene, const Layout& layout, std::size_t row) {
  const std::size_t first = row * layout.group;
  const std::size_t last = std::min(scene.tiles.size(), first + layout.group) - 1;
  const auto id = [&](std::size_t i) {
    return scene.report.tiles[scene.tiles[i].tile].physical_tile;
  };
  if (first == last) return fmt::format("tile {}", id(first));
  return fmt::format("tiles {}–{}", id(first), id(last));
}

// Roughly how wide a label of 10-pixel text is.
double label_width(std::string_view text) { return 6.0 * static_cast<double>(display_width(text)); }

// With exact layouts group is 1, so row is directly an index into scene.tiles.
void exact_row(std::string& out, const Scene& scene, std::size_t row, double y,
               const Layout& layout) {
  const dp::TileProfile& tile = scene.report.tiles[scene.tiles[row].tile];
  const std::vector<std::uint64_t> starts = dp::tile_timeline(tile);
  const double plot_end = LEFT + PLOT_WIDTH;
  for (std::size_t i : scene.tiles[row].samples) {
    const dp::CycleSample& sample = tile.samples[i];
    const std::uint32_t cycles = dp::step_cycles(sample);
    std::string time;
    if (scene.report.clock_hz != 0) {
      time = fmt::format(
          ", {}", format_microseconds(cycles_to_microseconds(cycles, scene.report.clock_hz)));
    }
    // Cycles after origin times scale: at 1060 pixels for 10,600 cycles, a step starting 500
    // cycles into the window sits 50 pixels right of LEFT.
    const double x = LEFT + static_cast<double>(starts[i] - scene.origin) * layout.scale;
    // A step running past the window, such as one cut by to_cycle, is clipped at the plot's right
    // edge.
    const double width = std::min(static_cast<double>(cycles) * layout.scale, plot_end - x);
    // The title element is the hover tooltip: kind, operation, kernel, cycles and, with a clock,
    // the time.
    out += fmt::format(
        "<rect class=\"s{}\" x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{:.1f}\">"
        "<title>tile {} step {}: {} {}\n{}\n{} cycles{}</title></rect>\n",
        kind_index(sample.step.kind), x, y, width, layout.bar_height, tile.physical_tile,
        sample.step.local_index, dp::to_string(sample.step.kind), xml_text(sample.step.operation),
        xml_text(sample.step.kernel), dp::group_thousands(cycles), time);
    // A bar wide enough for its operation's name carries it.
    const std::string& name = sample.step.operation;
    // Needs the 20-pixel rows (bar 16) and room for the estimated text plus 3 pixels on either
    // side.
    if (layout.bar_height >= 12 && !name.empty() && width >= label_width(name) + 6) {
      out += fmt::format("<text class=\"bar\" x=\"{:.2f}\" y=\"{:.1f}\">{}</text>\n", x + 3,
                         y + layout.bar_height / 2 + 3.5, xml_text(name));
    }
  }
}

// One row of merged tiles: time cut into bins, and in each bin the kinds stacked from the
// bottom, each as high as the share of the row's tile time spent in it. Neighbouring bins that
// look alike share their rectangles.
void binned_row(std::string& out, const Scene& scene, std::size_t row, double y,
                const Layout& layout) {
  const std::size_t first = row * layout.group;
  // Here last is one past the row's final entry, unlike row_label's inclusive last.
  const std::size_t last = std::min(scene.tiles.size(), first + layout.group);
  // For a span of 30,000 each bin covers 100 cycles.
  const double bin_cycles = static_cast<double>(std::max<std::uint64_t>(scene.span, 1)) / BINS;
  std::vector<std::array<double, STEP_KINDS.size()>> bins(BINS);
  for (std::size_t t = first; t < last; ++t) {
    const dp::TileProfile& tile = scene.report.tiles[scene.tiles[t].tile];
    const std::vector<std::uint64_t> starts = dp::tile_timeline(tile);
    for (std::size_t i : scene.tiles[t].samples) {
      const double begin = static_cast<double>(starts[i] - scene.origin);
      const double end = static_cast<double>(starts[i + 1] - scene.origin);
      const std::size_t kind = kind_index(tile.samples[i].step.kind);
      // A step is split over every bin it overlaps: from 150 to 420 with 100-cycle bins, bin 1
      // gets 50, bins 2 and 3 get 100 each and bin 4 gets 20. Cycles beyond the last bin are
      // dropped.
      auto b = static_cast<std::size_t>(begin / bin_cycles);
      for (; b < BINS && static_cast<double>(b) * bin_cycles < end; ++b) {
        const double overlap = std::min(end, static_cast<double>(b + 1) * bin_cycles) -
                               std::max(begin, static_cast<double>(b) * bin_cycles);
        if (overlap > 0) bins[b][kind] += overlap;
      }
    }
  }
  // Heights in sixths of the bar: coarse enough that alike bins compare equal and merge.
  const double capacity = bin_cycles * static_cast<double>(last - first);
  constexpr int full = 6;
  // For a 12-pixel bar one unit is 2 pixels.
  const double unit = layout.bar_height / full;
  // The busy share of a bin sets the stack's height (at least one unit when anything runs, so
  // a lone busy tile stays visible); the kinds split it by largest remainder.
  const auto heights = [&](std::size_t b) {
    std::array<int, STEP_KINDS.size()> h{};
    double busy = 0;
    for (double cycles : bins[b]) busy += cycles;
    if (busy <= 0) return h;
    // A bin busy for 40% of its capacity rounds 2.4 to 2 units.
    const int total = std::clamp(static_cast<int>(std::lround(busy / capacity * full)), 1, full);
    std::array<double, STEP_KINDS.size()> remainder{};
    int given = 0;
    // Each kind takes the whole part of its share and the missing units go to the largest
    // remainders. Shares of 0.5, 0.3 and 0.2 over 2 units give 1.0, 0.6 and 0.4, so the first kind
    // gets 1 and the spare unit goes to the second.
    for (std::size_t k = 0; k < h.size(); ++k) {
      const double exact = bins[b][k] / busy * total;
      h[k] = static_cast<int>(exact);
      remainder[k] = exact - h[k];
      given += h[k];
    }
    for (; given < total; ++given) {
      const auto k = static_cast<std::size_t>(std::max_element(remainder.begin(), remainder.end()) -
                                              remainder.begin());
      ++h[k];
      // -1 keeps one kind from collecting a second spare unit.
      remainder[k] = -1;
    }
    return h;
  };
  const double bin_width = PLOT_WIDTH / BINS;
  const std::string label = row_label(scene, layout, row);
  const auto when = [&](std::size_t b) {
    // On the axis's time line, which starts at the window's first cycle.
    const double cycles = static_cast<double>(scene.origin) + static_cast<double>(b) * bin_cycles;
    // Without a clock the tooltip shows cycles; with one, cycles * 1e6 / clock_hz microseconds.
    if (scene.report.clock_hz == 0) return fmt::format("{:.0f} cycles", cycles);
    return format_microseconds(cycles * 1e6 / static_cast<double>(scene.report.clock_hz));
  };
  // Runs of bins with equal height arrays are drawn as one rectangle per kind; heights is
  // recomputed for each comparison.
  for (std::size_t b = 0; b < BINS;) {
    const auto h = heights(b);
    std::size_t end = b + 1;
    while (end < BINS && heights(end) == h) ++end;
    // The tooltip gives the kinds' shares of the merged tiles' time over the whole stretch.
    std::array<double, STEP_KINDS.size()> stretch{};
    for (std::size_t i = b; i < end; ++i) {
      for (std::size_t k = 0; k < stretch.size(); ++k) stretch[k] += bins[i][k];
    }
    // Shares are of the merged tiles' whole time over the stretch, so idle time makes them add up
    // to less than 100%.
    const double stretch_capacity = capacity * static_cast<double>(end - b);
    std::string shares;
    for (std::size_t k = 0; k < stretch.size(); ++k) {
      if (stretch[k] <= 0) continue;
      shares += fmt::format("\n{} {:.0f}%", dp::to_string(STEP_KINDS[k]),
                            100.0 * stretch[k] / stretch_capacity);
    }
    // Stacks from the bar's bottom upward, in STEP_KINDS order.
    double top = y + layout.bar_height;
    for (std::size_t k = 0; k < h.size(); ++k) {
      if (h[k] == 0) continue;
      top -= h[k] * unit;
      out += fmt::format(
          "<rect class=\"s{} m\" x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{:.1f}\">"
          "<title>{}, {} to {}{}</title></rect>\n",
          k, LEFT + static_cast<double>(b) * bin_width, top,
          static_cast<double>(end - b) * bin_width, h[k] * unit, xml_text(label), when(b),
          when(end), shares);
    }
    b = end;
  }
}

// Each share is of all selected cycles, and a total of 0 leaves the percentages off. The next
// entry starts 40 pixels plus 7.2 per byte of the label further right, a rough width that keeps
// entries apart.
void legend(std::string& out, const std::array<std::uint64_t, STEP_KINDS.size()>& by_kind,
            std::uint64_t total) {
  double x = LEFT;
  for (std::size_t k = 0; k < STEP_KINDS.size(); ++k) {
    const std::string share =
        total == 0 ? std::string()
                   : fmt::format(" {:.1f}%", 100.0 * static_cast<double>(by_kind[k]) /
                                                 static_cast<double>(total));
    const std::string label = fmt::format("{}{}", dp::to_string(STEP_KINDS[k]), share);
    out += fmt::format(
        "<rect x=\"{:.1f}\" y=\"64\" width=\"14\" height=\"14\" rx=\"2\" fill=\"{}\"/>"
        "<text x=\"{:.1f}\" y=\"75.5\" class=\"label\">{}</text>\n",
        x, COLOURS[k], x + 20, label);
    x += 40 + 7.2 * static_cast<double>(label.size());
  }
}

// Ticks are placed by value relative to origin, while their labels add origin / unit.cycles back.
// With origin 5,000, unit cycles and a step of 100, the first tick sits at LEFT and reads 5000.
void time_axis(std::string& out, double bottom, std::uint64_t span, std::uint64_t clock_hz,
               double scale, std::uint64_t origin) {
  const AxisUnit unit = axis_unit(span, clock_hz);
  const double span_units = static_cast<double>(span) / unit.cycles;
  const double step = tick_step(span_units);
  out += fmt::format(
      "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" "
      "stroke=\"#444\"/>\n",
      LEFT, bottom, LEFT + PLOT_WIDTH, bottom);
  // tick_step returns a positive step, so value grows and the loop ends; a span of 0 still draws
  // the tick at 0.
  for (int i = 0;; ++i) {
    const double value = i * step;
    // The small tolerance keeps a tick that falls exactly on the end despite rounding.
    if (value > span_units * (1 + 1e-9)) break;
    const double x = LEFT + value * unit.cycles * scale;
    out += fmt::format(
        "<line x1=\"{0:.2f}\" y1=\"{1:.1f}\" x2=\"{0:.2f}\" y2=\"{2:.1f}\" class=\"grid\"/>"
        "<line x1=\"{0:.2f}\" y1=\"{2:.1f}\" x2=\"{0:.2f}\" y2=\"{3:.1f}\" stroke=\"#444\"/>"
        "<text x=\"{0:.2f}\" y=\"{4:.1f}\" class=\"tick\">{5:g}</text>\n",
        x, PLOT_TOP - 4, bottom, bottom + 5, bottom + 18,
        value + static_cast<double>(origin) / unit.cycles);
  }
  const std::string what = clock_hz == 0 ? "clock rate unknown" : format_clock(clock_hz);
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"axis\">time from each tile's first reading ({}; "
      "{})</text>\n",
      LEFT + PLOT_WIDTH / 2, bottom + 38, unit.name, what);
}

}  // namespace

// Writes the picture in drawing order: header, style, white background, title, note, legend, then
// either a message or the plot area, axis, rows and closing notes.
std::string report_svg(const dp::ProfileReport& report, const ViewOptions& options) {
  const Scene scene = make_scene(report, options.selection);
  const std::uint64_t span = scene.span;
  const Layout layout = choose_layout(scene.tiles.size(), scene.samples, span, options.all);
  const double bottom = PLOT_TOP + static_cast<double>(layout.rows) * layout.row_height + 4;
  // Leaves room below the axis for tick labels (+18), axis title (+38) and note (+56); binned
  // layouts add 32 pixels for their two extra note lines.
  const double height = bottom + (layout.binned ? 98 : 66);

  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0:.0f}\" height=\"{1:.0f}\" "
      "viewBox=\"0 0 {0:.0f} {1:.0f}\" font-family=\"DejaVu Sans, Helvetica, Arial, "
      "sans-serif\">\n",
      WIDTH, height);
  out += "<style>\n";
  // Class sk fills with COLOURS[k]; the rectangles pick their class by kind index.
  for (std::size_t k = 0; k < STEP_KINDS.size(); ++k) {
    out += fmt::format(".s{}{{fill:{}}}\n", k, COLOURS[k]);
  }
  out +=
      ".label{font-size:12px;fill:#222}\n"
      ".row{font-size:11px;fill:#333;text-anchor:end}\n"
      ".longest{font-weight:bold;fill:#b00}\n"
      ".bar{font-size:10px;fill:#fff;pointer-events:none}\n"
      ".tick{font-size:10px;fill:#444;text-anchor:middle}\n"
      ".axis{font-size:12px;fill:#222;text-anchor:middle}\n"
      ".note{font-size:11px;fill:#555}\n"
      ".grid{stroke:#d8d8d8;stroke-width:1}\n"
      // A hairline between neighbouring steps keeps steps of one kind apart.
      ".s0,.s1,.s2,.s3{stroke:#fff;stroke-width:0.5}\n"
      ".m{stroke:none;shape-rendering:crispEdges}\n"
      ".s0:hover,.s1:hover,.s2:hover,.s3:hover{stroke:#000;stroke-width:1}\n"
      "</style>\n";
  out +=
      fmt::format("<rect width=\"{:.0f}\" height=\"{:.0f}\" fill=\"#ffffff\"/>\n", WIDTH, height);
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"28\" font-size=\"18\" font-weight=\"bold\" "
      "fill=\"#111\">Cycle profile timeline</text>\n",
      LEFT);
  std::string longest;
  if (!scene.tiles.empty()) {
    longest = fmt::format("; longest tile {}, {} cycles",
                          report.tiles[scene.tiles[scene.longest].tile].physical_tile,
                          dp::group_thousands(scene.longest_cycles));
  }
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"48\" class=\"note\">{} {}, {} {}, clock {}{}; "
      "each tile's row starts at its first counter reading</text>\n",
      LEFT, dp::group_thousands(scene.tiles.size()), scene.tiles.size() == 1 ? "tile" : "tiles",
      dp::group_thousands(scene.samples), scene.samples == 1 ? "step" : "steps",
      format_clock(report.clock_hz), longest);
  legend(out, scene.by_kind, scene.total);

  // An empty picture still closes the svg element and says whether the report has no tiles or the
  // selection removed every step.
  if (scene.tiles.empty()) {
    out += fmt::format(
        "<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"label\">{}</text>\n</svg>\n", LEFT, PLOT_TOP + 20,
        report.tiles.empty() ? "The report has no profiled tiles." : "No steps selected.");
    return out;
  }

  out += fmt::format(
      "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
      "fill=\"#f6f6f6\"/>\n",
      LEFT, PLOT_TOP - 4, PLOT_WIDTH, bottom - PLOT_TOP + 4);
  time_axis(out, bottom, span, report.clock_hz, layout.scale, scene.origin);
  // The row holding the longest tile: entry 13 with groups of 4 lies in row 3.
  const std::size_t longest_row = scene.longest / layout.group;
  for (std::size_t row = 0; row < layout.rows; ++row) {
    const double y = PLOT_TOP + static_cast<double>(row) * layout.row_height;
    const bool marked = row == longest_row;
    // Thinned labels still always show the longest tile's row, which is styled red.
    if (row % layout.label_every == 0 || marked) {
      out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"row{}\">{}</text>\n", LEFT - 8,
                         y + layout.bar_height / 2 + 4, marked ? " longest" : "",
                         xml_text(row_label(scene, layout, row)));
    }
    if (layout.binned) {
      binned_row(out, scene, row, y, layout);
    } else {
      exact_row(out, scene, row, y, layout);
    }
  }
  double note_y = bottom + 56;
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"note\">The longest tile's label is red. "
      "Hover over a step for its details.</text>\n",
      LEFT, note_y);
  if (layout.binned) {
    // Two short lines, so the explanation stays inside the picture.
    out += fmt::format(
        "<text x=\"{0:.1f}\" y=\"{1:.1f}\" class=\"note\">Condensed: each row merges up to {2} "
        "tiles and time is cut into {3} slices; in a slice each kind is as high as its share "
        "of the row's tiles.</text>\n"
        "<text x=\"{0:.1f}\" y=\"{4:.1f}\" class=\"note\">dovapkg report --svg --all draws "
        "every tile and every step.</text>\n",
        LEFT, note_y + 16, layout.group, BINS, note_y + 32);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace dovapkg
