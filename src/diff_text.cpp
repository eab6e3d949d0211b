// Debug text forms of the diff records that carry no text of their own, from their field lists.

#include "dova/package/diff.hpp"
#include "dova/package/diff_fields.hpp"
#include "text_form.hpp"

namespace dova::package {

std::ostream& operator<<(std::ostream& out, const ApplicationDiff& diff) {
  return write_record(out, "ApplicationDiff", diff);
}

std::ostream& operator<<(std::ostream& out, const DiffCount& count) {
  return write_record(out, "DiffCount", count);
}

}  // namespace dova::package
