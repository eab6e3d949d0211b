"""Records as Python classes: construction, fields, equality, repr and list editing."""

import copy
import gc
import pickle
import threading
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import dova_package as dp


def test_keyword_construction_defaults_and_repr():
    segment = dp.Segment(address=0x4C000, memory_size=8, data=b"\x01\x02\x03\x04", flags=5)
    assert repr(segment) == "Segment { address: 311296, memory_size: 8, data: [1, 2, 3, 4], flags: 5 }"
    assert dp.Segment(0x4C000, 8, b"\x01\x02\x03\x04", 5) == segment
    app = dp.Application()
    assert app.compiler_version == "0.1.0"
    assert app.tiles == [] and app.host_exchange == dp.HostExchange()
    assert dp.HostCall().invocations == 1
    assert dp.TileImage._fields == (
        "physical_tile", "entry_point", "command_address", "diagnostic_address", "segments")


def test_repr_cuts_long_lists_short():
    """Like numpy's repr: a package's data would make a text of hundreds of megabytes, and every
    TypeError that names the record would carry it."""
    segment = dp.Segment(address=0x4C000, memory_size=1 << 20, data=bytes(range(256)) * 4096)
    text = repr(segment)
    assert text == ("Segment { address: 311296, memory_size: 1048576, "
                    "data: [0, 1, 2, ..., 253, 254, 255] (1048576 items), flags: 0 }")
    app = dp.Application(tiles=[dp.TileImage(segments=[segment])])
    with pytest.raises(TypeError) as caught:
        app.tile_image("0")
    assert len(str(caught.value)) < 10_000
    assert repr(dp.Segment(data=bytes(1000))).count(", ") == 999 + 3  # 1,000 bytes stay whole


@pytest.mark.parametrize(
    "build, error",
    [
        (lambda: dp.Segment(adress=1), "no field 'adress'"),
        (lambda: dp.Segment(1, address=1), "twice"),
        (lambda: dp.Segment(1, 2, b"", 4, 5), "at most 4"),
        (lambda: dp.Segment(address=-1),
         r"^Segment.address: cannot take -1 \(expected an int from 0 to 4294967295\)$"),
        (lambda: dp.Segment(address=2**32),
         r"^Segment.address: cannot take 4294967296 \(expected an int from 0 to 4294967295\)$"),
        (lambda: dp.HostPage(size=2**64),
         r"^HostPage.size: cannot take 18446744073709551616 "
         r"\(expected an int from 0 to 18446744073709551615\)$"),
        (lambda: dp.Segment(address=True), r"^Segment.address: cannot take True"),
        (lambda: dp.Binding(name="a\udc80"),
         r"^Binding.name: cannot take 'a\\udc80' \(expected str that UTF-8 can encode\)$"),
        (lambda: dp.Segment(address=np.True_), r"^Segment.address: cannot take True"),
        (lambda: setattr(dp.Segment(), "flags", False), r"^Segment.flags: cannot take False"),
        # Taken as an index is: never cut to an int.
        (lambda: dp.Segment(address=Decimal("7.9")), r"^Segment.address: cannot take Decimal"),
        (lambda: dp.Segment(address=Fraction(15, 2)), r"^Segment.address: cannot take Fraction"),
        (lambda: dp.Segment(address=1.5), "Segment.address"),
        (lambda: dp.Binding(name=b"bytes"), "Binding.name"),
        (lambda: dp.Segment(data="text"), "Segment.data"),
        (lambda: dp.Binding(shape=[1, -2]), r"Binding.shape\[1\]"),
        (lambda: dp.TileImage(segments=[dp.Segment(), 3]), r"TileImage.segments\[1\]"),
        (lambda: dp.Application(host_exchange=dp.HostPage()), "Application.host_exchange"),
        (lambda: dp.ProfileStep(kind=4), "ProfileStep.kind"),
    ],
)
def test_bad_values_are_refused(build, error):
    with pytest.raises(TypeError, match=error):
        build()


def test_numpy_integers_are_taken_as_ints():
    assert dp.Segment(address=np.uint32(7), flags=np.int64(3)) == dp.Segment(address=7, flags=3)
    assert dp.Binding(shape=[np.uint32(2), 3]).shape == [2, 3]


def test_unknown_attributes_are_refused():
    with pytest.raises(AttributeError):
        dp.Segment().adress = 1


def test_enumerations_are_int_enums_with_the_library_names():
    assert [(k.name, int(k)) for k in dp.ProfileStepKind] == [
        ("Exchange", 0), ("Compute", 1), ("Synchronization", 2), ("Idle", 3)]
    assert [k.name for k in dp.ExchangeActivityKind] == ["Send", "Receive", "PartnerBusy"]
    step = dp.ProfileStep(kind=2)
    assert step.kind is dp.ProfileStepKind.Synchronization
    assert "kind: Synchronization" in repr(step)


