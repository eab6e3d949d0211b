// Builds an application in memory, validates it, writes it as a package, reads it back and checks
// the round trip. Exits 0 only if every step succeeds and the read-back equals the original.
// With a path argument, also stores the package bytes there.

#include <cstdint>
#include <fstream>
#include <iostream>
#include <vector>

#include <dova/package.hpp>

namespace dp = dova::package;

namespace {

// Builds two tiles, each with one segment at TILE_MEMORY_BASE whose five data bytes end in the
// tile number, so the two segments hold different data; the "image" input is split into two
// 16-byte slices at file offsets 0 and 16, one per tile.
dp::Application make_application() {
  dp::Application app;
  app.compiler_version = "consumer-example";
  for (std::uint32_t tile = 0; tile < 2; ++tile) {
    app.tiles.push_back({.physical_tile = tile,
                         .entry_point = dp::TILE_MEMORY_BASE,
                         .segments = {{.address = dp::TILE_MEMORY_BASE,
                                       .memory_size = 16,
                                       .data = {0xde, 0xad, 0xbe, 0xef, std::uint8_t(tile)}}}});
  }
  app.inputs.push_back(
      {.name = "image",
       .dtype = "f32",
       .shape = {2, 4},
       .slices = {{.tile = 0, .tile_address = 0x50000, .file_offset = 0, .size = 16},
                  {.tile = 1, .tile_address = 0x50000, .file_offset = 16, .size = 16}}});
  app.outputs.push_back(
      {.name = "logits",
       .dtype = "f32",
       .shape = {2},
       .slices = {{.tile = 1, .tile_address = 0x51000, .file_offset = 0, .size = 8}}});
  app.entry_points.push_back({.name = "main", .command = 1, .external_syncs = 0});
  app.debug_symbols.push_back({.name = "main", .address = dp::TILE_MEMORY_BASE});
  return app;
}

// Prints which step failed together with the error and returns 1, so each caller in main can
// return its result directly.
int fail(const char* step, const dp::PackageError& error) {
  std::cerr << "consumer: " << step << " failed: " << error << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // DOVA_PACKAGE_FOUND_VERSION is not defined in this file, so it must come from the build; a
  // mismatch stops before any package work.
  if (dp::VERSION != DOVA_PACKAGE_FOUND_VERSION) {
    std::cerr << "consumer: header version " << dp::VERSION << " differs from package version "
              << DOVA_PACKAGE_FOUND_VERSION << '\n';
    return 1;
  }

  const dp::Application original = make_application();
  // Validating before writing makes a rule failure show up as "validate" rather than as a failure
  // of write.
  if (auto valid = original.validate(); !valid) return fail("validate", valid.error());

  std::vector<std::uint8_t> bytes;
  if (auto written = original.write(bytes); !written) return fail("write", written.error());

  auto back = dp::Application::read(bytes);
  if (!back) return fail("read", back.error());
  // The read-back is validated on its own, not trusted because the original passed.
  if (auto valid = back->validate(); !valid) return fail("validate after read", valid.error());
  // On a mismatch, both applications are printed as debug text so the differing fields can be
  // seen.
  if (*back != original) {
    std::cerr << "consumer: read-back differs from the original\n  wrote: " << original
              << "\n  read:  " << *back << '\n';
    return 1;
  }

  // The digests come from a library the package links privately; a consumer need not name it.
  auto digest = dp::package_digest(bytes);
  if (!digest) return fail("digest", digest.error());
  // A second digest over the same bytes must succeed and equal the first; a failure or a different
  // value both count as unstable.
  if (auto again = dp::package_digest(bytes); !again || *again != *digest) {
    std::cerr << "consumer: the package digest is not stable\n";
    return 1;
  }

  // The file is written only after every check has passed; a failed open or write leaves the
  // stream failed, which the check below catches.
  if (argc > 1) {
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
      std::cerr << "consumer: cannot write " << argv[1] << '\n';
      return 1;
    }
  }
  std::cout << "consumer: dova_package " << dp::VERSION << ", " << bytes.size()
            << " package bytes round-tripped, sha256 " << *digest << '\n';
  return 0;
}
