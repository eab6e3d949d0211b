"""Reading and writing packages, tile images, errors, zero copy and threads."""

import errno
import gc
import mmap
import os
import pathlib
import pickle
import resource
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import dova_package as dp


def full_application():
    """An application that sets every record type and field kind."""
    step = dp.ProfileStep(
        local_index=0, phase=1, epoch=2, operation="matmul", kind=dp.ProfileStepKind.Compute,
        kernel="mm_kernel", metadata=[dp.ProfileMetadata(name="rows", value="64")],
        exchange_activities=[dp.ProfileExchangeActivity(
            kind=dp.ExchangeActivityKind.PartnerBusy, start_cycle=3, end_cycle=9)],
        exchange_event_cycles=6)
    return dp.Application(
        compiler_version="1.2.3-\u00e9",
        tiles=[
            dp.TileImage(physical_tile=0, entry_point=0x4C000, command_address=0x4C100,
                         diagnostic_address=0x4C200, segments=[
                             dp.Segment(address=0x4C000, memory_size=16, data=bytes(range(8)), flags=5),
                             dp.Segment(address=0x4D000, memory_size=4, data=b"\xaa\xbb")]),
            dp.TileImage(physical_tile=3, segments=[dp.Segment(address=0x50000, memory_size=8)]),
        ],
        inputs=[dp.Binding(name="in", dtype="f32", shape=[2, 2], slices=[
            dp.RegionSlice(tile=0, tile_address=0x4E000, file_offset=0, size=16)])],
        outputs=[dp.Binding(name="profile.cycles", dtype="u32", shape=[3], slices=[
            dp.RegionSlice(tile=0, tile_address=0x4F000, file_offset=0, size=8)])],
        weights=[dp.Binding(name="w", dtype="f16", shape=[4], slices=[
            dp.RegionSlice(tile=3, tile_address=0x51000, file_offset=0, size=8)])],
        host_exchange=dp.HostExchange(
            startup_mark=1, command_page=0, command_offset=8,
            pages=[dp.HostPage(index=0, size=4096)], attach_order=[0, 0],
            calls=[dp.HostCall(name="load", command=2, phases=1, invocations=2,
                               inputs=[dp.HostSlice(page=0, page_offset=64, file_offset=0, size=16)],
                               input_batch_ends=[1])]),
        entry_points=[dp.EntryPoint(name="main", command=1, external_syncs=2)],
        device_config_writes=[dp.DeviceConfigWrite(offset=4, value=7)],
        profile_tiles=[dp.TileProfilePlan(physical_tile=0, steps=[step])],
        debug_symbols=[dp.DebugSymbol(name="start", address=0x4C000)],
        debug_regions=[dp.DebugRegion(physical_tile=dp.NO_SINGLE_TILE, address=0, size=4, name="r")],
    )


def test_full_application_round_trip(tmp_path):
    app = full_application()
    app.validate()
    data = app.write()
    assert isinstance(data, bytes)
    back = dp.Application.read(data)
    assert back == app and repr(back) == repr(app)
    assert back.write() == data
    # Every kind of source reads the same; bytes after the message are ignored.
    path = tmp_path / "app.dovapkg"
    app.write(path)
    assert path.read_bytes() == data
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        sources = [bytearray(data), memoryview(data), np.frombuffer(data, np.uint8), mapped,
                   str(path), path, data + b"trailing"]
        for source in sources:
            assert dp.Application.read(source) == app
        del sources


def test_reference_package_from_the_library(sample_path):
    data = sample_path.read_bytes()
    app = dp.Application.read(sample_path)
    assert app.write() == data
    app.tiles  # held by Python from here on: writing converts back
    assert app.write() == data


def test_tile_images_equal_the_libraries(sample_path, demo_dir, dovapkg, tmp_path):
    for package in (sample_path, demo_dir / "demo.dovapkg"):
        app = dp.Application.read(package)
        assert app.tiles
        for tile in app.tiles:
            out = tmp_path / f"tile{tile.physical_tile}.bin"
            subprocess.run([dovapkg, "tile-image", str(package), "--tile", str(tile.physical_tile),
                            "-o", str(out)], check=True, capture_output=True)
            image = app.tile_image(tile.physical_tile)
            assert image.dtype == np.uint8 and image.ndim == 1
            assert image.tobytes() == out.read_bytes()