def test_equality_covers_every_field_and_list_order():
    a = dp.Segment(address=1, data=b"ab", flags=0)
    assert a != dp.Segment(address=1, data=b"ab", flags=1)
    assert a != "Segment"
    t1 = dp.TileImage(segments=[dp.Segment(address=1), dp.Segment(address=2)])
    t2 = dp.TileImage(segments=[dp.Segment(address=2), dp.Segment(address=1)])
    assert t1 != t2
    t2.segments.reverse()
    assert t1 == t2


def test_bytes_fields_take_any_buffer():
    expected = dp.Segment(data=b"\x01\x02\x03")
    for source in (bytearray(b"\x01\x02\x03"), memoryview(b"\x01\x02\x03"),
                   np.array([1, 2, 3], dtype=np.uint8),
                   np.array([1, 0, 2, 0, 3, 0], dtype=np.uint8)[::2],  # not contiguous
                   [1, 2, 3]):
        assert dp.Segment(data=source) == expected
    # A buffer of wider items gives its raw bytes.
    assert bytes(dp.Segment(data=np.array([1], dtype="<u2")).data) == b"\x01\x00"


def test_list_edits_change_the_record():
    app = dp.Application()
    tiles = app.tiles
    assert tiles is app.tiles
    tiles.append(dp.TileImage(physical_tile=7))
    app.tiles[0].segments.append(dp.Segment(address=0x4C000, memory_size=4, data=b"\x09"))
    app.tiles[0].segments[0].flags = 3
    app.host_exchange.pages.append(dp.HostPage(index=0, size=64))
    app.inputs.append(dp.Binding(name="x", shape=[2, 3]))
    app.inputs[0].shape.append(4)
    assert repr(app).count("physical_tile: 7") == 1
    back = dp.Application.read(app.write())
    assert back.tiles[0].physical_tile == 7
    assert back.tiles[0].segments[0].flags == 3
    assert back.host_exchange.pages == [dp.HostPage(index=0, size=64)]
    assert back.inputs[0].shape == [2, 3, 4]
    assert back == app


def test_elements_survive_edits_of_their_list():
    app = dp.Application(tiles=[dp.TileImage(physical_tile=1)])
    first = app.tiles[0]
    for i in range(2, 200):  # enough appends to move any C++ storage several times
        app.tiles.append(dp.TileImage(physical_tile=i))
    app.tiles.insert(0, dp.TileImage(physical_tile=0))
    assert first.physical_tile == 1 and app.tiles[1] is first
    first.entry_point = 9
    app.tiles = app.tiles[:2]
    del app
    assert first.entry_point == 9


def test_assigning_lists_and_records():
    binding = dp.Binding(name="b")
    slices = [dp.RegionSlice(tile=1, size=4)]
    binding.slices = slices
    binding.slices.append(dp.RegionSlice(tile=2, size=4))
    assert slices is binding.slices  # a list is kept as it is, like any Python attribute
    binding.slices = (s for s in [dp.RegionSlice(tile=3)])
    assert binding.slices == [dp.RegionSlice(tile=3)]
    binding.shape = range(3)
    assert binding.shape == [0, 1, 2]
    app = dp.Application()
    exchange = dp.HostExchange(startup_mark=5)
    app.host_exchange = exchange
    exchange.command_page = 2
    assert app.host_exchange.command_page == 2


def test_copies_are_deep():
    segment = dp.Segment(data=b"\x01\x02")
    tile = dp.TileImage(segments=[segment])
    for duplicate in (copy.copy(tile), copy.deepcopy(tile), tile.copy()):
        assert duplicate == tile
        duplicate.segments[0].data[0] = 9
        assert duplicate != tile
    assert bytes(segment.data) == b"\x01\x02"


def test_binding_size():
    binding = dp.Binding(slices=[dp.RegionSlice(file_offset=8, size=4), dp.RegionSlice(size=2)])
    assert dp.binding_size(binding) == 12
    assert dp.binding_size(dp.Binding()) == 0


