#pragma once

// The views of `dovapkg diff`: the full listing, one line per kind of item, and the JSON document.
// Each writes as it goes.

#include <string>

#include "dova/package/diff.hpp"
#include "text_output.hpp"

namespace dovapkg {

// One line per entry, biggest changes first, with sizes and their delta where the item carries
// data, and one indented line per changed field: "    field: before -> after". Nothing when the
// applications are the same.
void write_diff_text(TextOutput& out, const dova::package::ApplicationDiff& diff);

// One line per kind of item that has entries: "segment: 0 added, 0 removed, 1 changed, 0
// reordered".
void write_diff_stat(TextOutput& out, const dova::package::ApplicationDiff& diff);

// {"format", "before", "after", "same", "counts": [...], "changes": [{"kind", "change", "item",
// "size_before", "size_after", "fields": [{"field", "before", "after"}]}]}, indented by 2 and
// ended by a newline.
void write_diff_json(TextOutput& out, const dova::package::ApplicationDiff& diff,
                     const std::string& before_file, const std::string& after_file);

}  // namespace dovapkg
