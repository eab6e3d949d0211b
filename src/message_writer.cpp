#include "message_writer.hpp"

#include <kj/debug.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "dova/package/wire.hpp"
#include "framing.hpp"
#include "huge_pages.hpp"

namespace dova::package {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The segment table of the message's segments.
std::vector<std::uint8_t> segment_table(
    kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>> segments) {
  std::vector<std::uint8_t> table(segment_table_bytes(static_cast<std::uint32_t>(segments.size())),
                                  0);
  store_le32(table.data(), static_cast<std::uint32_t>(segments.size() - 1));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    store_le32(table.data() + 4 + 4 * i, static_cast<std::uint32_t>(segments[i].size()));
  }
  return table;
}

// Hands `append` the framed message in order, piece by piece: the table, then each segment's
// words, where a deferred byte string lies taken from its source. A deferred string that lies in
// no segment, across a segment's end or over another one fails the write instead of leaving
// bytes out. Everything that allocates is done before the first piece is handed over.
template <class Append>
void frame(capnp::MessageBuilder& message, const DeferredBytes& deferred, Append&& append) {
  const auto segments = message.getSegmentsForOutput();
  const std::vector<std::uint8_t> table = segment_table(segments);
  std::vector<DeferredBytes::Copy> copies = deferred.copies();
  const std::less<const capnp::byte*> before;
  std::ranges::sort(copies, before, &DeferredBytes::Copy::target);
  append(Bytes(table));
  std::size_t placed = 0;
  for (const auto& segment : segments) {
    const auto* at = reinterpret_cast<const capnp::byte*>(segment.begin());
    const auto* end = reinterpret_cast<const capnp::byte*>(segment.end());
    auto copy = std::ranges::lower_bound(copies, at, before, &DeferredBytes::Copy::target);
    for (; copy != copies.end() && before(copy->target, end); ++copy) {
      KJ_REQUIRE(!before(copy->target, at), "deferred byte strings overlap");
      KJ_REQUIRE(copy->source.size() <= static_cast<std::size_t>(end - copy->target),
                 "a deferred byte string runs past its segment");
      append(Bytes(at, copy->target));
      append(copy->source);
      at = copy->target + copy->source.size();
      ++placed;
    }
    append(Bytes(at, end));
  }
  KJ_REQUIRE(placed == copies.size(), "a deferred byte string lies outside the message");
}

// Whether a deferred string is read from the sink's own storage, as when an application is written
// into one of its own segments' data: growing the sink would free it before it is copied.
bool reads_from(const DeferredBytes& deferred, const std::vector<std::uint8_t>& sink) {
  const std::less<const std::uint8_t*> before;
  const std::uint8_t* begin = sink.data();
  const std::uint8_t* end = begin + sink.capacity();
  return std::ranges::any_of(deferred.copies(), [&](const DeferredBytes::Copy& copy) {
    const Bytes source = copy.source;
    return !source.empty() && before(source.data(), end) &&
           before(begin, source.data() + source.size());
  });
}

}  // namespace

Result<void> write_message(capnp::MessageBuilder& message, std::vector<std::uint8_t>& sink,
                           const DeferredBytes& deferred) {
  if (reads_from(deferred, sink)) {
    // Framed apart, then appended: one copy more, for a sink that is also a source.
    std::vector<std::uint8_t> staged;
    if (auto written = write_message(message, staged, deferred); !written) return written;
    sink.insert(sink.end(), staged.begin(), staged.end());
    return {};
  }
  const auto segments = message.getSegmentsForOutput();
  std::size_t size = segment_table_bytes(static_cast<std::uint32_t>(segments.size()));
  for (const auto& segment : segments) size += segment.size() * sizeof(capnp::word);
  // Reserve first so that each byte is copied exactly once, and nothing is appended unless there
  // is room for all of it.
  sink.reserve(sink.size() + size);
  advise_huge_pages(sink.data() + sink.size(), size);
  // The sink gets the whole message or nothing: what a failing write appended is taken back.
  const std::size_t kept = sink.size();
  try {
    frame(message, deferred,
          [&](Bytes piece) { sink.insert(sink.end(), piece.begin(), piece.end()); });
  } catch (...) {
    sink.resize(kept);
    throw;
  }
  return {};
}

Result<void> write_message(capnp::MessageBuilder& message, std::ostream& sink,
                           const DeferredBytes& deferred) {
  frame(message, deferred, [&](Bytes piece) {
    if (piece.empty()) return;
    sink.write(reinterpret_cast<const char*>(piece.data()),
               static_cast<std::streamsize>(piece.size()));
    // A refusing stream becomes a message-layer failure.
    if (!sink) KJ_FAIL_REQUIRE("the output stream refused the message bytes");
  });
  return {};
}

}  // namespace dova::package
