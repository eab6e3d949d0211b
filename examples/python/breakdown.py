#!/usr/bin/env python3
"""Draws where each tile's cycles go: one stacked bar per tile, one colour per step kind.

    breakdown.py REPORT.dovaprof -o breakdown.png [--title TEXT]

REPORT is a cycle profile report (`dovapkg profile ... -o REPORT`, or
dova_package.Application.profile_report(...).write(path)). Runs headless.
"""

import argparse
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import dova_package as dp  # noqa: E402


def cycles_by_kind(report):
    """Tile ids in ascending order and, per step kind, each tile's total cycles."""
    columns = report.to_numpy()
    tiles, row_tile = np.unique(columns["tile"], return_inverse=True)
    totals = {}
    for kind in dp.ProfileStepKind:
        chosen = columns["kind"] == kind
        totals[kind] = np.bincount(row_tile[chosen], weights=columns["cycles"][chosen],
                                   minlength=len(tiles))
    return tiles, totals


def draw(report, out, title):
    tiles, totals = cycles_by_kind(report)
    figure, axes = plt.subplots(figsize=(max(6, 0.5 * len(tiles) + 2), 4.5))
    positions = np.arange(len(tiles))
    bottom = np.zeros(len(tiles))
    for kind, cycles in totals.items():
        axes.bar(positions, cycles, bottom=bottom, label=kind.name)
        bottom += cycles
    axes.set_xticks(positions, [str(t) for t in tiles])
    axes.set_xlabel("physical tile")
    axes.set_ylabel("cycles")
    axes.set_title(title or f"Cycles by step kind ({report.clock_hz / 1e6:g} MHz clock)")
    axes.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0))
    figure.tight_layout()
    figure.savefig(out, dpi=100)
    plt.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("report", help="cycle profile report file")
    parser.add_argument("-o", "--out", required=True, help="PNG file to write")
    parser.add_argument("--title", help="title of the chart")
    args = parser.parse_args(argv)
    try:
        report = dp.ProfileReport.read(args.report)
    except dp.PackageError as error:
        print(f"error: {args.report}: {error}", file=sys.stderr)
        return 1
    draw(report, args.out, args.title)
    print(f"wrote {args.out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
