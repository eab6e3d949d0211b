// Rebuilding one tile's memory image from its segments, for the owned records and for a package
// view alike: the extent, the checks and the event are computed once for both.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dova/package/package_view.hpp"
#include "dova/package/records.hpp"
#include "log_emit.hpp"

namespace dova::package {
namespace {

// The image is addressed in 32 bits, and a segment's data must fit inside its memory size. The
// operation does not validate, so a segment breaking either rule is refused here: otherwise the
// image size could wrap or a copy could run past the end of the image.
template <class Segment>
bool segment_fits(const Segment& segment) {
  const std::uint64_t end = std::uint64_t{segment.address} + segment.memory_size;
  return end <= std::numeric_limits<std::uint32_t>::max() &&
         segment.data.size() <= segment.memory_size;
}

// The first tile with the id, its load base and image size.
template <class Tile>
Result<TileExtent> find_extent(const std::vector<Tile>& tiles, std::uint32_t physical_tile,
                               const Tile*& found) {
  const auto tile = std::ranges::find(tiles, physical_tile, &Tile::physical_tile);
  if (tile == tiles.end()) {
    return tl::unexpected(PackageError::invalid(fmt::format("unknown tile {}", physical_tile)));
  }
  if (tile->segments.empty()) {
    return tl::unexpected(PackageError::invalid("tile has no loadable segments"));
  }
  // One pass finds the base and the end. Every segment takes part, memory_size 0 included.
  std::uint32_t load_base = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t image_end = 0;
  for (const auto& segment : tile->segments) {
    if (!segment_fits(segment)) {
      return tl::unexpected(PackageError::invalid(
          fmt::format("invalid segment on tile {}: address=0x{:x} memory_size={} data_size={}",
                      physical_tile, segment.address, segment.memory_size, segment.data.size())));
    }
    load_base = std::min(load_base, segment.address);
    image_end = std::max(image_end, segment.address + segment.memory_size);
  }
  found = &*tile;
  return TileExtent{load_base, std::size_t{image_end - load_base}};
}

void log_reconstruction(std::uint32_t physical_tile, const TileExtent& extent) {
  if (!log_enabled()) return;
  const std::string base_text = fmt::format("0x{:x}", extent.load_base);
  emit_event(LogLevel::Trace, "reconstructing tile image",
             {{"physical_tile", std::uint64_t{physical_tile}},
              {"load_base", std::string_view(base_text)},
              {"image_bytes", std::uint64_t{extent.size}}});
}

// True when, in list order, every segment's data starts at or after the end of the data before
// it: then the image can be written front to back, each byte once, instead of being cleared in
// full and then overwritten. Segments without data write nothing and are passed over.
template <class Segment>
bool data_in_address_order(const std::vector<Segment>& segments, std::uint32_t load_base) {
  std::size_t written_end = 0;
  for (const Segment& segment : segments) {
    if (segment.data.empty()) continue;
    const std::size_t destination = segment.address - load_base;
    if (destination < written_end) return false;
    written_end = destination + segment.data.size();
  }
  return true;
}

// Writes the image into `image` (exactly extent.size bytes): each byte once when the data lies
// in address order, otherwise zeros first and then the data in list order, so that where two
// segments' data overlap the later one's bytes remain.
template <class Segment>
void fill_image(const std::vector<Segment>& segments, const TileExtent& extent,
                std::span<std::uint8_t> image) {
  // An empty image may come as an empty span, whose data() is null: nothing may be passed it.
  if (image.empty()) return;
  if (data_in_address_order(segments, extent.load_base)) {
    std::size_t written = 0;
    for (const Segment& segment : segments) {
      if (segment.data.empty()) continue;
      const std::size_t destination = segment.address - extent.load_base;
      std::memset(image.data() + written, 0, destination - written);
      std::memcpy(image.data() + destination, segment.data.data(), segment.data.size());
      written = destination + segment.data.size();
    }
    std::memset(image.data() + written, 0, image.size() - written);
    return;
  }
  std::memset(image.data(), 0, image.size());
  for (const Segment& segment : segments) {
    if (segment.data.empty()) continue;
    std::memcpy(image.data() + (segment.address - extent.load_base), segment.data.data(),
                segment.data.size());
  }
}

}  // namespace

Result<TileMemory> Application::tile_memory(std::uint32_t physical_tile) const {
  const TileImage* tile = nullptr;
  auto extent = find_extent(tiles, physical_tile, tile);
  if (!extent) return tl::unexpected(std::move(extent.error()));

  // Without validation the image may span up to 4 GiB; running out of memory is an error value.
  // The one allocation, not cleared: fill_image writes every byte.
  TileMemory memory{extent->load_base, {}};
  try {
    memory.bytes.reserve(extent->size);
  } catch (const std::bad_alloc&) {
    return tl::unexpected(PackageError::invalid(
        fmt::format("cannot allocate image of {} bytes for tile {}", extent->size, physical_tile)));
  }
  log_reconstruction(physical_tile, *extent);
  if (data_in_address_order(tile->segments, extent->load_base)) {
    // Zeros up to each segment's data, the data, and zeros after the last: each byte once.
    for (const Segment& segment : tile->segments) {
      if (segment.data.empty()) continue;
      memory.bytes.resize(segment.address - extent->load_base);
      memory.bytes.insert(memory.bytes.end(), segment.data.begin(), segment.data.end());
    }
    memory.bytes.resize(extent->size);
    return memory;
  }
  memory.bytes.resize(extent->size);
  fill_image(tile->segments, *extent, memory.bytes);
  return memory;
}

Result<TileExtent> Application::tile_extent(std::uint32_t physical_tile) const {
  const TileImage* tile = nullptr;
  return find_extent(tiles, physical_tile, tile);
}

Result<std::vector<std::uint8_t>> Application::tile_image(std::uint32_t physical_tile) const {
  auto memory = tile_memory(physical_tile);
  if (!memory) return tl::unexpected(std::move(memory.error()));
  return std::move(memory->bytes);
}

Result<TileExtent> PackageView::tile_extent(std::uint32_t physical_tile) const {
  const TileImageView* tile = nullptr;
  return find_extent(application_.tiles, physical_tile, tile);
}

Result<TileExtent> PackageView::tile_image_into(std::uint32_t physical_tile,
                                                std::span<std::uint8_t> image) const {
  const TileImageView* tile = nullptr;
  auto extent = find_extent(application_.tiles, physical_tile, tile);
  if (!extent) return extent;
  if (image.size() != extent->size) {
    return tl::unexpected(PackageError::invalid(
        fmt::format("image buffer of {} bytes for tile {}, whose image has {} bytes", image.size(),
                    physical_tile, extent->size)));
  }
  // Filling a buffer that lies over the package would overwrite the segment data being copied,
  // and the view with it.
  const auto address = [](const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); };
  if (!image.empty() && address(image.data()) < address(message_.data()) + message_.size() &&
      address(message_.data()) < address(image.data()) + image.size()) {
    return tl::unexpected(PackageError::invalid(
        fmt::format("image buffer for tile {} overlaps the package's bytes", physical_tile)));
  }
  log_reconstruction(physical_tile, *extent);
  fill_image(tile->segments, *extent, image);
  return extent;
}

}  // namespace dova::package
