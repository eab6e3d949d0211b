#include "write_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capnp_convert.hpp"
#include "guarded.hpp"
#include "package_arena.hpp"
#include "uncleared_write.hpp"
#include "utf8.hpp"

namespace dova::package {
namespace {

constexpr std::size_t MAX_LIST_COUNT = (std::size_t{1} << 29) - 1;
constexpr std::size_t NO_INDEX = static_cast<std::size_t>(-1);

// Where a field lies in the record: a chain of names and indices kept on the stack while walking,
// spelled out ("profile_tiles[1].steps[4].kernel") only when it is at fault.
struct Path {
  const Path* parent;
  std::string_view name;
  std::size_t index = NO_INDEX;
};

void spell(const Path& at, std::string& out) {
  if (at.parent != nullptr) {
    spell(*at.parent, out);
    if (!out.empty()) out += '.';
  }
  out += at.name;
  if (at.index != NO_INDEX) out += fmt::format("[{}]", at.index);
}

PackageError too_long(const Path& at, std::size_t size, std::string_view unit, std::size_t most) {
  std::string field;
  spell(at, field);
  return PackageError::invalid(fmt::format(
      "{} is too long for the message format: {} {}, at most {}", field, size, unit, most));
}

// A list too large for the segment that holds its pointer goes into a new segment, which also
// holds the pointer's one-word landing pad: tag, elements and pad make at most MAX_SEGMENT_WORDS.
constexpr std::size_t most_elements(std::size_t element_words) {
  if (element_words == 0) return MAX_LIST_COUNT;
  return std::min(MAX_LIST_COUNT, (std::size_t{MAX_SEGMENT_WORDS} - 2) / element_words);
}

// Most elements of a list of the message struct `Element`, or of numbers when `Element` is a
// number.
template <class Element>
constexpr std::size_t most() {
  if constexpr (capnp::kind<Element>() == capnp::Kind::STRUCT) {
    return most_elements(struct_bytes<Element>() / 8);
  } else {
    return most_elements(0);
  }
}

template <class Enum>
std::uint16_t raw(Enum value) {
  return static_cast<std::uint16_t>(value);
}

// Both passes walk a record in the order the writers write it; a policy says what a place in the
// record is and what a fault does. Each of its tests returns whether the field passes.
//
// Quick: places are nothing, and a fault does not stop the walk, so the walk builds no path and
// no error value, and tests no verdict on the way. Nearly every record passes, and the writers
// pay only this. Its verdict is exact (a text with non-ASCII bytes is decoded in full), so a
// record it refuses always has a fault for the exact pass to find.
class Quick {
 public:
  static constexpr bool STOPS_AT_FAULT = false;
  struct Place {};
  static Place at(Place, std::string_view, std::size_t = NO_INDEX) { return {}; }

  static bool text(Place, std::string_view value) {
    return value.size() <= MAX_TEXT_BYTES && !utf8_check(value);
  }
  static bool data(Place, std::size_t size) { return size <= MAX_DATA_BYTES; }
  template <class Element>
  static bool list(Place, std::size_t count) {
    return count <= most<Element>();
  }
  static bool enumerant(bool defined, std::uint16_t) { return defined; }
};

// Exact: places are paths on the stack, and the first fault stops the walk and is kept, as the
// reader would report it.
class Exact {
 public:
  static constexpr bool STOPS_AT_FAULT = true;
  using Place = Path;
  static Path at(const Path& parent, std::string_view name, std::size_t index = NO_INDEX) {
    return {&parent, name, index};
  }

  bool text(const Path& at, std::string_view value) {
    if (value.size() > MAX_TEXT_BYTES) {
      return fail(too_long(at, value.size(), "bytes", MAX_TEXT_BYTES));
    }
    if (auto fault = utf8_check(value)) {
      return fail(PackageError::utf8(fault->valid_up_to, fault->error_len));
    }
    return true;
  }
  bool data(const Path& at, std::size_t size) {
    if (size > MAX_DATA_BYTES) return fail(too_long(at, size, "bytes", MAX_DATA_BYTES));
    return true;
  }
  template <class Element>
  bool list(const Path& at, std::size_t count) {
    if (count > most<Element>()) return fail(too_long(at, count, "elements", most<Element>()));
    return true;
  }
  bool enumerant(bool defined, std::uint16_t raw) {
    if (!defined) return fail(PackageError::schema_enum(raw));
    return true;
  }

