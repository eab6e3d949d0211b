#include "diff_views.hpp"

#include <fmt/format.h>

#include "json_format.hpp"

namespace dovapkg {
namespace {

namespace dp = dova::package;

// "+6" or "-6"; the sizes are 64-bit, so the delta is written from its magnitude.
std::string signed_delta(std::uint64_t before, std::uint64_t after) {
  return after >= before ? fmt::format("+{}", after - before) : fmt::format("-{}", before - after);
}

}  // namespace

std::string diff_text(const dp::ApplicationDiff& diff) {
  std::string out;
  for (const dp::DiffEntry& entry : diff.entries) {
    out += fmt::format("{:<9} {:<12} {}", dp::to_string(entry.change), dp::to_string(entry.kind),
                       entry.item);
    if (entry.size_before != 0 || entry.size_after != 0) {
      out += fmt::format("  ({} -> {} bytes, {})", entry.size_before, entry.size_after,
                         signed_delta(entry.size_before, entry.size_after));
    }
    out += '\n';
    for (const dp::FieldChange& field : entry.fields) {
      out += fmt::format("    {}: {} -> {}\n", field.field, field.before, field.after);
    }
  }
  return out;
}

std::string diff_stat(const dp::ApplicationDiff& diff) {
  std::string out;
  for (const dp::DiffCount& count : dp::diff_counts(diff)) {
    out += fmt::format("{}: {} added, {} removed, {} changed, {} reordered\n",
                       dp::to_string(count.kind), count.added, count.removed, count.changed,
                       count.reordered);
  }
  return out;
}

Json diff_json(const dp::ApplicationDiff& diff, const std::string& before_file,
               const std::string& after_file) {
  Json counts = Json::array();
  for (const dp::DiffCount& count : dp::diff_counts(diff)) {
    counts.push_back(Json{{"kind", std::string(dp::to_string(count.kind))},
                          {"added", count.added},
                          {"removed", count.removed},
                          {"changed", count.changed},
                          {"reordered", count.reordered}});
  }
  Json changes = Json::array();
  for (const dp::DiffEntry& entry : diff.entries) {
    Json fields = Json::array();
    for (const dp::FieldChange& field : entry.fields) {
      fields.push_back(
          Json{{"field", field.field}, {"before", field.before}, {"after", field.after}});
    }
    changes.push_back(Json{{"kind", std::string(dp::to_string(entry.kind))},
                           {"change", std::string(dp::to_string(entry.change))},
                           {"item", entry.item},
                           {"size_before", entry.size_before},
                           {"size_after", entry.size_after},
                           {"fields", std::move(fields)}});
  }
  return with_format(DIFF_FORMAT, Json{{"before", before_file},
                                       {"after", after_file},
                                       {"same", diff.same()},
                                       {"counts", std::move(counts)},
                                       {"changes", std::move(changes)}});
}

}  // namespace dovapkg
