"""Misuse that must end in a Python exception, never in a crash or in wrong data."""

import enum
import mmap
import subprocess
import sys

import numpy as np
import pytest

import dova_package as dp

from test_io import full_application


def run_child(code, *args):
    """Runs `code` in a fresh interpreter: a crash fails the test, not the whole run."""
    child = subprocess.run([sys.executable, "-c", code, *map(str, args)],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, f"exit status {child.returncode}: {child.stderr[-2000:]}"
    return child.stdout


# Every method and property of every class, called with None (and a few more odd values) in place
# of the object itself: a method bound straight to a C++ member took None as a null object.
SWEEP = """
import dova_package as dp
calls = 0
for name in dir(dp):
    cls = getattr(dp, name)
    if not isinstance(cls, type) or cls.__module__ != "dova_package":
        continue
    for attr, value in list(vars(cls).items()):
        if attr in ("__new__", "__class_getitem__", "__init_subclass__", "__subclasshook__"):
            continue
        if isinstance(value, property):
            targets = [f for f in (value.fget, value.fset, value.fdel) if f is not None]
        elif callable(value) and not isinstance(value, (staticmethod, classmethod)):
            targets = [value]
        else:
            targets = []
        for f in targets:
            for args in ((None,), (None, None), (None, 0), (None, None, None)):
                calls += 1
                try:
                    f(*args)
                except Exception:
                    pass
print(calls)
"""


def test_methods_called_without_an_object_raise():
    assert int(run_child(SWEEP)) > 1000


def test_init_again_on_an_object_already_made_is_refused():
    # pybind11 ignores a second __init__: app.__init__(compiler_version="re") returned None and
    # left the object as it was.
    records = [c for c in vars(dp).values() if isinstance(c, type) and hasattr(c, "_fields")
               and not c.__name__.endswith("View")]  # views are made by PackageView only
    assert dp.Application in records and dp.ProfileReport in records
    for cls in records:
        made = cls()
        with pytest.raises(TypeError, match=r"__init__\(\) on an object already made"):
            made.__init__()
    app = dp.Application(compiler_version="first")
    with pytest.raises(TypeError):
        app.__init__(compiler_version="again")
    assert app.compiler_version == "first"

    # A subclass's own __init__ still makes its object through the bound class's, once.
    class Named(dp.TileImage):
        def __init__(self, name, **fields):
            super().__init__(**fields)
            self.name = name

    named = Named("t", physical_tile=3)
    assert (named.name, named.physical_tile) == ("t", 3)
    with pytest.raises(TypeError, match="already made"):
        named.__init__("u", physical_tile=4)
    assert named.physical_tile == 3
    # An object of another class is refused as pybind11 refuses it, not as "already made".
    with pytest.raises(TypeError, match="invalid or missing `self` argument"):
        dp.Segment.__init__(dp.TileImage())


def test_a_class_may_derive_two_bound_classes():
    # Each bound class's __init_subclass__ passes the call on along the MRO: the second one's,
    # reached from the first's, took itself for the first and called it again (RecursionError).
    class Both(dp.Segment, dp.DebugSymbol):
        pass

    class A(dp.Segment):
        pass

    class B(dp.DebugSymbol):
        pass

    class Deep(A, B):
        pass

    assert Both.__mro__[1:3] == (dp.Segment, dp.DebugSymbol)
    assert Deep.__mro__[1:3] == (A, dp.Segment)
    # Classes of one bound base still make their objects.
    assert A(address=5).address == 5 and B(name="b").name == "b"


def test_new_alone_is_refused_and_subclasses_still_work():
    # An object made by __new__ without __init__ has no C++ value behind it.
    classes = [c for c in vars(dp).values()
               if isinstance(c, type) and c.__module__ == "dova_package"
               and not issubclass(c, (BaseException, enum.Enum))]
    assert dp.Segment in classes and dp.PackageView in classes and dp.Sha256 in classes
    for cls in classes:
        with pytest.raises(TypeError, match=r"__new__\(\) alone makes no usable object"):
            cls.__new__(cls)

    # Subclasses construct as before, also through a mixin whose __init_subclass__ takes
    # keywords, and cannot skip the bound class's __init__; their __new__ alone is refused too.
    class Tagged(dp.Segment):
        pass

    class Deeper(Tagged):
        pass

    tagged = Tagged(address=5)
    assert tagged.address == 5 and isinstance(tagged, dp.Segment)
    assert dp.TileImage(segments=[tagged]).segments[0].address == 5
    assert Deeper(address=9).address == 9

    class Registry:
        seen = []

        def __init_subclass__(cls, tag=None, **kwargs):
            super().__init_subclass__(**kwargs)
            Registry.seen.append((cls.__name__, tag))

    class Registered(dp.Segment, Registry, tag=1):
        pass

    class RegisteredFirst(Registry, dp.Segment, tag=2):
        pass

    assert Registry.seen == [("Registered", 1), ("RegisteredFirst", 2)]
    assert Registered(address=3).address == 3 and RegisteredFirst(address=4).address == 4
    with pytest.raises(TypeError):
        class Unknown(dp.Segment, tag=3):  # noqa: F841 - nothing takes the keyword
            pass

    class SkipsInit(dp.Segment):
        def __init__(self):
            pass

    with pytest.raises(TypeError, match="__init__\\(\\) must be called"):
        SkipsInit()
    for made in (lambda: Tagged.__new__(Tagged), lambda: Deeper.__new__(Deeper),
                 lambda: dp.Segment.__new__(Tagged), lambda: Registered.__new__(Registered)):
        with pytest.raises(TypeError, match="alone makes no usable object"):
            made()

    # A __new__ of a subclass's own cannot reach the bound class's through super().
    class OwnNew(dp.Segment):
        def __new__(cls, *args, **kwargs):
            return super().__new__(cls)

    with pytest.raises(TypeError, match="alone makes no usable object"):
        OwnNew(address=8)


# An __index__ that replaces the record being converted, and allocates so that freed memory is
# reused at once: the conversion must keep the record it is reading alive.
REPLACED_DURING_CONVERSION = """
import gc
import dova_package as dp
app = dp.Application()
hx = dp.HostExchange()
app.host_exchange = hx
class Replaces:
    def __index__(self):
        app.host_exchange = dp.HostExchange()
        junk = [dp.HostExchange(calls=[dp.HostCall(name="x" * 64)] * 4) for _ in range(200)]
        return 1
hx.attach_order.append(Replaces())
hx.calls.append(dp.HostCall(name="y"))
del hx
gc.collect()
print(app == app.copy())
"""


def test_a_record_replaced_while_it_is_converted_stays_alive():
    assert run_child(REPLACED_DURING_CONVERSION).strip() in ("True", "False")


class Raises:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


@pytest.mark.parametrize("error", [MemoryError(), KeyboardInterrupt(), ValueError("from __index__")])
def test_errors_from_index_pass_through(error):
    # As Python's own functions let them through: a Ctrl-C is never lost.
    with pytest.raises(type(error)):
        dp.HostPage(index=Raises(error))
    with pytest.raises(type(error)):
        dp.ProfileStep(kind=Raises(error))


def test_an_index_that_is_no_number_is_refused_as_before():
    class NotAnIndex:
        def __index__(self):
            raise TypeError("no")

    with pytest.raises(TypeError):
        dp.HostPage(index=NotAnIndex())


def test_number_arguments_out_of_range_say_so_briefly():
    """Tile ids, counts, clock rates and percentages refuse as fields do: a short message naming
    the argument, not one that lists the repr of every argument (a whole application)."""
    app = full_application()
    view = dp.PackageView.read(app.write())
    report = dp.ProfileReport(tiles=[dp.TileProfile(physical_tile=0)])
    activity = dp.ProfileExchangeActivity()
    tile = "physical_tile: cannot take {} (expected an int from 0 to 4294967295)"
    calls = [
        (lambda v: app.tile_image(v), tile),
        (lambda v: app.tile_extent(v), tile),
        (lambda v: app.tile_memory(v), tile),
        (lambda v: app.profile_report(b"", v),
         "clock_hz: cannot take {} (expected an int from 0 to 18446744073709551615)"),
        (lambda v: dp.tile_image_digest(app, v), tile),
        (lambda v: view.tile_image(v), tile),
        (lambda v: view.tile_extent(v), tile),
        (lambda v: view.tile_memory(v), tile),
        (lambda v: view.tile_image_into(v, bytearray(1)), tile),
        (lambda v: dp.activity_span(activity, v),
         "step_cycles: cannot take {} (expected an int from 0 to 4294967295)"),
        (lambda v: dp.longest_samples(report, v),
         "count: cannot take {} (expected an int from 0 to 18446744073709551615)"),
        (lambda v: dp.group_thousands(v),
         "value: cannot take {} (expected an int from 0 to 18446744073709551615)"),
    ]
    for call, message in calls:
        for value, shown in ((-1, "-1"), (2**64, str(2**64)), ("3", "'3'"), (True, "True")):
            with pytest.raises(TypeError) as raised:
                call(value)
            assert str(raised.value) == message.format(shown)
    for value, shown in (("50", "'50'"), (10**400, "1" + "0" * 199 + "..."), (None, "None")):
        with pytest.raises(TypeError) as raised:
            dp.nearest_rank(list(range(100_000)), value)
        assert str(raised.value) == f"percent: cannot take {shown} (expected float)"
    with pytest.raises(TypeError) as raised:
        dp.group_statistics(report, dp.DiffItemKind.Segment)
    assert str(raised.value) == (
        f"grouping: cannot take {dp.DiffItemKind.Segment!r} (expected StatisticsGrouping)")
    # In range they work as before.
    assert dp.group_thousands(2**64 - 1) == "18,446,744,073,709,551,615"
    assert dp.group_thousands(np.uint32(1234)) == "1,234"
    assert app.tile_extent(np.int64(0)) == app.tile_extent(0)
    assert dp.nearest_rank([1, 2, 3, 4], 50) == dp.nearest_rank([1, 2, 3, 4], 50.0) == 2


def test_arrays_of_python_objects_are_taken_by_their_items():
    # Their buffer holds the objects' addresses: never package bytes.
    objects = np.array([1, 2, 255], dtype=object)
    assert bytes(dp.Segment(data=objects).data) == b"\x01\x02\xff"
    with pytest.raises(ValueError, match=r"Segment.data: bytes must be in range\(0, 256\)"):
        dp.Segment(data=np.array([1, 256], dtype=object))
    with pytest.raises(ValueError, match=r"Segment.data: bytes must be in range\(0, 256\)"):
        dp.Segment(data=[1, 256])
    with pytest.raises(TypeError, match="expected bytes, a buffer or an iterable of ints, got"):
        dp.Segment(data=[1, "x"])
    # Not contiguous, they are still taken by their items; with more dimensions, whose items are
    # arrays, they are refused.
    assert bytes(dp.Segment(data=np.array([1, 9, 2, 9], dtype=object)[::2]).data) == b"\x01\x02"
    fortran = np.asfortranarray(np.array([[1, 2], [3, 4]], dtype=object))
    with pytest.raises(TypeError, match="expected bytes, a buffer or an iterable of ints"):
        dp.Segment(data=fortran)
    # A structure whose field is named with an O holds no objects; numpy's dates give no format
    # but still their bytes.
    record = np.zeros(1, dtype=[("Offset", "<u2")])
    record["Offset"] = 0x0201
    assert bytes(dp.Segment(data=record).data) == b"\x01\x02"
    # Objects beside dates: no format to tell them by, and still never their addresses.
    mixed = np.zeros(1, dtype=[("when", "M8[s]"), ("obj", "O")])
    with pytest.raises(TypeError):
        dp.Segment(data=mixed)
    for read in (dp.Application.read, dp.sha256):
        with pytest.raises(ValueError, match="cannot include dtype"):  # numpy's own refusal
            read(mixed)
    dates = np.array([1], dtype="datetime64[s]")
    assert bytes(dp.Segment(data=dates).data) == (1).to_bytes(8, "little")
    data = full_application().write()
    assert dp.Application.read(np.frombuffer(data, dtype=[("Offset", "u1")])) == dp.Application.read(data)
    as_objects = np.array(list(data), dtype=object)
    for read in (dp.Application.read, dp.PackageView.open, dp.PackageView.read):
        with pytest.raises(TypeError, match="array of Python objects"):
            read(as_objects)


def test_a_buffer_that_cannot_be_had_raises_its_own_error():
    mapped = mmap.mmap(-1, 16)
    mapped.close()
    for read in (dp.Application.read, dp.PackageView.open, dp.sha256):
        with pytest.raises(ValueError, match="mmap closed or invalid"):
            read(mapped)


def test_buffers_read_with_the_gil_held_give_the_same_results_and_events(caplog):
    # Buffers other than bytes are read with the GIL held, so that no other Python thread changes
    # them meanwhile: that path gives what the others give, events included.
    app = full_application()
    data = app.write()
    dp.enable_logging()
    try:
        with caplog.at_level(1, logger="dova_package"):
            for source in (bytearray(data), memoryview(bytearray(data)).toreadonly()):
                assert dp.Application.read(source) == app
                view = dp.PackageView.read(source)
                assert view.to_application() == app
                assert bytes(view.tile_image(0)) == bytes(app.tile_image(0))
                assert dp.diff(view, dp.PackageView.open(data)).same()
    finally:
        dp.disable_logging()
    messages = [r.getMessage() for r in caplog.records if r.name == "dova_package"]
    assert messages.count("reading application package") == 4
    assert sum(m.startswith("reconstructing tile image") for m in messages) == 4
