#pragma once

// Decoding one framed message with the library's reader options and a decode budget in
// proportion to the message's size. Exceptions pass through: the caller's guard (guarded.hpp)
// turns them into values at the library boundary.

#include <capnp/message.h>
#include <capnp/serialize.h>

#include <utility>

#include "decode_budget.hpp"
#include "framing.hpp"
#include "reader_options.hpp"

namespace dova::package {

// Runs `decode(reader, budget)` on a framed message.
template <class Decode>
auto decode_message(const FramedMessage& frame, Decode&& decode)
    -> decltype(decode(std::declval<capnp::MessageReader&>(), std::declval<DecodeBudget&>())) {
  capnp::FlatArrayMessageReader reader(frame.words(), capnp_reader_options(frame.segment_words()));
  DecodeBudget budget(frame.segment_words() * sizeof(capnp::word));
  return decode(static_cast<capnp::MessageReader&>(reader), budget);
}

}  // namespace dova::package
