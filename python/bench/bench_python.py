#!/usr/bin/env python3
"""Python against C++: reading a segment-heavy package, and a report's columns.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/bench_python.py \\
        build/release/python/bench/dova_python_bench_baseline [--scale N]

Builds, in a temporary directory, a segment-heavy package (1,024 tiles of 8 segments, 600 KiB of
data per tile, 64 profile steps per tile: about 614 MiB) and a profiled application of 1,024 plans
of 1,000 steps with its runtime output. Times, fastest of five:
- Application.read(bytes) from Python against Application::read from a span in C++;
- report.to_numpy() against Application::profile_report in C++ that made the report.
--scale N divides every size by N (for a quick run). Wall-clock times on a shared machine: noisy.
"""

import argparse
import os
import subprocess
import tempfile
import time

import numpy as np

import dova_package as dp

REPETITIONS = 5


def fastest(call):
    best = float("inf")
    for _ in range(REPETITIONS):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
        del result
    return best


def step(k):
    return dp.ProfileStep(local_index=k, phase=k // 8, epoch=k // 64, operation=f"op{k % 16}",
                          kind=k % 4, kernel=f"kernel{k % 32}",
                          metadata=[dp.ProfileMetadata(name="n", value=str(k % 7))])


def segment_heavy(tiles, data_per_tile, steps):
    rng = np.random.default_rng(1)
    per_segment = data_per_tile // 8
    app = dp.Application(compiler_version="bench")
    for t in range(tiles):
        segments = [dp.Segment(address=dp.TILE_MEMORY_BASE + s * (per_segment + 64),
                               memory_size=per_segment + 64,
                               data=rng.integers(0, 256, per_segment, dtype=np.uint8))
                    for s in range(8)]
        app.tiles.append(dp.TileImage(physical_tile=t, segments=segments))
        app.profile_tiles.append(dp.TileProfilePlan(physical_tile=t, steps=[step(k) for k in range(steps)]))
    app.outputs.append(profile_binding(tiles, steps))
    return app


def profile_binding(tiles, steps):
    size = 4 * (steps + 1)
    return dp.Binding(name=dp.PROFILE_BINDING_NAME, dtype="u32", shape=[tiles, steps + 1], slices=[
        dp.RegionSlice(tile=t, tile_address=0xE7000, file_offset=t * size, size=size)
        for t in range(tiles)])


def profiled(tiles, steps):
    app = dp.Application(compiler_version="bench")
    plan_steps = [step(k) for k in range(steps)]
    for t in range(tiles):
        app.tiles.append(dp.TileImage(physical_tile=t, segments=[
            dp.Segment(address=dp.TILE_MEMORY_BASE, memory_size=64)]))
        app.profile_tiles.append(dp.TileProfilePlan(physical_tile=t, steps=plan_steps))
    app.outputs.append(profile_binding(tiles, steps))
    readings = np.cumsum(np.random.default_rng(2).integers(1, 5000, tiles * (steps + 1)),
                         dtype=np.uint64).astype(np.uint32)
    return app, readings.tobytes()


def baseline(tool, *args):
    out = subprocess.run([tool, *args, str(REPETITIONS)], check=True, capture_output=True, text=True)
    return {name: float(value) for name, value in (line.split() for line in out.stdout.splitlines())}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("baseline", help="the dova_python_bench_baseline executable")
    parser.add_argument("--scale", type=int, default=1)
    args = parser.parse_args()
    s = args.scale
    with tempfile.TemporaryDirectory() as work:
        package = os.path.join(work, "segment.dovapkg")
        segment_heavy(1024 // s, 600 * 1024, 64).write(package)
        with open(package, "rb") as f:
            data = f.read()
        print(f"segment-heavy package: {len(data) / 2**20:.0f} MiB")
        python_read = fastest(lambda: dp.Application.read(data))
        cpp_read = baseline(args.baseline, package)["read_span"]
        print(f"read: Python {python_read * 1e3:.1f} ms, C++ span {cpp_read * 1e3:.1f} ms, "
              f"ratio {python_read / cpp_read:.2f} (target <= 1.2)")
        del data

        app, output = profiled(1024 // s, 1000)
        profiled_path = os.path.join(work, "profiled.dovapkg")
        output_path = os.path.join(work, "output.bin")
        app.write(profiled_path)
        with open(output_path, "wb") as f:
            f.write(output)
        app = dp.Application.read(profiled_path)
        report = app.profile_report(output, 1_500_000_000)
        rows = sum(len(t.samples) for t in dp.ProfileReport.read(report.write()).tiles)
        report = app.profile_report(output, 1_500_000_000)  # fresh: its lists still in C++
        to_numpy = fastest(report.to_numpy)
        cpp_report = baseline(args.baseline, profiled_path, output_path, "1500000000")["profile_report"]
        print(f"to_numpy of {rows} samples: {to_numpy * 1e3:.1f} ms, C++ profile_report "
              f"{cpp_report * 1e3:.1f} ms, ratio {to_numpy / cpp_report:.2f} (target <= 2)")


if __name__ == "__main__":
    main()