  Result<void> result() && {
    if (fault_) return tl::unexpected(std::move(*fault_));
    return {};
  }

 private:
  bool fail(PackageError error) {
    fault_ = std::move(error);
    return false;
  }

  std::optional<PackageError> fault_;
};

// The verdict of one walk function so far, kept in a local. `take` answers whether the walk goes
// on: for the quick pass always, so its tests compile to plain ands.
template <class P>
class Verdict {
 public:
  bool take(bool passed) {
    ok_ &= passed;
    return !P::STOPS_AT_FAULT || ok_;
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
};

template <class P>
using Place = typename P::Place;

template <class P>
bool walk_step(P& p, const Place<P>& at, const ProfileStep& record) {
  Verdict<P> v;
  if (!v.take(p.text(P::at(at, "operation"), record.operation)) ||
      !v.take(p.enumerant(step_kind_defined(raw(record.kind)), raw(record.kind))) ||
      !v.take(p.text(P::at(at, "kernel"), record.kernel)) ||
      !v.take(p.template list<common::Metadata>(P::at(at, "metadata"), record.metadata.size()))) {
    return false;
  }
  const ProfileMetadata* metadata = record.metadata.data();
  for (std::size_t i = 0, count = record.metadata.size(); i < count; ++i) {
    const Place<P> item = P::at(at, "metadata", i);
    if (!v.take(p.text(P::at(item, "name"), metadata[i].name)) ||
        !v.take(p.text(P::at(item, "value"), metadata[i].value))) {
      return false;
    }
  }
  if (!v.take(p.template list<common::ExchangeActivity>(P::at(at, "exchange_activities"),
                                                        record.exchange_activities.size()))) {
    return false;
  }
  for (const ProfileExchangeActivity& activity : record.exchange_activities) {
    if (!v.take(p.enumerant(activity_kind_defined(raw(activity.kind)), raw(activity.kind)))) {
      return false;
    }
  }
  return v.ok();
}

template <class P>
bool walk_tiles(P& p, const Place<P>& root, const std::vector<TileImage>& tiles) {
  Verdict<P> v;
  if (!v.take(p.template list<app::TileImage>(P::at(root, "tiles"), tiles.size()))) return false;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const Place<P> tile = P::at(root, "tiles", i);
    const std::vector<Segment>& segments = tiles[i].segments;
    if (!v.take(p.template list<app::Segment>(P::at(tile, "segments"), segments.size()))) {
      return false;
    }
    for (std::size_t j = 0; j < segments.size(); ++j) {
      if (!v.take(p.data(P::at(P::at(tile, "segments", j), "data"), segments[j].data.size()))) {
        return false;
      }
    }
  }
  return v.ok();
}

template <class P>
bool walk_bindings(P& p, const Place<P>& root, std::string_view field,
                   const std::vector<Binding>& bindings) {
  Verdict<P> v;
  if (!v.take(p.template list<app::Binding>(P::at(root, field), bindings.size()))) return false;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const Place<P> at = P::at(root, field, i);
    const Binding& binding = bindings[i];
    if (!v.take(p.text(P::at(at, "name"), binding.name)) ||
        !v.take(p.text(P::at(at, "dtype"), binding.dtype)) ||
        !v.take(p.template list<std::uint32_t>(P::at(at, "shape"), binding.shape.size())) ||
        !v.take(p.template list<app::RegionSlice>(P::at(at, "slices"), binding.slices.size()))) {
      return false;
    }
  }
  return v.ok();
}

template <class P>
bool walk_host_exchange(P& p, const Place<P>& root, const HostExchange& exchange) {
  Verdict<P> v;
  const Place<P> at = P::at(root, "host_exchange");
  if (!v.take(p.template list<app::HostPage>(P::at(at, "pages"), exchange.pages.size())) ||
      !v.take(p.template list<std::uint32_t>(P::at(at, "attach_order"),
                                             exchange.attach_order.size())) ||
      !v.take(p.template list<app::HostCall>(P::at(at, "calls"), exchange.calls.size()))) {
    return false;
  }
  for (std::size_t i = 0; i < exchange.calls.size(); ++i) {
    const Place<P> call_at = P::at(at, "calls", i);
    const HostCall& call = exchange.calls[i];
    if (!v.take(p.text(P::at(call_at, "name"), call.name)) ||
        !v.take(p.template list<std::uint32_t>(P::at(call_at, "input_batch_ends"),
                                               call.input_batch_ends.size())) ||
        !v.take(p.template list<std::uint32_t>(P::at(call_at, "output_batch_ends"),
                                               call.output_batch_ends.size())) ||
        !v.take(p.template list<app::HostSlice>(P::at(call_at, "inputs"), call.inputs.size())) ||
        !v.take(p.template list<app::HostSlice>(P::at(call_at, "outputs"), call.outputs.size()))) {
      return false;
    }
  }
  return v.ok();
}

template <class P>
bool walk_profile_tiles(P& p, const Place<P>& root, const std::vector<TileProfilePlan>& plans) {
  Verdict<P> v;
  if (!v.take(p.template list<app::TileProfilePlan>(P::at(root, "profile_tiles"), plans.size()))) {
    return false;
  }
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const Place<P> plan = P::at(root, "profile_tiles", i);
    const std::vector<ProfileStep>& steps = plans[i].steps;
    if (!v.take(p.template list<common::Step>(P::at(plan, "steps"), steps.size()))) return false;
    for (std::size_t j = 0; j < steps.size(); ++j) {
      if (!v.take(walk_step(p, P::at(plan, "steps", j), steps[j]))) return false;
    }
  }
  return v.ok();
}

