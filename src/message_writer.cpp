#include "message_writer.hpp"

#include <capnp/serialize.h>
#include <kj/debug.h>
#include <kj/io.h>

#include <ostream>

#include "dova/package/wire.hpp"
#include "framing.hpp"
#include "huge_pages.hpp"

namespace dova::package {
namespace {

// Forwards to a std::ostream; a refusing stream becomes a message-layer failure.
class OstreamOutput final : public kj::OutputStream {
 public:
  explicit OstreamOutput(std::ostream& sink) : sink_(sink) {}

  void write(const void* buffer, size_t size) override {
    sink_.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(size));
    if (!sink_) KJ_FAIL_REQUIRE("the output stream refused the message bytes");
  }

 private:
  std::ostream& sink_;
};

}  // namespace

Result<void> write_message(capnp::MessageBuilder& message, std::vector<std::uint8_t>& sink) {
  const auto segments = message.getSegmentsForOutput();
  const std::size_t table_bytes = segment_table_bytes(static_cast<std::uint32_t>(segments.size()));
  std::size_t size = table_bytes;
  for (const auto& segment : segments) size += segment.size() * sizeof(capnp::word);

  std::vector<std::uint8_t> table(table_bytes, 0);
  store_le32(table.data(), static_cast<std::uint32_t>(segments.size() - 1));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    store_le32(table.data() + 4 + 4 * i, static_cast<std::uint32_t>(segments[i].size()));
  }
  // Reserve first so that each segment is copied exactly once, and nothing is appended unless
  // there is room for all of it.
  sink.reserve(sink.size() + size);
  advise_huge_pages(sink.data() + sink.size(), size);
  sink.insert(sink.end(), table.begin(), table.end());
  for (const auto& segment : segments) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(segment.begin());
    sink.insert(sink.end(), bytes, bytes + segment.size() * sizeof(capnp::word));
  }
  return {};
}

Result<void> write_message(capnp::MessageBuilder& message, std::ostream& sink) {
  OstreamOutput output(sink);
  capnp::writeMessage(output, message);
  return {};
}

}  // namespace dova::package
