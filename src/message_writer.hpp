#pragma once

// Framing a built message to a sink.

#include <capnp/message.h>

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "dova/package/error.hpp"

namespace dova::package {

// Appends the framed message to a byte vector or writes it to a stream.
Result<void> write_message(capnp::MessageBuilder& message, std::vector<std::uint8_t>& sink);
Result<void> write_message(capnp::MessageBuilder& message, std::ostream& sink);

}  // namespace dova::package
