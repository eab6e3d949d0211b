#pragma once

// Framing a built message to a sink.

#include <capnp/common.h>
#include <capnp/message.h>

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "dova/package/error.hpp"

namespace dova::package {

// Byte strings that have their place in a message but are not copied into it: framing copies
// each from its source straight into the output, in place of the words it would have occupied.
// The large payloads of a message (segment data) are so copied once, instead of into the
// message and then out of it again.
class DeferredBytes {
 public:
  struct Copy {
    const capnp::byte* target;  // where the bytes lie in one of the message's segments
    std::span<const std::uint8_t> source;
  };

  // `source` must stay alive and unchanged until the message is framed.
  void add(const capnp::byte* target, std::span<const std::uint8_t> source) {
    copies_.push_back({target, source});
  }
  const std::vector<Copy>& copies() const { return copies_; }

 private:
  std::vector<Copy> copies_;
};

// Appends the framed message to a byte vector or writes it to a stream, the deferred byte
// strings taken from their sources.
Result<void> write_message(capnp::MessageBuilder& message, std::vector<std::uint8_t>& sink,
                           const DeferredBytes& deferred = {});
Result<void> write_message(capnp::MessageBuilder& message, std::ostream& sink,
                           const DeferredBytes& deferred = {});

}  // namespace dova::package