def test_cycles_through_records_are_collected():
    # The lists and nested records a record holds were invisible to the garbage collector, so a
    # cycle through one (a child naming its parent, a record in its own list) was never freed.
    import gc
    import weakref

    class Tile(dp.TileImage):
        pass

    def parent_and_child():
        app = dp.Application()
        tile = Tile(physical_tile=0, segments=[dp.Segment(address=0x4C000, data=b"\x01" * 64)])
        tile.owner = app
        app.tiles.append(tile)
        return weakref.ref(app), weakref.ref(tile)

    def record_in_its_own_list():
        tile = dp.TileImage(physical_tile=1)
        tile.segments.append(tile)
        return (weakref.ref(tile),)

    def plan_and_report():
        report = dp.ProfileReport()
        plan = dp.TileProfile(physical_tile=2)
        report.tiles.append(plan)
        plan.samples.append(report)
        return weakref.ref(report), weakref.ref(plan)

    for make in (parent_and_child, record_in_its_own_list, plan_and_report):
        refs = make()
        gc.collect()
        assert all(ref() is None for ref in refs), make.__name__


def test_a_collected_cycle_leaves_reachable_records_whole():
    import gc

    app = dp.Application(tiles=[dp.TileImage(physical_tile=4)])
    tiles = app.tiles
    tiles[0].segments.append(tiles[0])  # a cycle the collector may look at, kept alive
    gc.collect()
    assert app.tiles[0].physical_tile == 4
    assert app.tiles[0].segments[0] is app.tiles[0]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: dp.Segment(b"x" * 10_000_000),
         "Segment.address: cannot take 'bytes' object of length 10000000 "
         "(expected an int from 0 to 4294967295)"),
        (lambda: dp.DebugSymbol(name=["n"] * 65), "DebugSymbol.name: cannot take 'list' object "
         "of length 65 (expected str)"),
        (lambda: dp.Binding(shape=[1, "s" * 100]), "Binding.shape[1]: cannot take 'str' object "
         "of length 100 (expected an int from 0 to 4294967295)"),
        (lambda: dp.Segment(address=[b"q" * 500]),
         "Segment.address: cannot take [b'" + "q" * 197 + "... "
         "(expected an int from 0 to 4294967295)"),
        (lambda: dp.Segment(address=10**5000),
         "Segment.address: cannot take 'int' object (expected an int from 0 to 4294967295)"),
    ],
)
def test_a_refused_big_value_is_named_by_its_type_and_length(call, message):
    # The message held the value's whole repr: 50 MB of bytes passed by mistake made a 143 MB
    # message after seconds of work.
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_the_collector_may_run_while_a_subclass_object_is_allocated():
    # Allocating a Python subclass's first objects allocates Python objects too, which can start
    # a collection that looks at the object before pybind11 has laid it out (a crash, SIGSEGV).
    import subprocess
    import sys

    script = (
        "import gc, dova_package as dp\n"
        "gc.set_threshold(1)\n"
        "for i in range(200):\n"
        "    cls = type(f'T{i}', (dp.TileImage,), {})\n"
        "    tile = cls(physical_tile=i)\n"
        "    tile.segments.append(dp.Segment())\n"
        "print('done')\n"
    )
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                           timeout=120)
    assert (child.returncode, child.stdout) == (0, "done\n"), child.stderr


def test_an_interrupt_while_a_refused_value_is_shown_goes_on():
    class Interrupting:
        def __len__(self):
            raise KeyboardInterrupt

    class BadRepr:
        def __repr__(self):
            raise ValueError("no repr")

    with pytest.raises(KeyboardInterrupt):
        dp.Segment(address=Interrupting())
    class SurrogateRepr:
        def __repr__(self):
            return "bad\udc80"

    # A value's own error leaves the TypeError, naming its type.
    with pytest.raises(TypeError, match=r"^Segment.address: cannot take 'BadRepr' object "):
        dp.Segment(address=BadRepr())
    with pytest.raises(TypeError, match=r"^Binding.shape\[1\]: cannot take 'SurrogateRepr' object "):
        dp.Binding(shape=[1, SurrogateRepr()])


class _Tagged(dp.Segment):
    pass


class _Slotted(dp.Segment):
    __slots__ = ("note",)


class _OwnInit(dp.Segment):
    def __init__(self, tag, **fields):
        super().__init__(**fields)
        self.tag = tag


class _OwnState(dp.Segment):
    """Leaves out what cannot be pickled, as its __getstate__ says."""

    def __init__(self, **fields):
        super().__init__(**fields)
        self.lock = threading.Lock()

    def __getstate__(self):
        return {name: value for name, value in self.__dict__.items() if name != "lock"}

    def __setstate__(self, state):
        self.__dict__.update(state)
        self.lock = threading.Lock()


def test_records_pickle_by_their_fields(sample_path, demo_dir):
    app = dp.Application.read(sample_path)
    report = dp.ProfileReport.read(demo_dir / "report.dovaprof")
    comparison = dp.compare_profiles([report], [report])
    statistics = dp.profile_statistics(report)
    for record in (app, report, comparison, statistics, dp.Segment(), app.host_exchange):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            back = pickle.loads(pickle.dumps(record, protocol))
            assert type(back) is type(record)
            assert back == record
    # The copy owns its bytes: editing it leaves the original as it was.
    back = pickle.loads(pickle.dumps(app))
    back.tiles[0].segments[0].data[0] ^= 0xFF
    assert back != app
    assert dp.Application.read(sample_path) == app


