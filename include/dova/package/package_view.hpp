#pragma once

// A read-only view of one application package over bytes the caller owns. Opening it checks the
// framing and the header and decodes the package's structure, exactly as Application::read does,
// but copies no payload: texts are std::string_view and segment data std::span into the bytes.
// Numbers-only records (RegionSlice, HostPage, HostSlice, DeviceConfigWrite,
// ProfileExchangeActivity) are the owned records themselves.
//
// The view refers into the bytes it was opened on: they must stay alive and unchanged while the
// view, or anything taken from it, is in use. Bytes aligned to 8 (a memory-mapped file, a
// std::vector) are used in place; otherwise the view keeps one copy of the message and its
// spans point into that copy.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "dova/package/error.hpp"
#include "dova/package/records.hpp"
#include "dova/package/step.hpp"

namespace dova::package {

struct SegmentView {
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;
  std::span<const std::uint8_t> data;
  std::uint32_t flags = 0;
};

struct TileImageView {
  std::uint32_t physical_tile = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t command_address = 0;
  std::uint32_t diagnostic_address = 0;
  std::vector<SegmentView> segments;
};

struct BindingView {
  std::string_view name;
  std::string_view dtype;
  std::vector<std::uint32_t> shape;
  std::vector<RegionSlice> slices;
};

struct HostCallView {
  std::string_view name;
  std::uint32_t command = 0;
  std::uint32_t phases = 0;
  std::vector<HostSlice> inputs;
  std::vector<HostSlice> outputs;
  std::uint32_t invocations = 1;
  std::vector<std::uint32_t> input_batch_ends;
  std::vector<std::uint32_t> output_batch_ends;
};

struct HostExchangeView {
  std::uint32_t startup_mark = 0;
  std::uint32_t command_page = 0;
  std::uint64_t command_offset = 0;
  std::vector<HostPage> pages;
  std::vector<std::uint32_t> attach_order;
  std::vector<HostCallView> calls;
};

struct EntryPointView {
  std::string_view name;
  std::uint32_t command = 0;
  std::uint32_t external_syncs = 0;
};

struct DebugSymbolView {
  std::string_view name;
  std::uint32_t address = 0;
};

struct DebugRegionView {
  std::uint32_t physical_tile = 0;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::string_view name;
};

struct ProfileMetadataView {
  std::string_view name;
  std::string_view value;
};

struct ProfileStepView {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string_view operation;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string_view kernel;
  // Kept by the view that decoded them, like its texts.
  std::span<const ProfileMetadataView> metadata;
  std::span<const ProfileExchangeActivity> exchange_activities;
  std::uint32_t exchange_event_cycles = 0;
};

struct TileProfilePlanView {
  std::uint32_t physical_tile = 0;
  std::vector<ProfileStepView> steps;
};

// The fields of Application, in its order, with borrowed texts and segment data.
struct ApplicationView {
  std::string_view compiler_version;
  std::vector<TileImageView> tiles;
  std::vector<BindingView> inputs;
  std::vector<BindingView> outputs;
  std::vector<BindingView> weights;
  HostExchangeView host_exchange;
  std::vector<EntryPointView> entry_points;
  std::vector<DeviceConfigWrite> device_config_writes;
  std::vector<TileProfilePlanView> profile_tiles;
  std::vector<DebugSymbolView> debug_symbols;
  std::vector<DebugRegionView> debug_regions;
};

class PackageView {
 public:
  // Checks the framing and the header and decodes the structure, with every defence of
  // Application::read (the same errors for the same bytes) but without validation. Bytes after
  // the message are ignored; message_bytes() tells where it ended.
  static Result<PackageView> open(std::span<const std::uint8_t> bytes);
  // Opens and validates, with the events of Application::read ("reading application package",
  // then "application package read" once validation passed): the view's form of that read.
  static Result<PackageView> read(std::span<const std::uint8_t> bytes);

  const ApplicationView& application() const { return application_; }
  // Bytes of the framed message, segment table included.
  std::uint64_t message_bytes() const { return message_bytes_; }

  // The rules, order and messages of Application::validate, on the view.
  Result<void> validate() const;

  // The first tile with this id: its image's load base and size. Fails as Application::tile_image
  // does ("unknown tile N", "tile has no loadable segments", a segment that breaks the segment
  // rules).
  Result<TileExtent> tile_extent(std::uint32_t physical_tile) const;
  // Writes the tile's image into `image`, which must hold exactly tile_extent().size bytes:
  // segment data in place, zero elsewhere. A buffer at the viewed addresses is refused; one that
  // reaches the same bytes through another mapping of the file is the caller's to avoid.
  // Emits the same event as Application::tile_image.
  Result<TileExtent> tile_image_into(std::uint32_t physical_tile,
                                     std::span<std::uint8_t> image) const;

  // Owned copies of everything: the Application that Application::read returns for these bytes,
  // before validation.
  Result<Application> to_application() const;

 private:
  PackageView() = default;

  std::shared_ptr<const void> owned_;      // the message's copy when the input was not aligned
  std::shared_ptr<const void> lists_;      // the records of the steps' short lists
  std::span<const std::uint8_t> message_;  // the framed message the view was decoded from
  std::uint64_t message_bytes_ = 0;
  ApplicationView application_;
};

// binding_size() of a viewed binding.
std::uint64_t binding_size(const BindingView& binding);

// Bytes of the framed message at the start of `bytes` (segment table included), read from its
// segment table alone; fails when the table is malformed or the bytes are too short to hold it.
Result<std::uint64_t> framed_message_size(std::span<const std::uint8_t> bytes);

}  // namespace dova::package
