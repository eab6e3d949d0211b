/*
 * Lays out an application diff three ways: a full text listing, one count line per kind of item,
 * and an indented JSON document, each writing straight to a TextOutput as it goes. The text
 * listing pads the change and kind columns to the widest name among all possible values, not just
 * those present, so the columns line up the same way in every diff. The stat view and the JSON
 * "counts" both come from diff_counts, so the two agree on the numbers.
 */
#include "diff_views.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dova/package/diff_fields.hpp"
#include "json_format.hpp"
#include "json_records.hpp"
#include "json_stream.hpp"
#include "table.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

// "+6" or "-6"; the sizes are 64-bit, so the delta is written from its magnitude.
std::string signed_delta(std::uint64_t before, std::uint64_t after) {
  // Subtracting the smaller from the larger keeps the unsigned result from wrapping: before 10,
  // after 4 gives "-6".
  return after >= before ? fmt::format("+{}", after - before) : fmt::format("-{}", before - after);
}

// The widest name of the values, so that the columns after it line up.
std::size_t widest(const auto& values) {
  std::size_t width = 0;
  for (const auto value : values) width = std::max(width, dp::to_string(value).size());
  return width;
}

}  // namespace

void write_diff_text(TextOutput& out, const dp::ApplicationDiff& diff) {
  // Static, so the widths are worked out on the first call only and reused by every later call.
  static const std::size_t change_width = widest(dp::DIFF_CHANGES);
  static const std::size_t kind_width = widest(dp::DIFF_ITEM_KINDS);
  for (const dp::DiffEntry& entry : diff.entries) {
    out.put(fmt::format("{:<{}} {:<{}} {}", dp::to_string(entry.change), change_width,
                        dp::to_string(entry.kind), kind_width, terminal_text(entry.item)));
    // The size part is left out only when both sizes are zero.
    if (entry.size_before != 0 || entry.size_after != 0) {
      out.put(fmt::format("  ({} -> {} bytes, {})", entry.size_before, entry.size_after,
                          signed_delta(entry.size_before, entry.size_after)));
    }
    out.put('\n');
    // The field lines come after the entry's newline, so each one sits under its entry.
    for (const dp::FieldChange& field : entry.fields) {
      out.put(fmt::format("    {}: {} -> {}\n", field.field, terminal_text(field.before),
                          terminal_text(field.after)));
    }
  }
}

void write_diff_stat(TextOutput& out, const dp::ApplicationDiff& diff) {
  for (const dp::DiffCount& count : dp::diff_counts(diff)) {
    out.put(fmt::format("{}: {} added, {} removed, {} changed, {} reordered\n",
                        dp::to_string(count.kind), count.added, count.removed, count.changed,
                        count.reordered));
  }
}

void write_diff_json(TextOutput& out, const dp::ApplicationDiff& diff,
                     const std::string& before_file, const std::string& after_file) {
  JsonStream json(out, 2);
  json.begin_object();
  json.member("format", DIFF_FORMAT);
  json.member("before", before_file);
  json.member("after", after_file);
  json.member("same", diff.same());
  json.key("counts");
  // The counts are written by the shared record writer, in the same form the stat view prints.
  write_value(json, dp::diff_counts(diff));
  json.key("changes");
  json.begin_array();
  for (const dp::DiffEntry& entry : diff.entries) {
    // Written by hand: the document has the sizes before the field changes, an order its
    // readers rely on.
    json.begin_object();
    json.member("kind", dp::to_string(entry.kind));
    json.member("change", dp::to_string(entry.change));
    json.member("item", entry.item);
    json.member("size_before", entry.size_before);
    json.member("size_after", entry.size_after);
    json.key("fields");
    write_value(json, entry.fields);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  // The JSON stream does not end the line itself, so the newline is added once the document is
  // closed.
  out.put('\n');
}

}  // namespace dovapkg
