// Telling packages and reports apart by their message roots. Nothing here trusts the bytes: the
// root is read with the library's reader options, and any fault of the message layer simply means
// "not recognised".

#include "dova/package/file_kind.hpp"

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/array.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>

#include "application.capnp.h"
#include "dova/package/constants.hpp"
#include "dova/package/wire.hpp"
#include "enum_names.hpp"
#include "framing.hpp"
#include "reader_options.hpp"

namespace dova::package {
namespace {

// Pointers in the root of a report of every supported version: the tile list.
constexpr std::size_t REPORT_ROOT_POINTERS = 1;

struct RootFacts {
  bool package_target = false;  // the root's target field holds PACKAGE_TARGET
  std::uint32_t schema_version = 0;
  std::size_t pointers = 0;
};

std::optional<RootFacts> facts_of(capnp::MessageReader& message) {
  try {
    RootFacts facts;
    facts.pointers = message.getRoot<capnp::AnyStruct>().getPointerSection().size();
    const auto root = message.getRoot<application_capnp::Application>();
    facts.schema_version = root.getSchemaVersion();
    try {
      const capnp::Text::Reader target = root.getTarget();
      facts.package_target = std::string_view(target.begin(), target.size()) == PACKAGE_TARGET;
    } catch (const kj::Exception&) {
      // A report's tile list where a package keeps its target: not a package.
    }
    return facts;
  } catch (const kj::Exception&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The root of a message that does not frame whole: the words of its first segment that are
// present. A root whose fields lie past the cut reads as not recognised.
std::optional<RootFacts> facts_of_first_segment(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return std::nullopt;
  const std::uint32_t segment_count = load_le32(bytes.data()) + 1;
  if (segment_count == 0 || segment_count > MAX_SEGMENTS) return std::nullopt;
  const std::size_t table_bytes = segment_table_bytes(segment_count);
  if (bytes.size() <= table_bytes) return std::nullopt;
  const std::uint64_t present = (bytes.size() - table_bytes) / sizeof(capnp::word);
  const std::uint64_t words = std::min<std::uint64_t>(load_le32(bytes.data() + 4), present);
  if (words == 0) return std::nullopt;
  kj::Array<capnp::word> segment = kj::heapArray<capnp::word>(static_cast<std::size_t>(words));
  std::memcpy(segment.begin(), bytes.data() + table_bytes, segment.size() * sizeof(capnp::word));
  const kj::ArrayPtr<const capnp::word> segments[] = {segment.asPtr()};
  try {
    capnp::SegmentArrayMessageReader message(kj::arrayPtr(segments, 1),
                                             capnp_reader_options(words));
    return facts_of(message);
  } catch (const kj::Exception&) {
    return std::nullopt;
  }
}

std::optional<RootFacts> root_facts(std::span<const std::uint8_t> bytes) {
  auto frame = FramedMessage::from_bytes(bytes);
  if (!frame) return facts_of_first_segment(bytes);
  try {
    capnp::FlatArrayMessageReader message(frame->words(),
                                          capnp_reader_options(frame->segment_words()));
    return facts_of(message);
  } catch (const kj::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string_view to_string(FileKind kind) {
  static constexpr std::array<std::string_view, 3> NAMES{"application package",
                                                         "cycle profile report", "unknown"};
  static_assert(names_every_value(FileKind::Unknown, NAMES));
  return name_of(kind, NAMES, "unknown");
}

FileKind identify_file(std::span<const std::uint8_t> bytes) {
  const std::optional<RootFacts> facts = root_facts(bytes);
  if (!facts) return FileKind::Unknown;
  if (facts->package_target) return FileKind::ApplicationPackage;
  // Every report version shares one root layout; a package's root has many more pointers.
  if (facts->schema_version >= 1 && facts->schema_version <= PROFILE_SCHEMA_VERSION &&
      facts->pointers == REPORT_ROOT_POINTERS) {
    return FileKind::ProfileReport;
  }
  return FileKind::Unknown;
}

}  // namespace dova::package
