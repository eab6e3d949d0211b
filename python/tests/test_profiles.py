"""Profile reports: computing, files, and the report as columns."""

import math
import subprocess

import numpy as np
import pytest

import dova_package as dp

COLUMNS = ["tile", "local_index", "phase", "epoch", "kind", "operation", "kernel",
           "start_cycle", "end_cycle", "cycles", "seconds"]


def rows_of(report):
    """The expected columns, built from the records one sample at a time."""
    rows = []
    for tile in report.tiles:
        for sample in tile.samples:
            step = sample.step
            cycles = (sample.end_cycle - sample.start_cycle) % 2**32
            rows.append((tile.physical_tile, step.local_index, step.phase, step.epoch,
                         int(step.kind), step.operation, step.kernel, sample.start_cycle,
                         sample.end_cycle, cycles,
                         cycles / report.clock_hz if report.clock_hz else math.nan))
    return rows


def test_report_matches_the_tool_and_round_trips(demo_dir, dovapkg, tmp_path):
    app = dp.Application.read(demo_dir / "demo.dovapkg")
    output = (demo_dir / "output.bin").read_bytes()
    report = app.profile_report(output, 1_500_000_000)
    tool_report = tmp_path / "tool.dovaprof"
    subprocess.run([dovapkg, "profile", str(demo_dir / "demo.dovapkg"), str(demo_dir / "output.bin"),
                    "--clock-hz", "1500000000", "-o", str(tool_report)], check=True,
                   capture_output=True)
    assert report == dp.ProfileReport.read(tool_report)
    assert report.write() == tool_report.read_bytes()
    assert app.profile_report(demo_dir / "output.bin", 1_500_000_000) == report
    assert dp.ProfileReport.read(report.write()) == report
    path = tmp_path / "again.dovaprof"
    report.write(path)
    assert dp.ProfileReport.read(str(path)) == report


def test_profile_report_errors():
    app = dp.Application(tiles=[dp.TileImage()])
    with pytest.raises(dp.InvalidError, match="application has no cycle profile binding"):
        app.profile_report(b"", 1)


def wrapping_report():
    step = dp.ProfileStep(local_index=0, phase=2, epoch=3, operation="op", kind=dp.ProfileStepKind.Idle,
                          kernel="k")
    return dp.ProfileReport(clock_hz=1000, tiles=[
        dp.TileProfile(physical_tile=4, samples=[
            dp.CycleSample(step=step, start_cycle=4294967285, end_cycle=7),
            dp.CycleSample(step=dp.ProfileStep(local_index=1, operation="op2", kernel="k"),
                           start_cycle=7, end_cycle=107)]),
        dp.TileProfile(physical_tile=9, samples=[]),
        dp.TileProfile(physical_tile=2, samples=[
            dp.CycleSample(step=dp.ProfileStep(kind=dp.ProfileStepKind.Compute, operation="op"),
                           start_cycle=0, end_cycle=50)]),
    ])


@pytest.mark.parametrize("make", [wrapping_report, lambda: dp.ProfileReport()])
def test_to_numpy_columns_against_the_records(make, demo_dir):
    for report in (make(), dp.ProfileReport.read(make().write())):
        columns = report.to_numpy()
        assert list(columns) == COLUMNS
        rows = rows_of(report)
        assert {len(c) for c in columns.values()} == {len(rows)}
        for i, name in enumerate(COLUMNS):
            expected = [row[i] for row in rows]
            got = columns[name].tolist()
            if name == "seconds":
                assert np.allclose(got, expected, equal_nan=True) or got == expected
            else:
                assert got == expected, name
    if make is wrapping_report:
        assert columns["cycles"].tolist() == [18, 100, 50]
        assert columns["tile"].dtype == np.uint32 and columns["operation"].dtype == object


def test_to_numpy_on_the_demo_report(demo_dir):
    report = dp.ProfileReport.read(demo_dir / "report.dovaprof")
    columns = report.to_numpy()
    rows = rows_of(report)
    assert len(rows) > 0
    for i, name in enumerate(COLUMNS[:-1]):
        assert columns[name].tolist() == [row[i] for row in rows], name


def test_to_numpy_without_clock_rate_gives_nan_seconds():
    report = wrapping_report()
    report.clock_hz = 0
    assert np.isnan(report.to_numpy()["seconds"]).all()


def test_to_pandas():
    pandas = pytest.importorskip("pandas")
    report = wrapping_report()
    frame = report.to_pandas()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == COLUMNS and len(frame) == 3
    assert list(frame["kind"]) == ["Idle", "Exchange", "Compute"]
    assert list(frame["operation"]) == ["op", "op2", "op"]
    assert frame.groupby("tile")["cycles"].sum().to_dict() == {2: 50, 4: 118}
