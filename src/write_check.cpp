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

using Fault = std::optional<PackageError>;

Fault text(const Path& at, std::string_view value) {
  if (value.size() > MAX_TEXT_BYTES) return too_long(at, value.size(), "bytes", MAX_TEXT_BYTES);
  if (auto fault = utf8_check(value)) {
    return PackageError::utf8(fault->valid_up_to, fault->error_len);
  }
  return std::nullopt;
}

Fault data(const Path& at, std::size_t size) {
  if (size > MAX_DATA_BYTES) return too_long(at, size, "bytes", MAX_DATA_BYTES);
  return std::nullopt;
}

// A list of the message struct `Element`, or of numbers when `Element` is a number.
template <class Element>
Fault list(const Path& at, std::size_t count) {
  std::size_t words = 0;
  if constexpr (capnp::kind<Element>() == capnp::Kind::STRUCT) words = struct_bytes<Element>() / 8;
  const std::size_t most = max_list_elements(words);
  if (count > most) return too_long(at, count, "elements", most);
  return std::nullopt;
}

Fault step(const Path& at, const ProfileStep& record) {
  if (auto fault = text({&at, "operation"}, record.operation)) return fault;
  if (!step_kind_defined(static_cast<std::uint16_t>(record.kind))) {
    return PackageError::schema_enum(static_cast<std::uint16_t>(record.kind));
  }
  if (auto fault = text({&at, "kernel"}, record.kernel)) return fault;
  const Path metadata{&at, "metadata"};
  if (auto fault = list<common::Metadata>(metadata, record.metadata.size())) return fault;
  for (std::size_t i = 0; i < record.metadata.size(); ++i) {
    const Path item{&at, "metadata", i};
    if (auto fault = text({&item, "name"}, record.metadata[i].name)) return fault;
    if (auto fault = text({&item, "value"}, record.metadata[i].value)) return fault;
  }
  const Path activities{&at, "exchange_activities"};
  if (auto fault = list<common::ExchangeActivity>(activities, record.exchange_activities.size())) {
    return fault;
  }
  for (const ProfileExchangeActivity& activity : record.exchange_activities) {
    if (!activity_kind_defined(static_cast<std::uint16_t>(activity.kind))) {
      return PackageError::schema_enum(static_cast<std::uint16_t>(activity.kind));
    }
  }
  return std::nullopt;
}

Fault tiles(const Path& root, const std::vector<TileImage>& tiles) {
  if (auto fault = list<app::TileImage>({&root, "tiles"}, tiles.size())) return fault;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const Path tile{&root, "tiles", i};
    const std::vector<Segment>& segments = tiles[i].segments;
    if (auto fault = list<app::Segment>({&tile, "segments"}, segments.size())) return fault;
    for (std::size_t j = 0; j < segments.size(); ++j) {
      const Path segment{&tile, "segments", j};
      if (auto fault = data({&segment, "data"}, segments[j].data.size())) return fault;
    }
  }
  return std::nullopt;
}

Fault bindings(const Path& root, std::string_view field, const std::vector<Binding>& bindings) {
  if (auto fault = list<app::Binding>({&root, field}, bindings.size())) return fault;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const Path at{&root, field, i};
    const Binding& binding = bindings[i];
    if (auto fault = text({&at, "name"}, binding.name)) return fault;
    if (auto fault = text({&at, "dtype"}, binding.dtype)) return fault;
    if (auto fault = list<std::uint32_t>({&at, "shape"}, binding.shape.size())) return fault;
    if (auto fault = list<app::RegionSlice>({&at, "slices"}, binding.slices.size())) return fault;
  }
  return std::nullopt;
}

Fault host_exchange(const Path& root, const HostExchange& exchange) {
  const Path at{&root, "host_exchange"};
  if (auto fault = list<app::HostPage>({&at, "pages"}, exchange.pages.size())) return fault;
  if (auto fault = list<std::uint32_t>({&at, "attach_order"}, exchange.attach_order.size())) {
    return fault;
  }
  if (auto fault = list<app::HostCall>({&at, "calls"}, exchange.calls.size())) return fault;
  for (std::size_t i = 0; i < exchange.calls.size(); ++i) {
    const Path call_at{&at, "calls", i};
    const HostCall& call = exchange.calls[i];
    if (auto fault = text({&call_at, "name"}, call.name)) return fault;
    if (auto fault =
            list<std::uint32_t>({&call_at, "input_batch_ends"}, call.input_batch_ends.size())) {
      return fault;
    }
    if (auto fault =
            list<std::uint32_t>({&call_at, "output_batch_ends"}, call.output_batch_ends.size())) {
      return fault;
    }
    if (auto fault = list<app::HostSlice>({&call_at, "inputs"}, call.inputs.size())) return fault;
    if (auto fault = list<app::HostSlice>({&call_at, "outputs"}, call.outputs.size())) return fault;
  }
  return std::nullopt;
}

