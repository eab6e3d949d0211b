// The cycle profile report file. Unlike a package it has no target or memory header, and it is
// neither validated nor logged. It is written as the package is: checked first (write_check.hpp),
// then built in the package's arena, which does not clear memory, so every object is cleared as it
// is allocated (uncleared_write.hpp).

#include <capnp/any.h>
#include <fmt/format.h>

#include <istream>
#include <optional>
#include <ostream>

#include "capnp_convert.hpp"
#include "dova/package/constants.hpp"
#include "guarded.hpp"
#include "message_reader.hpp"
#include "message_writer.hpp"
#include "package_arena.hpp"
#include "package_decode.hpp"
#include "read_list.hpp"
#include "release_behind.hpp"
#include "uncleared_write.hpp"
#include "write_check.hpp"

namespace dova::package {
namespace {

namespace prof = profile_capnp;

void write_report(prof::Profile::Builder root, const ProfileReport& report) {
  root.setSchemaVersion(PROFILE_SCHEMA_VERSION);
  root.setClockHz(report.clock_hz);
  auto tiles = cleared(root.initTiles(list_size(report.tiles.size())));
  for (capnp::uint i = 0; i < tiles.size(); ++i) {
    const TileProfile& tile = report.tiles[i];
    tiles[i].setPhysicalTile(tile.physical_tile);
    auto samples = cleared(tiles[i].initSamples(list_size(tile.samples.size())));
    for (capnp::uint j = 0; j < samples.size(); ++j) {
      const CycleSample& sample = tile.samples[j];
      samples[j].setStartCycle(sample.start_cycle);
      samples[j].setEndCycle(sample.end_cycle);
      write_profile_step(cleared(samples[j].initStep()), sample.step);
    }
  }
}

// Gives back the pages of a mapped report as the walk moves past them; absent when the report
// is read from bytes or a stream the caller holds. A tile's objects follow its list of samples:
// one walk passes the tiles' lists, another the objects of the current tile's steps, while the
// list (which each sample's numbers and pointer are read from) stays.
using Release = ReleaseBehind*;

const void* location(capnp::AnyStruct::Reader reader) { return reader.getDataSection().begin(); }

Result<void> read_sample(prof::CycleSample::Reader reader, DecodeBudget& budget,
                         CycleSample& sample, Release tiles, std::optional<ReleaseBehind>& steps) {
  const auto step_reader = reader.getStep();
  if (tiles != nullptr) {
    if (!steps) {
      tiles->passed(location(reader));
      steps.emplace(tiles->file(), location(step_reader));
    }
    steps->passed(location(step_reader));
  }
  if (auto step = decode_step(step_reader, budget, sample.step); !step) {
    return step;
  }
  sample.start_cycle = reader.getStartCycle();
  sample.end_cycle = reader.getEndCycle();
  return {};
}

Result<void> read_tile(prof::TileProfile::Reader reader, DecodeBudget& budget, TileProfile& tile,
                       Release tiles) {
  tile.physical_tile = reader.getPhysicalTile();
  std::optional<ReleaseBehind> steps;
  return read_list_into(reader.getSamples(), budget, tile.samples,
                        [&](auto element, DecodeBudget& budget, CycleSample& sample) {
                          return read_sample(element, budget, sample, tiles, steps);
                        });
}

Result<ProfileReport> decode_report(capnp::MessageReader& message, DecodeBudget& budget,
                                    Release release) {
  const auto root = message.getRoot<prof::Profile>();
  const std::uint32_t version = root.getSchemaVersion();
  if (version == 0 || version > PROFILE_SCHEMA_VERSION) {
    return tl::unexpected(
        PackageError::invalid(fmt::format("unsupported profile schema version {}", version)));
  }
  ProfileReport report;
  report.clock_hz = root.getClockHz();
  if (auto tiles = read_list_into(root.getTiles(), budget, report.tiles,
                                  [release](auto element, DecodeBudget& budget, TileProfile& tile) {
                                    return read_tile(element, budget, tile, release);
                                  });
      !tiles) {
    return tl::unexpected(std::move(tiles.error()));
  }
  return report;
}

template <class Sink>
Result<void> write_report_to(const ProfileReport& report, Sink& sink) {
  if (auto writable = check_writable(report); !writable) return writable;
  return guarded([&]() -> Result<void> {
    PackageArena message;
    write_report(cleared(message.initRoot<prof::Profile>()), report);
    return write_message(message, sink);
  });
}

Result<ProfileReport> decode_framed(const Result<FramedMessage>& frame, Release release = nullptr) {
  if (!frame) return tl::unexpected(frame.error());
  return decode_message(*frame, [release](capnp::MessageReader& message, DecodeBudget& budget) {
    return decode_report(message, budget, release);
  });
}

}  // namespace

Result<void> ProfileReport::write(std::vector<std::uint8_t>& sink) const {
  return write_report_to(*this, sink);
}

Result<void> ProfileReport::write(std::ostream& sink) const { return write_report_to(*this, sink); }

Result<ProfileReport> ProfileReport::read(std::span<const std::uint8_t> source) {
  return guarded([&] { return decode_framed(FramedMessage::from_bytes(source)); });
}

Result<ProfileReport> ProfileReport::read(std::istream& source) {
  return guarded([&] { return decode_framed(FramedMessage::from_stream(source)); });
}

Result<ProfileReport> ProfileReport::read(const MappedFile& file) {
  ReleaseBehind release(file);
  auto report =
      guarded([&] { return decode_framed(FramedMessage::from_bytes(file.bytes()), &release); });
  // The records no longer refer to the file.
  release.finish();
  return report;
}

}  // namespace dova::package
