"""Profile analysis: statistics, selection and comparison against the columns and the tool."""

import fnmatch
import json
import subprocess

import numpy as np
import pytest

import dova_package as dp


@pytest.fixture(scope="module")
def report(demo_dir):
    return dp.ProfileReport.read(demo_dir / "report.dovaprof")


@pytest.fixture(scope="module")
def columns(report):
    return report.to_numpy()


def nearest_rank(values, percent):
    ordered = sorted(values)
    if not ordered:
        return 0
    rank = -(-percent * len(ordered) // 100)  # ceil
    return ordered[max(int(rank), 1) - 1]


def check_statistics(statistics, cycles):
    cycles = [int(c) for c in cycles]
    assert statistics.count == len(cycles)
    assert statistics.total == sum(cycles)
    assert statistics.min == min(cycles) and statistics.max == max(cycles)
    assert statistics.median == nearest_rank(cycles, 50)
    assert statistics.p95 == nearest_rank(cycles, 95)
    assert statistics.mean == pytest.approx(sum(cycles) / len(cycles))


def test_statistics_equal_sums_over_the_columns(report, columns):
    stats = dp.profile_statistics(report)
    assert stats.clock_hz == report.clock_hz
    check_statistics(stats.all, columns["cycles"])
    assert stats.all.share == 1
    for group in stats.by_kind:
        mask = columns["kind"] == int(dp.ProfileStepKind[group.key])
        check_statistics(group.cycles, columns["cycles"][mask])
        assert group.cycles.share == pytest.approx(group.cycles.total / stats.all.total)
    for group in stats.by_operation:
        check_statistics(group.cycles, columns["cycles"][columns["operation"] == group.key])
    totals = [g.cycles.total for g in stats.by_operation]
    assert totals == sorted(totals, reverse=True)
    for tile in stats.tiles:
        mask = columns["tile"] == tile.physical_tile
        assert tile.steps == mask.sum() and tile.cycles == columns["cycles"][mask].sum()
        assert isinstance(tile.by_kind, tuple) and len(tile.by_kind) == dp.STEP_KIND_COUNT
        for kind in dp.ProfileStepKind:
            assert tile.by_kind[kind] == columns["cycles"][mask & (columns["kind"] == kind)].sum()
    assert stats.tiles == dp.tile_totals(report)
    assert stats.by_tile == dp.group_statistics(report, dp.StatisticsGrouping.Tile)
    assert stats.imbalance == dp.tile_imbalance(report)
    slowest = max(stats.tiles, key=lambda t: t.cycles)
    assert stats.imbalance.totals.slowest_tile == slowest.physical_tile
    assert stats.imbalance.totals.max == slowest.cycles


@pytest.mark.parametrize("selection, mask_of", [
    (dict(kinds=[dp.ProfileStepKind.Compute]), lambda c: c["kind"] == 1),
    (dict(tiles=[0, 2]), lambda c: np.isin(c["tile"], [0, 2])),
    (dict(operation="*a*"), lambda c: np.array([fnmatch.fnmatchcase(o, "*a*") for o in c["operation"]])),
    (dict(kinds=[0, 2], tiles=[1]), lambda c: np.isin(c["kind"], [0, 2]) & (c["tile"] == 1)),
])
def test_selections_keep_the_samples_the_columns_say(report, columns, selection, mask_of):
    chosen = dp.SampleSelection(**selection)
    mask = mask_of(columns)
    assert mask.any()
    stats = dp.profile_statistics(report, chosen)
    check_statistics(stats.all, columns["cycles"][mask])
    kept = dp.select_samples(report, chosen)
    assert sum(len(t.samples) for t in kept) == mask.sum()
    first = kept[0]
    sample = report.tiles[first.tile].samples[first.samples[0]]
    assert dp.step_cycles(sample) in columns["cycles"][mask]


def test_time_window_and_timeline(report, columns):
    tile = report.tiles[0]
    timeline = dp.tile_timeline(tile)
    assert timeline.dtype == np.uint64 and len(timeline) == len(tile.samples) + 1
    cycles = columns["cycles"][columns["tile"] == tile.physical_tile]
    assert np.array_equal(np.diff(timeline), cycles) and timeline[0] == 0
    window = dp.SampleSelection(tiles=[tile.physical_tile], from_cycle=int(timeline[2]),
                                to_cycle=int(timeline[5]))
    assert dp.select_samples(report, window) == [dp.SelectedTile(tile=0, samples=[2, 3, 4])]


def test_longest_samples_and_plain_statistics(report, columns):
    longest = dp.longest_samples(report, 3)
    assert len(longest) == 3
    lengths = [dp.step_cycles(report.tiles[p.tile].samples[p.sample]) for p in longest]
    assert lengths == sorted(columns["cycles"], reverse=True)[:3]
    values = [5, 1, 9, 3]
    check_statistics(dp.cycle_statistics(values), values)
    check_statistics(dp.cycle_statistics(np.array(values, dtype=np.uint64)), values)
    assert dp.cycle_statistics([]) == dp.CycleStatistics()
    assert dp.nearest_rank([1, 2, 3, 4], 50) == 2
    assert dp.glob_match("conv*", "conv3x3") and not dp.glob_match("conv?", "conv3x3")
    assert dp.group_thousands(186758) == "186,758"
    span = dp.activity_span(dp.ProfileExchangeActivity(start_cycle=5, end_cycle=50), 20)
    assert span == dp.ActivitySpan(begin=5, length=15)


def same_as_json(record, value, where="comparison"):
    """A record equals the tool's JSON form of the same result, field by field."""
    if hasattr(type(record), "_fields"):
        for name in type(record)._fields:
            same_as_json(getattr(record, name), value[name], f"{where}.{name}")
    elif isinstance(record, list):
        assert len(record) == len(value), where
        for i, (r, v) in enumerate(zip(record, value)):
            same_as_json(r, v, f"{where}[{i}]")
    elif isinstance(record, dp.ComparisonMethod):
        assert record.name == value, where
    elif isinstance(record, float):
        assert record == pytest.approx(value), where
    else:
        assert record == value, where


def test_comparison_equals_the_tools(demo_dir, dovapkg, report, tmp_path):
    app = dp.Application.read(demo_dir / "demo.dovapkg")
    output = (demo_dir / "output.bin").read_bytes()
    slower = bytearray(output)
    # Another run: the same plan, each reading scaled, so the steps take other lengths.
    readings = np.frombuffer(slower, dtype="<u4").copy()
    readings = (readings.astype(np.uint64) * 11 // 10).astype("<u4")
    slower[:readings.nbytes] = readings.tobytes()
    other = app.profile_report(bytes(slower), report.clock_hz)
    other_path = tmp_path / "other.dovaprof"
    other.write(other_path)
    comparison = dp.compare_profiles([report], [other])
    tool = subprocess.run([dovapkg, "compare", str(demo_dir / "report.dovaprof"), str(other_path),
                           "--json"], capture_output=True, check=True, text=True)
    same_as_json(comparison, json.loads(tool.stdout))
    assert comparison.method == dp.ComparisonMethod.MatchedSteps and comparison.steps
    assert comparison.total.after == pytest.approx(other.to_numpy()["cycles"].sum())
    assert dp.same_plan(report, other)
    decision = dp.gate(comparison, dp.GateRule(fail_above_percent=1))
    assert not decision.passed and decision.reasons
    assert dp.gate(comparison, dp.GateRule(fail_above_percent=1000)).passed
    refused = dp.gate(comparison, dp.GateRule(fail_above_percent=float("nan")))
    assert not refused.passed and refused.reasons == ["fail_above_percent is not a number"]


def test_comparison_errors(report):
    with pytest.raises(dp.InvalidError, match="at least one base report"):
        dp.compare_profiles([], [report])
    with pytest.raises(TypeError, match=r"after\[1\]"):
        dp.compare_profiles([report], [report, 3])


def test_analysis_records_are_records():
    selection = dp.SampleSelection()
    assert selection.to_cycle is None and selection.kinds == []
    selection.kinds.append(dp.ProfileStepKind.Idle)  # edits the record
    selection.to_cycle = 10
    assert selection == dp.SampleSelection(kinds=[3], to_cycle=10)
    assert repr(selection) == ('SampleSelection { tiles: [], kinds: [Idle], operation: "", '
                               'kernel: "", from_cycle: 0, to_cycle: 10 }')
    selection.to_cycle = None
    assert selection.to_cycle is None
    with pytest.raises(TypeError, match=r"SampleSelection.kinds\[0\]"):
        dp.SampleSelection(kinds=[9])
    with pytest.raises(TypeError, match="TileTotals.by_kind"):
        dp.TileTotals(by_kind=[1, 2])
    totals = dp.TileTotals(by_kind=[1, 2, 3, 4])
    assert totals.by_kind == (1, 2, 3, 4)
    with pytest.raises(TypeError):
        totals.by_kind[0] = 5
    row = dp.ComparisonRow(delta_percent=None)
    assert row.delta_percent is None and dp.ComparisonRow(delta_percent=1.5).delta_percent == 1.5
    assert dp.ProfileComparison().method is dp.ComparisonMethod.MatchedSteps
    assert [g.name for g in dp.StatisticsGrouping] == ["Kind", "Operation", "Kernel", "Tile"]