Fault profile_tiles(const Path& root, const std::vector<TileProfilePlan>& plans) {
  if (auto fault = list<app::TileProfilePlan>({&root, "profile_tiles"}, plans.size())) return fault;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const Path plan{&root, "profile_tiles", i};
    const std::vector<ProfileStep>& steps = plans[i].steps;
    if (auto fault = list<common::Step>({&plan, "steps"}, steps.size())) return fault;
    for (std::size_t j = 0; j < steps.size(); ++j) {
      if (auto fault = step({&plan, "steps", j}, steps[j])) return fault;
    }
  }
  return std::nullopt;
}

Fault application(const Application& record) {
  const Path root{nullptr, ""};
  if (auto fault = text({&root, "compiler_version"}, record.compiler_version)) return fault;
  if (auto fault = tiles(root, record.tiles)) return fault;
  if (auto fault = bindings(root, "inputs", record.inputs)) return fault;
  if (auto fault = bindings(root, "outputs", record.outputs)) return fault;
  if (auto fault = bindings(root, "weights", record.weights)) return fault;
  if (auto fault = host_exchange(root, record.host_exchange)) return fault;
  if (auto fault = list<app::EntryPoint>({&root, "entry_points"}, record.entry_points.size())) {
    return fault;
  }
  for (std::size_t i = 0; i < record.entry_points.size(); ++i) {
    const Path at{&root, "entry_points", i};
    if (auto fault = text({&at, "name"}, record.entry_points[i].name)) return fault;
  }
  if (auto fault = list<app::DeviceConfigWrite>({&root, "device_config_writes"},
                                                record.device_config_writes.size())) {
    return fault;
  }
  if (auto fault = profile_tiles(root, record.profile_tiles)) return fault;
  if (auto fault = list<app::DebugSymbol>({&root, "debug_symbols"}, record.debug_symbols.size())) {
    return fault;
  }
  for (std::size_t i = 0; i < record.debug_symbols.size(); ++i) {
    const Path at{&root, "debug_symbols", i};
    if (auto fault = text({&at, "name"}, record.debug_symbols[i].name)) return fault;
  }
  if (auto fault = list<app::DebugRegion>({&root, "debug_regions"}, record.debug_regions.size())) {
    return fault;
  }
  for (std::size_t i = 0; i < record.debug_regions.size(); ++i) {
    const Path at{&root, "debug_regions", i};
    if (auto fault = text({&at, "name"}, record.debug_regions[i].name)) return fault;
  }
  return std::nullopt;
}

Fault report(const ProfileReport& record) {
  const Path root{nullptr, ""};
  if (auto fault = list<profile_capnp::TileProfile>({&root, "tiles"}, record.tiles.size())) {
    return fault;
  }
  for (std::size_t i = 0; i < record.tiles.size(); ++i) {
    const Path tile{&root, "tiles", i};
    const std::vector<CycleSample>& samples = record.tiles[i].samples;
    if (auto fault = list<profile_capnp::CycleSample>({&tile, "samples"}, samples.size())) {
      return fault;
    }
    for (std::size_t j = 0; j < samples.size(); ++j) {
      const Path sample{&tile, "samples", j};
      if (auto fault = step({&sample, "step"}, samples[j].step)) return fault;
    }
  }
  return std::nullopt;
}

// The quick pass: whether a record certainly passes, by plain comparisons that build no path and
// no error value. Nearly every record does pass, so the writers pay only this; when it finds
// something, the exact walk above runs to find the first fault in writing order and describe it.
// Its verdict is exact too (a text with non-ASCII bytes is decoded in full), so a record it
// refuses always has a fault for the walk to find.

constexpr std::size_t most_elements(std::size_t element_words) {
  if (element_words == 0) return MAX_LIST_COUNT;
  return std::min(MAX_LIST_COUNT, (std::size_t{MAX_SEGMENT_WORDS} - 1) / element_words);
}