def test_tile_image_layout():
    app = dp.Application(tiles=[dp.TileImage(physical_tile=0, segments=[
        dp.Segment(address=0x4C100, memory_size=4, data=b"\xaa\xbb"),
        dp.Segment(address=0x4C000, memory_size=2, data=b"\x11\x22")])])
    image = app.tile_image(0)
    expected = np.zeros(0x104, np.uint8)
    expected[[0, 1, 0x100, 0x101]] = [0x11, 0x22, 0xAA, 0xBB]
    assert np.array_equal(image, expected)


def utf8_error_package():
    """A package whose compiler version starts with byte 0xff."""
    a = dp.Application(compiler_version="a", tiles=[dp.TileImage(segments=[dp.Segment(address=0x4C000)])])
    data_a = a.write()
    a.compiler_version = "b"
    data_b = a.write()
    (at,) = [i for i in range(len(data_a)) if data_a[i] != data_b[i]]
    return data_a[:at] + b"\xff" + data_a[at + 1:]


def schema_enum_report():
    """A report whose one step has kind 4."""
    def report(kind):
        return dp.ProfileReport(clock_hz=1, tiles=[dp.TileProfile(samples=[
            dp.CycleSample(step=dp.ProfileStep(kind=kind))])]).write()
    data_a, data_b = report(dp.ProfileStepKind.Exchange), report(dp.ProfileStepKind.Idle)
    (at,) = [i for i in range(len(data_a)) if data_a[i] != data_b[i]]
    return data_a[:at] + b"\x04" + data_a[at + 1:]


def unterminated_text_package():
    """A package whose compiler version ends in 0xff where its NUL belongs: the message layer
    quotes that byte in its error."""
    app = full_application()
    app.compiler_version = "dovac.x"  # 7 bytes and the NUL fill one word
    data = bytearray(app.write())
    at = data.index(b"dovac.x\0") + 7
    data[at] = 0xFF
    return bytes(data)


@pytest.mark.parametrize(
    "action, cls, kind, text, values",
    [
        (lambda: dp.Application.read(b""), dp.CapnpError, dp.ErrorKind.Capnp, "Capnp(", {}),
        (lambda: dp.Application().validate(), dp.InvalidError, dp.ErrorKind.Invalid,
         'Invalid("application has no tiles")', {"message": "application has no tiles"}),
        (lambda: dp.Application().write(), dp.InvalidError, dp.ErrorKind.Invalid,
         'Invalid("application has no tiles")', {}),
        (lambda: dp.Application(tiles=[dp.TileImage()]).tile_image(7), dp.InvalidError,
         dp.ErrorKind.Invalid, 'Invalid("unknown tile 7")', {}),
        (lambda: dp.Application.read(utf8_error_package()), dp.Utf8Error, dp.ErrorKind.Utf8,
         "Utf8(valid_up_to: 0, error_len: 1)", {"valid_up_to": 0, "error_len": 1, "raw_value": None}),
        (lambda: dp.ProfileReport.read(schema_enum_report()), dp.SchemaEnumError,
         dp.ErrorKind.SchemaEnum, "SchemaEnum(4)", {"raw_value": 4, "valid_up_to": None}),
        (lambda: dp.Application.read("/nonexistent/app.dovapkg"), dp.IoError, dp.ErrorKind.Io,
         "Io(", {"errno": errno.ENOENT, "filename": "/nonexistent/app.dovapkg"}),
        (lambda: dp.ProfileReport.read(pathlib.Path("/")), dp.IoError, dp.ErrorKind.Io, "Io(",
         {"errno": errno.EISDIR}),
    ],
)
def test_each_error_kind_is_its_class(action, cls, kind, text, values):
    with pytest.raises(cls) as caught:
        action()
    error = caught.value
    assert isinstance(error, dp.PackageError) and isinstance(error, Exception)
    assert error.kind is kind
    assert str(error).startswith(text)
    if error.filename is not None:  # named in the text as Python's OSError names it
        assert str(error).endswith(f": {os.fspath(error.filename)!r}")
    for name, value in values.items():
        assert getattr(error, name) == value


FAR_READINGS = """
import dova_package as dp
app = dp.Application(
    tiles=[dp.TileImage(physical_tile=0, segments=[dp.Segment(address=0x4C000, memory_size=4,
                                                              data=b"abcd")])],
    outputs=[dp.Binding(name="profile.cycles",
                        slices=[dp.RegionSlice(tile=0, file_offset=1 << 40, size=8)])],
    profile_tiles=[dp.TileProfilePlan(physical_tile=0, steps=[dp.ProfileStep()])])
try:
    app.profile_report("/dev/zero", 1_000_000)
except dp.PackageError as error:
    print(type(error).__name__, error.filename, error.message)
"""


