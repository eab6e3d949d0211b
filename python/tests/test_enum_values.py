"""What an enumeration field, list field or argument takes: a member of its own enumeration, or a
whole number (int or numpy integer) that is one of its values; nothing else."""

import numpy as np
import pytest

import dova_package as dp

Kind = dp.ProfileStepKind

TAKEN = [
    (Kind.Idle, Kind.Idle),
    (2, Kind.Synchronization),
    (np.int64(1), Kind.Compute),
    (np.uint8(0), Kind.Exchange),
    (np.array([0, 3], dtype=np.int32)[1], Kind.Idle),
]

REFUSED = [
    dp.DiffItemKind.Segment,  # an int, but another enumeration's member
    dp.StatisticsGrouping.Kind,
    True,
    np.bool_(False),
    1.0,
    np.float64(1.0),
    "Compute",
    None,
    4,
    -1,
    np.int64(4),
    2**70,
]


@pytest.mark.parametrize("value, kind", TAKEN)
def test_an_enum_field_takes_its_members_and_numbers_naming_them(value, kind):
    step = dp.ProfileStep(kind=value)
    assert step.kind is kind
    step = dp.ProfileStep()
    step.kind = value
    assert step.kind is kind
    selection = dp.SampleSelection(kinds=[value, Kind.Compute])
    assert selection.kinds == [kind, Kind.Compute] and selection.kinds[0] is kind
    selection.kinds.append(value)  # a list read from a record is checked when the record is used
    assert selection == dp.SampleSelection(kinds=[kind, Kind.Compute, kind])


@pytest.mark.parametrize("value", REFUSED, ids=repr)
def test_an_enum_field_refuses_anything_else(value):
    with pytest.raises(TypeError, match=r"ProfileStep\.kind: cannot take .*expected ProfileStepKind"):
        dp.ProfileStep(kind=value)
    step = dp.ProfileStep(kind=Kind.Idle)
    with pytest.raises(TypeError, match=r"expected ProfileStepKind"):
        step.kind = value
    assert step.kind is Kind.Idle
    with pytest.raises(TypeError, match=r"SampleSelection\.kinds\[1\]: cannot take .*ProfileStepKind"):
        dp.SampleSelection(kinds=[Kind.Compute, value])
    selection = dp.SampleSelection(kinds=[Kind.Compute])
    selection.kinds.append(value)
    with pytest.raises(TypeError, match=r"SampleSelection\.kinds\[1\]: .*expected ProfileStepKind"):
        selection.copy()


def test_a_list_field_takes_the_kinds_a_report_gives_as_numpy(demo_dir):
    report = dp.ProfileReport.read(demo_dir / "report.dovaprof")
    columns = report.to_numpy()
    kinds = np.unique(columns["kind"])
    assert len(kinds) > 1
    selection = dp.SampleSelection(kinds=kinds)
    assert selection.kinds == [Kind(int(k)) for k in kinds]
    assert dp.profile_statistics(report, selection).all.count == len(columns["kind"])
    only = dp.SampleSelection(kinds=kinds[1:2])
    expected = (columns["kind"] == kinds[1]).sum()
    assert dp.profile_statistics(report, only).all.count == expected


@pytest.mark.parametrize("value, taken", [
    (dp.StatisticsGrouping.Tile, True),
    (np.int64(3), True),
    (3, True),
    (Kind.Idle, False),  # value 3, but a step kind is not a grouping
    (True, False),
    (3.0, False),
    (4, False),
])
def test_an_enum_argument_takes_what_a_field_takes(demo_dir, value, taken):
    report = dp.ProfileReport.read(demo_dir / "report.dovaprof")
    if taken:
        assert dp.group_statistics(report, value) == dp.group_statistics(
            report, dp.StatisticsGrouping.Tile)
    else:
        with pytest.raises(TypeError, match="StatisticsGrouping"):
            dp.group_statistics(report, value)
