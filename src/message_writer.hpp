#pragma once

// Building one message in a heap arena and framing it to a sink.

#include <capnp/message.h>

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "dova/package/error.hpp"
#include "guarded.hpp"

namespace dova::package {

inline constexpr unsigned FIRST_SEGMENT_WORDS = 1024;

// Appends the framed message to a byte vector or writes it to a stream.
Result<void> write_message(capnp::MessageBuilder& message, std::vector<std::uint8_t>& sink);
Result<void> write_message(capnp::MessageBuilder& message, std::ostream& sink);

// Runs `build(message)` in a fresh arena whose first segment holds 1024 words and which grows
// heuristically, then appends the framed message to the sink.
template <class Build, class Sink>
Result<void> build_and_write(Build&& build, Sink& sink) {
  return guarded([&]() -> Result<void> {
    capnp::MallocMessageBuilder message(FIRST_SEGMENT_WORDS,
                                        capnp::AllocationStrategy::GROW_HEURISTICALLY);
    build(message);
    return write_message(message, sink);
  });
}

}  // namespace dova::package