template <class Element>
constexpr std::size_t most() {
  if constexpr (capnp::kind<Element>() == capnp::Kind::STRUCT) {
    return most_elements(struct_bytes<Element>() / 8);
  } else {
    return most_elements(0);
  }
}

template <class Element, class Record>
bool fits(const std::vector<Record>& list) {
  return list.size() <= most<Element>();
}

bool text_passes(std::string_view value) {
  return value.size() <= MAX_TEXT_BYTES && !utf8_check(value);
}

bool step_passes(const ProfileStep& record) {
  bool ok = text_passes(record.operation) &
            step_kind_defined(static_cast<std::uint16_t>(record.kind)) &
            text_passes(record.kernel) & fits<common::Metadata>(record.metadata) &
            fits<common::ExchangeActivity>(record.exchange_activities);
  for (const ProfileMetadata& item : record.metadata) {
    ok &= text_passes(item.name) & text_passes(item.value);
  }
  for (const ProfileExchangeActivity& activity : record.exchange_activities) {
    ok &= activity_kind_defined(static_cast<std::uint16_t>(activity.kind));
  }
  return ok;
}

bool binding_passes(const Binding& binding) {
  return text_passes(binding.name) & text_passes(binding.dtype) &
         fits<std::uint32_t>(binding.shape) & fits<app::RegionSlice>(binding.slices);
}

bool bindings_pass(const std::vector<Binding>& bindings) {
  bool ok = fits<app::Binding>(bindings);
  for (const Binding& binding : bindings) ok &= binding_passes(binding);
  return ok;
}

bool passes(const Application& record) {
  bool ok = text_passes(record.compiler_version) & fits<app::TileImage>(record.tiles);
  for (const TileImage& tile : record.tiles) {
    ok &= fits<app::Segment>(tile.segments);
    for (const Segment& segment : tile.segments) ok &= segment.data.size() <= MAX_DATA_BYTES;
  }
  ok &=
      bindings_pass(record.inputs) & bindings_pass(record.outputs) & bindings_pass(record.weights);
  const HostExchange& exchange = record.host_exchange;
  ok &= fits<app::HostPage>(exchange.pages) & fits<std::uint32_t>(exchange.attach_order) &
        fits<app::HostCall>(exchange.calls);
  for (const HostCall& call : exchange.calls) {
    ok &= text_passes(call.name) & fits<std::uint32_t>(call.input_batch_ends) &
          fits<std::uint32_t>(call.output_batch_ends) & fits<app::HostSlice>(call.inputs) &
          fits<app::HostSlice>(call.outputs);
  }
  ok &= fits<app::EntryPoint>(record.entry_points);
  for (const EntryPoint& entry : record.entry_points) ok &= text_passes(entry.name);
  ok &= fits<app::DeviceConfigWrite>(record.device_config_writes) &
        fits<app::TileProfilePlan>(record.profile_tiles);
  for (const TileProfilePlan& plan : record.profile_tiles) {
    ok &= fits<common::Step>(plan.steps);
    for (const ProfileStep& step : plan.steps) ok &= step_passes(step);
  }
  ok &= fits<app::DebugSymbol>(record.debug_symbols);
  for (const DebugSymbol& symbol : record.debug_symbols) ok &= text_passes(symbol.name);
  ok &= fits<app::DebugRegion>(record.debug_regions);
  for (const DebugRegion& region : record.debug_regions) ok &= text_passes(region.name);
  return ok;
}

bool passes(const ProfileReport& record) {
  bool ok = fits<profile_capnp::TileProfile>(record.tiles);
  for (const TileProfile& tile : record.tiles) {
    ok &= fits<profile_capnp::CycleSample>(tile.samples);
    for (const CycleSample& sample : tile.samples) ok &= step_passes(sample.step);
  }
  return ok;
}

Result<void> as_result(Fault fault) {
  if (fault) return tl::unexpected(std::move(*fault));
  return {};
}

}  // namespace

std::size_t max_list_elements(std::size_t element_words) { return most_elements(element_words); }

// The quick pass allocates nothing; naming a fault does, and running out of memory there is an
// error value too.
Result<void> check_writable(const Application& record) {
  if (passes(record)) return {};
  return guarded([&] { return as_result(application(record)); });
}

Result<void> check_writable(const ProfileReport& record) {
  if (passes(record)) return {};
  return guarded([&] { return as_result(report(record)); });
}

}  // namespace dova::package
