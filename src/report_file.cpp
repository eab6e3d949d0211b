// The cycle profile report file. Unlike a package it has no target or memory header, and it is
// neither validated nor logged. It is written as the package is: checked first (write_check.hpp),
// then built in the package's arena, which does not clear memory, so every object is cleared as it
// is allocated (uncleared_write.hpp).

#include <fmt/format.h>

#include <istream>
#include <ostream>

#include "capnp_convert.hpp"
#include "dova/package/constants.hpp"
#include "guarded.hpp"
#include "message_reader.hpp"
#include "message_writer.hpp"
#include "package_arena.hpp"
#include "package_decode.hpp"
#include "read_list.hpp"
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

Result<void> read_sample(prof::CycleSample::Reader reader, DecodeBudget& budget,
                         CycleSample& sample) {
  if (auto step = decode_step(reader.getStep(), budget, sample.step); !step) {
    return step;
  }
  sample.start_cycle = reader.getStartCycle();
  sample.end_cycle = reader.getEndCycle();
  return {};
}

Result<void> read_tile(prof::TileProfile::Reader reader, DecodeBudget& budget, TileProfile& tile) {
  tile.physical_tile = reader.getPhysicalTile();
  return read_list_into(reader.getSamples(), budget, tile.samples, read_sample);
}

Result<ProfileReport> decode_report(capnp::MessageReader& message, DecodeBudget& budget) {
  const auto root = message.getRoot<prof::Profile>();
  const std::uint32_t version = root.getSchemaVersion();
  if (version == 0 || version > PROFILE_SCHEMA_VERSION) {
    return tl::unexpected(
        PackageError::invalid(fmt::format("unsupported profile schema version {}", version)));
  }
  ProfileReport report;
  if (auto tiles = read_list_into(root.getTiles(), budget, report.tiles, read_tile); !tiles) {
    return tl::unexpected(std::move(tiles.error()));
  }
  report.clock_hz = root.getClockHz();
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

Result<ProfileReport> decode_framed(const Result<FramedMessage>& frame) {
  if (!frame) return tl::unexpected(frame.error());
  return decode_message(*frame, decode_report);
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

}  // namespace dova::package
