#pragma once

// Mapping between the records and the generated message accessors. The write_<list> functions fill
// a list that the caller created with exactly as many elements as the record list; the readers
// are in package_decode.hpp.

#include <capnp/blob.h>
#include <capnp/list.h>

#include <cstdint>
#include <string>
#include <vector>

#include "application.capnp.h"
#include "decode_budget.hpp"
#include "dova/package/profile.hpp"
#include "dova/package/records.hpp"
#include "profile.capnp.h"
#include "profile_common.capnp.h"

namespace dova::package {

namespace app = application_capnp;
namespace common = profile_common_capnp;

template <class T>
using ListBuilder = typename capnp::List<T>::Builder;
template <class T>
using ListReader = typename capnp::List<T>::Reader;

// Element count of a message list for a record list. A message list counts at most 2^29 - 1
// elements: a longer record list fails the write instead of being cut short. Inline, as it runs
// for every list the writers create; the failure is out of line.
[[noreturn]] void fail_list_too_long(std::size_t size);
inline capnp::uint list_size(std::size_t size) {
  if (size > (std::size_t{1} << 29) - 1) [[unlikely]]
    fail_list_too_long(size);
  return static_cast<capnp::uint>(size);
}

// Text as a Cap'n Proto Text value, without copying.
inline capnp::Text::Reader as_text(const std::string& text) {
  return capnp::Text::Reader(text.c_str(), text.size());
}

void write_u32_list(ListBuilder<std::uint32_t> list, const std::vector<std::uint32_t>& values);

// Whether the schema defines a raw step kind or exchange activity kind: the values up to its last
// enumerant.
inline bool step_kind_defined(std::uint16_t raw) {
  return raw <= static_cast<std::uint16_t>(common::StepKind::IDLE);
}
inline bool activity_kind_defined(std::uint16_t raw) {
  return raw <= static_cast<std::uint16_t>(common::ExchangeActivityKind::PARTNER_BUSY);
}

// Shared by the package and the profile report: a step has one encoding in both files.
void write_profile_step(common::Step::Builder builder, const ProfileStep& step);
Result<ProfileStep> read_profile_step(common::Step::Reader reader, DecodeBudget& budget);

class DeferredBytes;  // message_writer.hpp

// Fills the root of a package, which the caller has created (and cleared). With `deferred`,
// large segment data is left for the framing to copy (DeferredBytes).
void write_application(app::Application::Builder root, const Application& application,
                       DeferredBytes* deferred = nullptr);
void write_tiles(ListBuilder<app::TileImage> list, const std::vector<TileImage>& tiles,
                 DeferredBytes* deferred = nullptr);
void write_bindings(ListBuilder<app::Binding> list, const std::vector<Binding>& bindings);
void write_host_exchange(app::HostExchange::Builder builder, const HostExchange& exchange);
void write_host_slices(ListBuilder<app::HostSlice> list, const std::vector<HostSlice>& slices);
void write_profile_tiles(ListBuilder<app::TileProfilePlan> list,
                         const std::vector<TileProfilePlan>& plans);

}  // namespace dova::package
