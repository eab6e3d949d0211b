#!/usr/bin/python3
"""The report outputs of dovapkg on the benchmarks' million-step report.

Writes the structure-heavy application (1,024 profile plans of 1,000 steps at full scale) as a
package, simulates a profiled run, then times `dovapkg profile` and every `dovapkg report` output
as separate processes. Each command runs three times; the fastest run counts. Times are CPU
seconds (user + system), which a machine shared with other work disturbs less than wall time;
wall times are shown too. Ratios are to the plain summary, which reads the report file once.

usage: report_outputs.py --dovapkg PATH --fixture PATH --work DIR [--scale=N] [--runs=N]
"""

import argparse
import os
import subprocess
import sys
import time

RUNS = 3


def measure(command, stdout_path, runs):
    """Fastest of `runs` runs: (cpu seconds, wall seconds, peak resident bytes)."""
    best = None
    for _ in range(runs):
        with open(stdout_path, "wb") as out:
            started = time.perf_counter()
            process = subprocess.Popen(command, stdout=out)
            _, status, usage = os.wait4(process.pid, 0)
            wall = time.perf_counter() - started
        if status != 0:
            sys.exit(f"report_outputs: {' '.join(command)} failed with status {status}")
        result = (usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss * 1024)
        if best is None or result[0] < best[0]:
            best = result
    return best


def mib(size):
    return f"{size / (1 << 20):.1f} MiB"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dovapkg", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--scale", type=int, default=1)
    parser.add_argument("--runs", type=int, default=RUNS)
    options = parser.parse_args()

    os.makedirs(options.work, exist_ok=True)
    path = lambda name: os.path.join(options.work, name)
    tool = options.dovapkg
    quiet = subprocess.DEVNULL
    subprocess.run([options.fixture, path("app.dovapkg"), f"--scale={options.scale}"], check=True)
    subprocess.run([tool, "simulate", path("app.dovapkg"), "-o", path("output.bin")], check=True,
                   stdout=quiet)

    report = path("report.dovaprof")
    profile = measure([tool, "profile", path("app.dovapkg"), path("output.bin"), "--clock-hz",
                       "1.5GHz", "-o", report], os.devnull, options.runs)
    report_size = os.path.getsize(report)
    read_file = measure(["cat", report], os.devnull, options.runs)

    cases = [
        ("report (summary)", [], path("summary.txt")),
        ("report --csv", ["--csv"], path("report.csv")),
        ("report --json", ["--json"], path("report.json")),
        ("report --trace", ["--trace", path("trace.json")], path("trace.json")),
        ("report --perfetto", ["--perfetto", path("trace.pftrace")], path("trace.pftrace")),
        ("report --svg", ["--svg", path("timeline.svg")], path("timeline.svg")),
    ]
    results = {}
    for name, arguments, output in cases:
        stdout = output if not arguments or arguments[0] in ("--csv", "--json") else os.devnull
        results[name] = measure([tool, "report", report] + arguments, stdout, options.runs)
        results[name] += (os.path.getsize(output),)

    summary_cpu = results["report (summary)"][0]
    print(f"report file {report_size / 1e6:.0f} MB ({mib(report_size)}), "
          f"scale 1/{options.scale}, fastest of {options.runs} runs")
    print(f"{'command':<20} {'cpu s':>7} {'wall s':>7} {'x summary':>9} {'peak':>12} "
          f"{'x file':>6} {'output':>12}")

    def row(name, cpu, wall, peak, output=None):
        print(f"{name:<20} {cpu:7.2f} {wall:7.2f} {cpu / summary_cpu:9.2f} {mib(peak):>12} "
              f"{peak / report_size:6.2f} {mib(output) if output is not None else '':>12}")

    row("read file (cat)", *read_file)
    row("profile", *profile)
    for name, _, _ in cases:
        row(name, *results[name])

    trace_size = results["report --trace"][3]
    perfetto_size = results["report --perfetto"][3]
    checks = [
        ("--json cpu <= 4 x summary", results["report --json"][0] <= 4 * summary_cpu),
        ("--trace cpu <= 4 x summary", results["report --trace"][0] <= 4 * summary_cpu),
        ("--perfetto cpu <= 2 x summary", results["report --perfetto"][0] <= 2 * summary_cpu),
        ("--perfetto file <= 1/5 of --trace", perfetto_size * 5 <= trace_size),
    ] + [(f"{name} peak <= 2.5 x file", results[name][2] <= 2.5 * report_size)
         for name, _, _ in cases]
    print(f"perfetto trace is 1/{trace_size / perfetto_size:.1f} of the JSON trace")
    for name, held in checks:
        print(f"{'ok    ' if held else 'MISSED'} {name}")


if __name__ == "__main__":
    main()