def test_a_stream_is_not_held_far_into_the_buffer():
    """Readings a terabyte into the buffer would have a stream held that far: refused at once.
    In a child with capped memory, as a regression would read /dev/zero into memory."""
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))

    child = subprocess.run([sys.executable, "-c", FAR_READINGS], preexec_fn=cap,
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout == (
        "InvalidError /dev/zero the readings end at byte 1099511627784 of the runtime output, "
        "past the 1073741824 bytes of a stream held in memory: read it from a file\n")


def test_a_path_with_a_nul_byte_is_refused(tmp_path):
    """The system would read such a name only up to the NUL: another file than the one named."""
    path = tmp_path / "app.dovapkg"
    full_application().write(path)
    cut = str(path) + "\0.other"
    for action in (dp.Application.read, dp.PackageView.open, dp.ProfileReport.read, dp.sha256,
                   full_application().write, lambda p: full_application().profile_report(p, 1)):
        with pytest.raises(ValueError, match="embedded null byte"):
            action(cut)
    with pytest.raises(ValueError, match="embedded null byte"):
        full_application().write("/dev/stderr\0")
    assert os.listdir(tmp_path) == ["app.dovapkg"]


def test_an_error_made_in_python_has_the_attributes_too():
    made = dp.IoError("stand-in")
    assert made.kind is dp.ErrorKind.Io and str(made) == "stand-in"
    assert (made.message, made.errno, made.filename, made.valid_up_to) == (None, None, None, None)
    assert dp.PackageError("any").kind is None


def test_a_quoted_byte_of_a_hostile_package_is_spelled_out():
    """Every reader raises the package error, not a decoding error of its message."""
    data = unterminated_text_package()
    for read in (dp.Application.read, dp.PackageView.open):
        with pytest.raises(dp.CapnpError) as caught:
            read(data)
        assert "\\xff" in str(caught.value) and "\\xff" in caught.value.message
        assert "not NUL-terminated" in caught.value.message


def test_bad_sources_are_type_errors():
    for source in (None, 3, ["a"]):
        with pytest.raises(TypeError):
            dp.Application.read(source)
    with pytest.raises(TypeError):
        full_application().write(3)


def pipe_of(tmp_path, data):
    """A named pipe and the thread that writes `data` into it once a reader opens it."""
    fifo = tmp_path / "data.fifo"
    os.mkfifo(fifo)
    writer = threading.Thread(target=fifo.write_bytes, args=(data,), daemon=True)
    writer.start()
    return fifo, writer


@pytest.mark.parametrize("after", [b"", b"more bytes after the package"])
def test_a_pipe_is_read_to_the_end_of_its_message(tmp_path, after):
    """A path that names a pipe is read as far as the package in it, with or without bytes after."""
    data = full_application().write()
    fifo, writer = pipe_of(tmp_path, data + after)
    read = dp.Application.read(fifo)
    writer.join(timeout=10)
    assert not writer.is_alive()
    assert read == full_application()


def test_a_pipe_gives_the_report_that_its_bytes_give(tmp_path):
    """The outputs after the profile binding do not move the readings, even when their sizes add
    up past 2^64 - 1: a pipe gives the report that the same bytes in memory give."""
    app = dp.Application(
        tiles=[dp.TileImage(physical_tile=0, segments=[dp.Segment(address=0x4C000,
                                                                  memory_size=4, data=b"abcd")])],
        outputs=[dp.Binding(name="profile.cycles", slices=[dp.RegionSlice(tile=0, size=8)]),
                 dp.Binding(name="x", slices=[dp.RegionSlice(size=2**64 - 1)]),
                 dp.Binding(name="y", slices=[dp.RegionSlice(size=5)])],
        profile_tiles=[dp.TileProfilePlan(physical_tile=0, steps=[dp.ProfileStep()])])
    data = bytes(range(16))
    fifo, writer = pipe_of(tmp_path, data)
    from_pipe = app.profile_report(fifo, 1_000_000)
    writer.join(timeout=10)
    assert not writer.is_alive()
    assert from_pipe == app.profile_report(data, 1_000_000)
    assert [(s.start_cycle, s.end_cycle) for s in from_pipe.tiles[0].samples] == [
        (0x03020100, 0x07060504)]


ENDLESS_READS = """
import sys
import dova_package as dp
for read in (dp.Application.read, dp.PackageView.open, dp.ProfileReport.read):
    try:
        read("/dev/zero")
    except dp.PackageError as error:
        print(type(error).__name__, error)
app = dp.Application.read(sys.argv[1])
report = app.profile_report("/dev/zero", 1_000_000_000)
print(report == app.profile_report(bytes(int(sys.argv[2])), 1_000_000_000))
print(all(sample.start_cycle == 0 for tile in report.tiles for sample in tile.samples))
"""


def test_an_endless_device_is_read_no_further_than_needed(demo_dir):
    """/dev/zero never ends: reading it whole would take all memory. Only what is needed is read.

    The reads run in a child whose address space is capped, so that reading too far fails there
    instead of taking the machine's memory."""
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))

    size = len((demo_dir / "output.bin").read_bytes())
    child = subprocess.run([sys.executable, "-c", ENDLESS_READS, str(demo_dir / "demo.dovapkg"),
                            str(size)], preexec_fn=cap, capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    refused = "CapnpError Capnp(message has an empty first segment): '/dev/zero'"
    assert child.stdout.splitlines() == [refused, refused, refused, "True", "True"]


def test_write_to_a_path_is_whole_or_nothing(tmp_path):
    path = tmp_path / "app.dovapkg"
    path.write_bytes(b"old")
    with pytest.raises(dp.InvalidError):
        dp.Application().write(path)
    assert path.read_bytes() == b"old"
    with pytest.raises(dp.IoError) as caught:
        full_application().write(tmp_path / "missing" / "app.dovapkg")
    assert caught.value.errno == errno.ENOENT
    full_application().write(str(path))
    assert dp.Application.read(path) == full_application()
    assert os.listdir(tmp_path) == ["app.dovapkg"]  # no temporary file left behind


def test_segment_data_is_the_record_storage_without_copies():
    app = dp.Application.read(full_application().write())
    segment = app.tiles[0].segments[0]
    data = segment.data
    assert data is segment.data  # one array, the segment's bytes
    assert not data.flags.owndata and type(data.base).__name__ == "PyCapsule"
    data[0] = 0x55  # in place: the record changes
    assert dp.Application.read(app.write()).tiles[0].segments[0].data[0] == 0x55
    view = data[2:6]
    assert view.ctypes.data == data.ctypes.data + 2  # slices share the same memory
    del app, segment, data
    gc.collect()
    assert bytes(view) == bytes(range(2, 6))  # the owner outlives the last array


def test_tile_image_owns_its_memory_without_a_copy():
    app = full_application()
    image = app.tile_image(0)
    assert not image.flags.owndata and type(image.base).__name__ == "PyCapsule"
    assert image.flags.writeable and image.size == 0x1004
    tail = image[-4:]
    assert tail.ctypes.data == image.ctypes.data + image.size - 4
    del app, image
    gc.collect()
    assert bytes(tail) == b"\xaa\xbb\x00\x00"


def test_threads_read_at_once(sample_path):
    data = sample_path.read_bytes()
    expected = dp.Application.read(data)
    failures = []

    def work():
        for _ in range(20):
            app = dp.Application.read(data)
            if app != expected or app.write() != data:
                failures.append("mismatch")
            app.tile_image(app.tiles[0].physical_tile)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_operations_release_the_gil_and_guard_the_record():
    # A package of several MiB takes long enough to encode that another Python thread runs
    # meanwhile: it can only do so if the GIL is released, and it must not change the record.
    built = dp.Application(tiles=[dp.TileImage(physical_tile=t, segments=[
        dp.Segment(address=0x4C000, memory_size=0x90000, data=bytes(0x90000))]) for t in range(8)])
    # Read back, Python holds none of its lists: operations work on the record itself.
    app = dp.Application.read(built.write())
    refused = []
    stop = threading.Event()

    def writer():
        while not stop.is_set():
            app.write()

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                app.compiler_version = "changed"
            except RuntimeError as error:
                refused.append(str(error))
                break
    finally:
        stop.set()
        thread.join()
    assert refused and "in use" in refused[0]


def test_a_record_in_use_on_another_thread_can_still_be_pickled():
    # Pickling reads the record as copy() does: while another thread writes it, it is not changed,
    # so it is not refused as "in use".
    built = dp.Application(tiles=[dp.TileImage(physical_tile=t, segments=[
        dp.Segment(address=0x4C000, memory_size=0x90000, data=bytes(0x90000))]) for t in range(8)])
    data = built.write()
    for _ in range(5):
        app = dp.Application.read(data)  # Python holds none of its lists yet
        started = threading.Event()

        def writer():
            started.set()
            app.write()

        thread = threading.Thread(target=writer)
        thread.start()
        started.wait()
        try:
            pickled = pickle.dumps(app)
        finally:
            thread.join()
        assert pickle.loads(pickled) == built
