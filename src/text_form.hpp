#pragma once

// Building blocks of the records' debug text form: `Name { field: value, ... }` with numbers in
// decimal, texts in double quotes and lists in square brackets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "dova/package/fields.hpp"

namespace dova::package {

// A text in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

// The items shown at each end of a list cut short.
inline constexpr std::size_t LIST_EDGE_ITEMS = 3;
// Whether a list of `size` items is cut short on `out` (set_debug_list_limit), counting the items
// it shows towards the stream's limit.
bool cut_list(std::ostream& out, std::size_t size);

// Writes `Name { ` when made and `}` at close(); nothing when it goes, so a write that failed
// half-way is not followed by more writes while the failure unwinds.
class RecordForm {
 public:
  RecordForm(std::ostream& out, std::string_view name) : out_(out) { out_ << name << " { "; }
  void close() { out_ << (first_ ? "}" : " }"); }
  RecordForm(const RecordForm&) = delete;
  RecordForm& operator=(const RecordForm&) = delete;

  template <class T>
  RecordForm& field(std::string_view name, const T& value) {
    separator(name);
    put(value);
    return *this;
  }
  // Lets a RecordForm visit a record's field list (fields.hpp).
  template <class T>
  void operator()(std::string_view name, const T& value) {
    field(name, value);
  }

 private:
  void separator(std::string_view name) {
    if (!first_) out_ << ", ";
    first_ = false;
    out_ << name << ": ";
  }
  void put(const std::string& text) { out_ << quoted(text); }
  // Bytes print as numbers, not characters.
  void put(std::uint8_t byte) { out_ << static_cast<unsigned>(byte); }
  void put(bool flag) { out_ << (flag ? "true" : "false"); }
  template <class T>
  void put(const std::optional<T>& value) {
    if (value) {
      put(*value);
    } else {
      out_ << "none";
    }
  }
  template <class T, std::size_t N>
  void put(const std::array<T, N>& list) {
    out_ << '[';
    for (std::size_t i = 0; i < N; ++i) {
      if (i != 0) out_ << ", ";
      put(list[i]);
    }
    out_ << ']';
  }
  template <class T>
  void put(const T& value) {
    out_ << value;
  }
  template <class T>
  void put(const std::vector<T>& list) {
    const bool cut = cut_list(out_, list.size());
    out_ << '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (cut && i == LIST_EDGE_ITEMS) {
        out_ << ", ...";
        i = list.size() - LIST_EDGE_ITEMS;
      }
      if (i != 0) out_ << ", ";
      put(list[i]);
    }
    out_ << ']';
    if (cut) out_ << " (" << list.size() << " items)";
  }

  std::ostream& out_;
  bool first_ = true;
};

// Marks `out` bad after whatever was thrown while writing to it, and throws that again only where
// the stream asks for exceptions on bad, as the standard inserters do. Call it inside a handler.
void fail_stream(std::ostream& out);

// Runs `write`, which writes to `out`, as a standard inserter runs: a failure (a text that could
// not be allocated included) is reported on the stream (fail_stream), so a caller that checks the
// stream never takes a cut-off text for a whole one.
template <class Write>
std::ostream& guarded_insert(std::ostream& out, Write&& write) {
  try {
    write();
  } catch (...) {
    fail_stream(out);
  }
  return out;
}

// Writes `record` as its name and every field of its field list (fields.hpp and the lists beside
// it), so the debug text and every other generic walk name the same record and fields in the same
// order.
template <class R>
std::ostream& write_record(std::ostream& out, const R& record) {
  return guarded_insert(out, [&] {
    RecordForm form(out, record_name<R>);
    fields(form, record);
    form.close();
  });
}

}  // namespace dova::package