def test_a_record_that_holds_something_else_is_refused_when_pickled():
    app = dp.Application(tiles=[dp.TileImage()])
    app.tiles.append(5)
    with pytest.raises(TypeError, match=r"tiles\[1\]: expected TileImage, got int"):
        pickle.dumps(app)


# Objects of subclasses come back as themselves, with their state, through pickle and every copy,
# made as pickle makes objects: without the subclass's own __init__.
def _slotted():
    record = _Slotted(address=0x4C000, data=b"\x01")
    record.note = "in a slot"
    return record


def _tagged():
    record = _Tagged(address=0x4C000, data=b"\x01")
    record.note = "in the dictionary"
    return record


@pytest.mark.parametrize("make, attribute", [
    (_tagged, "note"),
    (_slotted, "note"),
    (lambda: _OwnInit("t", address=5), "tag"),
    (lambda: _OwnState(address=7), "lock"),
])
@pytest.mark.parametrize("duplicate", [
    lambda r: pickle.loads(pickle.dumps(r)),
    lambda r: pickle.loads(pickle.dumps(r, 0)),
    copy.copy,
    copy.deepcopy,
    lambda r: r.copy(),
], ids=["pickle", "pickle0", "copy", "deepcopy", "method"])
def test_subclass_objects_keep_their_class_and_state(make, attribute, duplicate):
    record = make()
    back = duplicate(record)
    assert type(back) is type(record)
    assert back == record
    assert hasattr(back, attribute)
    if attribute != "lock":
        assert getattr(back, attribute) == getattr(record, attribute)


def test_a_subclass_object_that_refers_to_itself_is_copied_deep_or_shallow():
    record = _Tagged(address=1)
    record.me = record
    assert copy.copy(record).me is record and record.copy().me is record
    for back in (copy.deepcopy(record), pickle.loads(pickle.dumps(record))):
        assert back.me is back


def test_rebuilding_refuses_what_is_no_record_of_its_class():
    with pytest.raises(TypeError, match="TileImage is not Segment or a subclass of it"):
        dp.Segment._made_with_fields(dp.TileImage, ())
    with pytest.raises(TypeError, match="Segment.address"):
        dp._rebuild_record(dp.Segment, ("x",))


class _TaggedTile(dp.TileImage):
    pass


def test_pickle_keeps_the_objects_a_record_holds():
    tile = _TaggedTile(segments=[_tagged(), dp.Segment(address=0x4D000)])
    tile.main = tile.segments[0]  # an attribute sharing a list's element
    back = pickle.loads(pickle.dumps(tile))
    assert type(back.segments[0]) is _Tagged and back.segments[0].note == "in the dictionary"
    assert back.main is back.segments[0]
    back.main.address = 0x50000
    assert back.segments[0].address == 0x50000
    plain = dp.TileImage(segments=[_tagged()])
    assert type(pickle.loads(pickle.dumps(plain)).segments[0]) is _Tagged


class _Both(dp.TileImage, dp.Segment):
    def __init__(self):
        dp.TileImage.__init__(self, physical_tile=3)
        dp.Segment.__init__(self, address=0x4C000)


class _Deleting(dp.Segment):
    seen = []

    def __del__(self):
        _Deleting.seen.append(self.address)


@pytest.mark.parametrize("duplicate", [
    pickle.dumps, copy.copy, copy.deepcopy, lambda r: r.copy()])
def test_an_object_with_two_record_classes_is_refused_not_made_half(duplicate):
    with pytest.raises(TypeError, match="several record classes"):
        duplicate(_Both())


def test_values_are_checked_before_an_object_of_the_subclass_exists():
    _Deleting.seen.clear()
    with pytest.raises(TypeError, match="Segment.address"):
        dp._rebuild_record(_Deleting, ("x",))
    gc.collect()
    assert _Deleting.seen == []
    made = dp._rebuild_record(_Deleting, (5,))
    assert type(made) is _Deleting and made.address == 5


def test_values_are_converted_once():
    # A value whose conversion changes between calls: the record takes what the first gave (a
    # second conversion that failed left an object of the subclass without its record).
    class Once:
        calls = 0

        def __index__(self):
            Once.calls += 1
            if Once.calls > 1:
                raise ValueError("converted twice")
            return 5

    made = dp._rebuild_record(_Deleting, (Once(),))
    assert type(made) is _Deleting and made.address == 5 and Once.calls == 1
