/*
 * Registers Google Benchmark cases that time the package library's write, read, validate, image
 * and profile operations, together with memory-copy and raw-traversal baselines, and lists the
 * ratio checks that relate them. Each case body is wrapped by `add`, which sets the unit, a "min"
 * statistic and a one-time warm-up count. The body fetches its fixture lazily from Fixtures and
 * hands one operation to `measure` or `measure_kept`. Both skip the case when the fixture carries
 * an error, stop at the first failing operation, and report the fixture's byte count per iteration
 * as throughput. `measure_kept` also keeps each result until timing is paused, so releasing it and
 * sweeping the caches stay untimed.
 */
#include "cases.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <istream>
#include <optional>
#include <utility>

#include "raw_traversal.hpp"
#include "span_stream.hpp"

namespace dova::bench {
namespace {

// The clock rate given to profile_report, both when the structure fixture's report is built and in
// the timed profile/report case, so both compute from the same value.
constexpr std::uint64_t CLOCK_HZ = 1'000'000'000;

using Failure = std::optional<std::string>;

// Turns a library Result into the form `measure` expects: std::nullopt on success, otherwise the
// error's text.
template <class T>
Failure failure(const dp::Result<T>& result) {
  if (result) return std::nullopt;
  return result.error().to_string();
}

// Used only for the fixture log lines; for example, 629,145,600 bytes print as 600.0.
double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Runs `operation` once per iteration and reports `bytes` per iteration as the throughput.
template <class Operation>
void measure(benchmark::State& state, int warm_ups, const std::string& setup_error,
             std::uint64_t bytes, Operation&& operation) {
  // A non-empty setup error means the fixture could not be built, so the case is marked skipped
  // before any warm-up or timed call.
  if (!setup_error.empty()) {
    state.SkipWithError(setup_error.c_str());
    return;
  }
  // Warm-ups run before the timing loop starts, so their cost never reaches the reported times.
  for (int i = 0; i < warm_ups; ++i) operation();
  for (auto _ : state) {
    // The first failing iteration ends the case with its message; breaking at once keeps any later
    // iteration from being timed.
    if (Failure failed = operation()) {
      state.SkipWithError(failed->c_str());
      break;
    }
  }
  // For example, 10 iterations over a 600 MiB package report 6000 MiB processed; the cast is
  // needed because SetBytesProcessed takes a signed 64-bit count.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Like measure, for an operation that leaves what it produces in `Kept`. Releasing that is the
// business of whoever holds it afterwards, so it happens outside the timing, and so does a sweep
// of the caches before each iteration.
template <class Kept, class Operation>
void measure_kept(benchmark::State& state, int warm_ups, const CacheSweep& sweep,
                  const std::string& setup_error, std::uint64_t bytes, Operation&& operation) {
  if (!setup_error.empty()) {
    state.SkipWithError(setup_error.c_str());
    return;
  }
  for (int i = 0; i < warm_ups; ++i) {
    // Each warm-up gets a fresh default-constructed result, which is destroyed at the end of this
    // scope.
    Kept kept{};
    operation(kept);
  }
  // Without this sweep, the first timed iteration would find the last warm-up's data still in
  // cache.
  sweep.run();
  for (auto _ : state) {
    Kept kept{};
    const Failure failed = operation(kept);
    // These two calls stop the compiler from discarding the result or the stores into it, since
    // nothing else reads `kept`.
    benchmark::DoNotOptimize(kept);
    benchmark::ClobberMemory();
    if (failed) {
      state.SkipWithError(failed->c_str());
      break;
    }
    // Resetting `kept` here releases the produced object while timing is paused. The object
    // destroyed at the end of the iteration is then an empty one, and the sweep leaves the next
    // iteration with a cold cache.
    state.PauseTiming();
    kept = Kept{};
    sweep.run();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

using Buffer = std::unique_ptr<std::uint8_t[]>;
using Bytes = std::vector<std::uint8_t>;
using ReadResult = dp::Result<dp::Application>;
using ReportResult = dp::Result<dp::ProfileReport>;
using StepCopies = std::vector<std::vector<dp::ProfileStep>>;

// The memory-copy limit: the same number of bytes into a freshly allocated buffer.
Failure copy_fresh(Buffer& copy, const std::uint8_t* source, std::size_t size) {
  // make_unique_for_overwrite leaves the bytes uninitialised, so only the allocation and the copy
  // are timed, with no zeroing pass.
  copy = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  std::memcpy(copy.get(), source, size);
  return std::nullopt;
}

// Untimed runs of an operation before its first timing. The first fills the heap with the memory
// the operation uses; the second lets calloc clear all of it once, where the first found fresh
// pages it need not clear.
constexpr int WARM_UPS = 2;

// Registers `body(state, warm_ups)`, which is asked to warm up on its first call only.
template <class Body>
void add(const std::string& name, bool smoke, Body body) {
  // The case lambda owns `body` and a mutable warm-up count; Google Benchmark may call it once per
  // repetition.
  auto* benchmark = benchmark::RegisterBenchmark(
      name.c_str(),
      [body = std::move(body), warm_ups = smoke ? 0 : WARM_UPS](benchmark::State& state) mutable {
        // std::exchange hands over the current count and leaves 0 behind. Only the first call
        // warms up (2 runs), and later repetitions get 0; a smoke run starts at 0.
        body(state, std::exchange(warm_ups, 0));
      });
  benchmark->Unit(benchmark::kMillisecond);
  // Adds a statistic named "min", computed by `fastest` over the repetitions.
  benchmark->ComputeStatistics("min", fastest);
  // A smoke run fixes the count at two timed iterations instead of letting the library choose.
  if (smoke) benchmark->Iterations(2);
}

// memcpy, write and read of the segment-heavy package at 1/`fraction` of the run's size.
void add_write_read(Fixtures& fixtures, bool smoke, const std::string& prefix,
                    std::uint32_t fraction) {
  // Fixtures is captured by reference, so it must outlive RunSpecifiedBenchmarks; `fraction` is
  // copied into each lambda.
  add(prefix + "memcpy", smoke, [&fixtures, fraction](benchmark::State& state, int warm_ups) {
    // The fixture is looked up inside the body, so it is built during the first case that runs at
    // this fraction and then shared by the other two.
    const SegmentFixture& f = fixtures.segment_heavy(fraction);
    measure_kept<Buffer>(
        state, warm_ups, fixtures.sweep(), f.error, f.bytes.size(),
        [&](Buffer& copy) { return copy_fresh(copy, f.bytes.data(), f.bytes.size()); });
  });
  add(prefix + "write", smoke, [&fixtures, fraction](benchmark::State& state, int warm_ups) {
    const SegmentFixture& f = fixtures.segment_heavy(fraction);
    // Each iteration writes into a fresh, empty vector, and that vector is freed after timing
    // pauses.
    measure_kept<Bytes>(state, warm_ups, fixtures.sweep(), f.error, f.bytes.size(),
                        [&](Bytes& sink) { return failure(f.app.write(sink)); });
  });
  add(prefix + "read_span", smoke, [&fixtures, fraction](benchmark::State& state, int warm_ups) {
    const SegmentFixture& f = fixtures.segment_heavy(fraction);
    measure_kept<ReadResult>(state, warm_ups, fixtures.sweep(), f.error, f.bytes.size(),
                             [&](ReadResult& application) {
                               // The whole Result is kept, so the decoded application is destroyed
                               // outside the timing.
                               application = dp::Application::read(f.bytes);
                               return failure(application);
                             });
  });
}

void register_segment_cases(Fixtures& fixtures, bool smoke) {
  // Fraction 1 with this prefix gives the names segment/memcpy, segment/write and
  // segment/read_span that checks() refers to.
  add_write_read(fixtures, smoke, "segment/", 1);
  add("segment/read_istream", smoke, [&](benchmark::State& state, int warm_ups) {
    const SegmentFixture& f = fixtures.segment_heavy(1);
    measure_kept<ReadResult>(state, warm_ups, fixtures.sweep(), f.error, f.bytes.size(),
                             [&](ReadResult& application) {
                               // The same bytes are read through a std::istream instead of a span,
                               // so this case shows the cost of the stream interface beside
                               // read_span.
                               SpanStreamBuf buffer(f.bytes);
                               std::istream stream(&buffer);
                               application = dp::Application::read(stream);
                               return failure(application);
                             });
  });
  add("segment/validate", smoke, [&](benchmark::State& state, int warm_ups) {
    const SegmentFixture& f = fixtures.segment_heavy(1);
    // Validation produces only a small result, so plain `measure` is used; throughput is still
    // counted against the whole package size.
    measure(state, warm_ups, f.error, f.bytes.size(), [&] {
      auto valid = f.app.validate();
      benchmark::DoNotOptimize(valid);
      return failure(valid);
    });
  });
  // Each tile's image size, copied from memory that is not in cache, as the images are.
  add("segment/memcpy_images", smoke, [&](benchmark::State& state, int warm_ups) {
    const SegmentFixture& f = fixtures.segment_heavy(1);
    // Throughput here counts image bytes, not package bytes, matching the image cases it is
    // compared with.
    measure(state, warm_ups, f.error, f.image_bytes, [&] {
      std::size_t offset = 0;
      for (const std::size_t size : f.image_sizes) {
        // The copy offset restarts at 0 when the next image would run past the package's end, so
        // every source range stays inside `bytes`. For example, a 20 MiB image at offset 590 of a
        // 600 MiB package is copied from offset 0.
        if (offset + size > f.bytes.size()) offset = 0;
        Buffer copy;
        // copy_fresh always returns std::nullopt, so its result is not checked; each buffer is
        // freed inside the timed loop.
        copy_fresh(copy, f.bytes.data() + offset, size);
        benchmark::DoNotOptimize(copy.get());
        offset += size;
      }
      return Failure{};
    });
  });
  // Opening a view checks the framing and header and decodes the structure; no segment byte is
  // touched or copied.
  add("segment/view_validate", smoke, [&](benchmark::State& state, int warm_ups) {
    const SegmentFixture& f = fixtures.segment_heavy(1);
    measure(state, warm_ups, f.error, f.bytes.size(), [&]() -> Failure {
      // The view is opened again in every iteration, so decoding the framing and structure is part
      // of what is timed.
      auto view = dp::PackageView::open(f.bytes);
      if (!view) return failure(view);
      auto valid = view->validate();
      benchmark::DoNotOptimize(valid);
      return failure(valid);
    });
  });
  // Each image built from the view straight into a fresh buffer of its size, as a runtime would
  // place it into device memory.
  add("segment/tile_image_into_all", smoke, [&](benchmark::State& state, int warm_ups) {
    const SegmentFixture& f = fixtures.segment_heavy(1);
    // This view is opened once, outside the timing, and shared by all iterations.
    const auto view = dp::PackageView::open(f.bytes);
    // The condition reads as (fixture error present or view opened). A fixture error therefore
    // wins; otherwise the error is empty when the view opened, and it names the view's error when
    // opening failed.
    const std::string error =
        !f.error.empty() || view ? f.error : "opening the view failed: " + view.error().to_string();
    measure(state, warm_ups, error, f.image_bytes, [&]() -> Failure {
      // Only runs when the view opened, because a setup error makes measure return before calling
      // the operation.
      for (const dp::TileImageView& tile : view->application().tiles) {
        auto extent = view->tile_extent(tile.physical_tile);
        if (!extent) return failure(extent);
        // The destination is sized from the tile's extent and left uninitialised, because
        // tile_image_into fills it.
        Buffer image = std::make_unique_for_overwrite<std::uint8_t[]>(extent->size);
        auto filled = view->tile_image_into(tile.physical_tile, {image.get(), extent->size});
        if (!filled) return failure(filled);
        benchmark::DoNotOptimize(image.get());
      }
      return std::nullopt;
    });
  });
  add("segment/tile_image_all", smoke, [&](benchmark::State& state, int warm_ups) {
    const SegmentFixture& f = fixtures.segment_heavy(1);
    measure(state, warm_ups, f.error, f.image_bytes, [&]() -> Failure {
      // Here each image comes from the owning application as its own buffer, which is released
      // when `image` goes out of scope inside the timed loop.
      for (const dp::TileImage& tile : f.app.tiles) {
        auto image = f.app.tile_image(tile.physical_tile);
        if (!image) return failure(image);
        benchmark::DoNotOptimize(image->data());
      }
      return std::nullopt;
    });
  });
}

void register_scaling_cases(Fixtures& fixtures, bool smoke) {
  // The segment fixture is built at 1/16 and 1/4 of the run's size, giving the scaling/ names that
  // checks() compares with the full-size cases.
  add_write_read(fixtures, smoke, "scaling/1_16/", 16);
  add_write_read(fixtures, smoke, "scaling/1_4/", 4);
}

void register_structure_cases(Fixtures& fixtures, bool smoke) {
  add("structure/raw_traversal", smoke, [&](benchmark::State& state, int warm_ups) {
    // The checksum is kept as the result, so the traversal cannot be optimised away; exceptions
    // from traverse_raw become the case's failure message.
    const StructureFixture& f = fixtures.structure_heavy();
    measure_kept<std::uint64_t>(state, warm_ups, fixtures.sweep(), f.error, f.bytes.size(),
                                [&](std::uint64_t& checksum) -> Failure {
                                  try {
                                    checksum = traverse_raw(f.bytes);
                                  } catch (const std::exception& exception) {
                                    return exception.what();
                                  }
                                  return std::nullopt;
                                });
  });
  add("structure/write", smoke, [&](benchmark::State& state, int warm_ups) {
    const StructureFixture& f = fixtures.structure_heavy();
    measure_kept<Bytes>(state, warm_ups, fixtures.sweep(), f.error, f.bytes.size(),
                        [&](Bytes& sink) { return failure(f.app.write(sink)); });
  });
  add("structure/read_span", smoke, [&](benchmark::State& state, int warm_ups) {
    const StructureFixture& f = fixtures.structure_heavy();
    measure_kept<ReadResult>(state, warm_ups, fixtures.sweep(), f.error, f.bytes.size(),
                             [&](ReadResult& application) {
                               application = dp::Application::read(f.bytes);
                               return failure(application);
                             });
  });
  add("structure/validate", smoke, [&](benchmark::State& state, int warm_ups) {
    const StructureFixture& f = fixtures.structure_heavy();
    measure(state, warm_ups, f.error, f.bytes.size(), [&] {
      auto valid = f.app.validate();
      benchmark::DoNotOptimize(valid);
      return failure(valid);
    });
  });
}

void register_profile_cases(Fixtures& fixtures, bool smoke) {
  // Every plan's steps copied deeply and kept, as the report keeps its samples.
  add("profile/step_copy", smoke, [&](benchmark::State& state, int warm_ups) {
    const StructureFixture& f = fixtures.structure_heavy();
    // Throughput counts step_bytes, the estimated size of one deep copy of every step, which the
    // report cases also use.
    measure_kept<StepCopies>(state, warm_ups, fixtures.sweep(), f.error, f.step_bytes,
                             [&](StepCopies& copies) {
                               // Copying each plan's step vector copies its strings, metadata and
                               // activities as well, giving one vector per plan.
                               copies.reserve(f.app.profile_tiles.size());
                               for (const dp::TileProfilePlan& plan : f.app.profile_tiles)
                                 copies.emplace_back(plan.steps);
                               return Failure{};
                             });
  });
  add("profile/report", smoke, [&](benchmark::State& state, int warm_ups) {
    const StructureFixture& f = fixtures.structure_heavy();
    measure_kept<ReportResult>(state, warm_ups, fixtures.sweep(), f.error, f.step_bytes,
                               [&](ReportResult& report) {
                                 // The report is built from the fixture's prepared output buffer,
                                 // with the same clock rate the fixture used.
                                 report = f.app.profile_report(f.output, CLOCK_HZ);
                                 return failure(report);
                               });
  });
  // Every statistic of that report: grouped by kind, operation, kernel and tile, tile totals
  // and the imbalance across tiles.
  add("profile/statistics", smoke, [&](benchmark::State& state, int warm_ups) {
    const StructureFixture& f = fixtures.structure_heavy();
    measure_kept<dp::ProfileStatistics>(state, warm_ups, fixtures.sweep(), f.error, f.step_bytes,
                                        [&](dp::ProfileStatistics& statistics) {
                                          // Statistics are computed from the report precomputed in
                                          // the fixture, so this case does not include the
                                          // report's own cost.
                                          statistics = dp::profile_statistics(f.report);
                                          return Failure{};
                                        });
  });
}

}  // namespace

// Reads one byte in every 64, so each 64-byte block of the buffer is loaded: 1,572,864 reads for
// 96 MiB. The sum goes to DoNotOptimize so the loads are kept.
void CacheSweep::run() const {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < buffer_.size(); i += 64) sum += buffer_[i];
  benchmark::DoNotOptimize(sum);
}

// The map's operator[] creates an empty slot on the first request for a fraction, and that slot is
// filled once. The shape is scaled by divisor_ times fraction: for example, --scale=2 with
// fraction 16 builds at 1/32.
const SegmentFixture& Fixtures::segment_heavy(std::uint32_t fraction) {
  auto& slot = segment_[fraction];
  if (!slot) {
    slot = std::make_unique<SegmentFixture>();
    const SegmentHeavyShape shape = segment_heavy_shape(divisor_ * fraction);
    slot->app = make_segment_heavy(shape);
    for (const dp::TileImage& tile : slot->app.tiles) {
      // value() expects every tile's extent to be available here; sizes are recorded in tile order
      // for segment/memcpy_images.
      const std::size_t size = slot->app.tile_extent(tile.physical_tile).value().size;
      slot->image_sizes.push_back(size);
      slot->image_bytes += size;
    }
    // On a write failure the fixture is still stored with its error, so every later request
    // returns the same error instead of rebuilding.
    if (auto written = slot->app.write(slot->bytes); !written) {
      slot->error = "writing the fixture failed: " + written.error().to_string();
    }
    std::cerr << fmt::format("segment-heavy fixture 1/{}: {} tiles, package {:.1f} MiB\n",
                             divisor_ * fraction, shape.tiles, mib(slot->bytes.size()));
  }
  return *slot;
}

// Built once on first request and shared by the structure and profile cases.
const StructureFixture& Fixtures::structure_heavy() {
  if (!structure_) {
    structure_ = std::make_unique<StructureFixture>();
    const StructureHeavyShape shape = structure_heavy_shape(divisor_);
    structure_->app = make_structure_heavy(shape);
    structure_->output = profiled_run_output(structure_->app);
    structure_->step_bytes = profile_step_bytes(structure_->app);
    // The report is computed once here, so profile/statistics can start from it.
    if (auto report = structure_->app.profile_report(structure_->output, CLOCK_HZ)) {
      structure_->report = std::move(*report);
    } else {
      structure_->error = "computing the fixture's report failed: " + report.error().to_string();
    }
    // When both steps fail, the write error replaces the report error.
    if (auto written = structure_->app.write(structure_->bytes); !written) {
      structure_->error = "writing the fixture failed: " + written.error().to_string();
    }
    std::cerr << fmt::format(
        "structure-heavy fixture 1/{}: {} tiles, {} bindings, {} host calls, {} plans of {} "
        "steps, package {:.1f} MiB\n",
        divisor_, shape.tiles, shape.bindings, shape.host_calls, shape.plans, shape.steps_per_plan,
        mib(structure_->bytes.size()));
  }
  return *structure_;
}

bool write_segment_package(Fixtures& fixtures, const std::string& path) {
  const SegmentFixture& f = fixtures.segment_heavy(1);
  // The file is written even when the fixture has an error, but that case is still reported as a
  // failure below.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(f.bytes.data()),
            static_cast<std::streamsize>(f.bytes.size()));
  // Closing before the check flushes the stream, so a failed flush also shows in `out`'s state.
  out.close();
  // A fixture error is reported in preference to the stream's generic failure.
  if (!f.error.empty() || !out) {
    std::cerr << "dova_package_bench: cannot write " << path << ": "
              << (f.error.empty() ? "write failed" : f.error) << '\n';
    return false;
  }
  return true;
}

// Registration only stores the case lambdas; no fixture is built until a case runs.
void register_cases(Fixtures& fixtures, bool smoke) {
  register_segment_cases(fixtures, smoke);
  register_scaling_cases(fixtures, smoke);
  register_structure_cases(fixtures, smoke);
  register_profile_cases(fixtures, smoke);
}

// Each entry pairs a case with the case it is measured against and a target. A std::nullopt target
// means the ratio is shown without being checked; for example, segment/validate against
// segment/read_span has the target 0.05.
std::vector<Check> checks() {
  return {
      {"segment/write", "segment/memcpy", 2.5},
      {"segment/read_span", "segment/memcpy", 2.0},
      {"segment/read_istream", "segment/memcpy", std::nullopt},
      {"segment/validate", "segment/read_span", 0.05},
      {"segment/tile_image_all", "segment/memcpy_images", 1.5},
      {"segment/view_validate", "segment/read_span", 0.1},
      {"segment/tile_image_into_all", "segment/memcpy_images", 1.2},
      {"scaling/1_16/write", "scaling/1_16/memcpy", std::nullopt},
      {"scaling/1_16/read_span", "scaling/1_16/memcpy", std::nullopt},
      {"scaling/1_4/write", "scaling/1_4/memcpy", std::nullopt},
      {"scaling/1_4/read_span", "scaling/1_4/memcpy", std::nullopt},
      // Linear growth: 16 times the input may cost at most 18 times the time, 4 times 4.5. The
      // memory copy's own growth is shown beside them.
      {"segment/write", "scaling/1_16/write", 18.0},
      {"segment/write", "scaling/1_4/write", 4.5},
      {"segment/read_span", "scaling/1_16/read_span", 18.0},
      {"segment/read_span", "scaling/1_4/read_span", 4.5},
      {"segment/memcpy", "scaling/1_16/memcpy", std::nullopt},
      {"segment/memcpy", "scaling/1_4/memcpy", std::nullopt},
      {"structure/write", "structure/raw_traversal", std::nullopt},
      {"structure/read_span", "structure/raw_traversal", 3.0},
      {"structure/validate", "structure/read_span", 0.5},
      {"profile/report", "profile/step_copy", 1.5},
      {"profile/statistics", "profile/report", 2.0},
  };
}

}  // namespace dova::bench