// A list of records that each hold one text, `name`.
template <class Element, class P, class Record>
bool walk_names(P& p, const Place<P>& root, std::string_view field,
                const std::vector<Record>& records) {
  Verdict<P> v;
  if (!v.take(p.template list<Element>(P::at(root, field), records.size()))) return false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!v.take(p.text(P::at(P::at(root, field, i), "name"), records[i].name))) return false;
  }
  return v.ok();
}

template <class P>
bool walk(P& p, const Place<P>& root, const Application& record) {
  Verdict<P> v;
  v.take(p.text(P::at(root, "compiler_version"), record.compiler_version)) &&
      v.take(walk_tiles(p, root, record.tiles)) &&
      v.take(walk_bindings(p, root, "inputs", record.inputs)) &&
      v.take(walk_bindings(p, root, "outputs", record.outputs)) &&
      v.take(walk_bindings(p, root, "weights", record.weights)) &&
      v.take(walk_host_exchange(p, root, record.host_exchange)) &&
      v.take(walk_names<app::EntryPoint>(p, root, "entry_points", record.entry_points)) &&
      v.take(p.template list<app::DeviceConfigWrite>(P::at(root, "device_config_writes"),
                                                     record.device_config_writes.size())) &&
      v.take(walk_profile_tiles(p, root, record.profile_tiles)) &&
      v.take(walk_names<app::DebugSymbol>(p, root, "debug_symbols", record.debug_symbols)) &&
      v.take(walk_names<app::DebugRegion>(p, root, "debug_regions", record.debug_regions));
  return v.ok();
}

template <class P>
bool walk(P& p, const Place<P>& root, const ProfileReport& record) {
  Verdict<P> v;
  if (!v.take(
          p.template list<profile_capnp::TileProfile>(P::at(root, "tiles"), record.tiles.size()))) {
    return false;
  }
  for (std::size_t i = 0; i < record.tiles.size(); ++i) {
    const Place<P> tile = P::at(root, "tiles", i);
    const std::vector<CycleSample>& samples = record.tiles[i].samples;
    if (!v.take(
            p.template list<profile_capnp::CycleSample>(P::at(tile, "samples"), samples.size()))) {
      return false;
    }
    for (std::size_t j = 0; j < samples.size(); ++j) {
      if (!v.take(walk_step(p, P::at(P::at(tile, "samples", j), "step"), samples[j].step))) {
        return false;
      }
    }
  }
  return v.ok();
}

// The quick pass allocates nothing; naming a fault does, and running out of memory there is an
// error value too.
template <class Record>
Result<void> check(const Record& record) {
  Quick quick;
  if (walk(quick, Quick::Place{}, record)) return {};
  return guarded([&] {
    Exact exact;
    walk(exact, Path{nullptr, ""}, record);
    return std::move(exact).result();
  });
}

}  // namespace

std::size_t max_list_elements(std::size_t element_words) { return most_elements(element_words); }

Result<void> check_writable(const Application& record) { return check(record); }

Result<void> check_writable(const ProfileReport& record) { return check(record); }

}  // namespace dova::package
