#pragma once

// The one walk over a package message. It fills either the owned records (Application::read) or
// the borrowed ones of a PackageView: the forms differ only in how a text or a byte list is
// kept (copied, or viewed in place), so both accept and refuse exactly the same messages, charge
// the same decode budget and report the same first fault.

#include <capnp/message.h>

#include <memory>

#include "decode_budget.hpp"
#include "dova/package/package_view.hpp"
#include "dova/package/records.hpp"
#include "list_arena.hpp"
#include "profile_common.capnp.h"

namespace dova::package {

struct OwnedForm {
  using Application = dova::package::Application;
  using ProfileStep = dova::package::ProfileStep;
};

// A decoded view: its records, and the arena of the short lists they hold as spans.
struct DecodedView {
  ApplicationView application;
  std::shared_ptr<const ListArena> lists;
};

struct ViewForm {
  using Application = DecodedView;
  using ProfileStep = ProfileStepView;
};

// Checks the header, then converts every list in the order listed in package_decode.cpp. Validation
// is the caller's.
template <class Form>
Result<typename Form::Application> decode_application(capnp::MessageReader& message,
                                                      DecodeBudget& budget);

// One profiled step, owned: shared by the package and the profile report.
Result<void> decode_step(profile_common_capnp::Step::Reader reader, DecodeBudget& budget,
                         ProfileStep& step);

extern template Result<Application> decode_application<OwnedForm>(capnp::MessageReader&,
                                                                  DecodeBudget&);
extern template Result<DecodedView> decode_application<ViewForm>(capnp::MessageReader&,
                                                                 DecodeBudget&);

}  // namespace dova::package
