"""PackageView: a package read in place over a mapped file or a buffer."""

import gc
import threading

import numpy as np
import pytest

import dova_package as dp
from test_io import full_application


def mapping_of(path):
    """The address ranges at which this process maps the file."""
    ranges = []
    with open("/proc/self/maps") as maps:
        for line in maps:
            parts = line.split(maxsplit=5)
            if len(parts) == 6 and parts[5].strip() == str(path):
                start, end = (int(x, 16) for x in parts[0].split("-"))
                ranges.append((start, end))
    return ranges


def same_fields(view_item, record, where="application"):
    """Every field of a viewed item equals the record's, recursively, by the record's field list."""
    if isinstance(record, list):
        assert isinstance(view_item, tuple), where
        assert len(view_item) == len(record), where
        for i, (v, r) in enumerate(zip(view_item, record)):
            same_fields(v, r, f"{where}[{i}]")
    elif isinstance(record, np.ndarray):
        assert isinstance(view_item, np.ndarray) and view_item.dtype == np.uint8, where
        assert bytes(view_item) == bytes(record), where
    elif hasattr(type(record), "_fields"):
        if type(view_item) is type(record):  # numbers-only records are the records themselves
            assert view_item == record, where
            return
        assert type(view_item).__name__ == type(record).__name__ + "View", where
        assert type(view_item)._fields == type(record)._fields, where
        for name in type(record)._fields:
            same_fields(getattr(view_item, name), getattr(record, name), f"{where}.{name}")
    else:
        assert type(view_item) is type(record) and view_item == record, where


def test_view_over_a_file_has_the_fields_of_the_records(sample_path):
    view = dp.PackageView.read(sample_path)
    assert view.mapped and view.filename == sample_path
    app = dp.Application.read(sample_path)
    same_fields(view.application, app)
    for name in dp.Application._fields:
        same_fields(getattr(view, name), getattr(app, name), name)
    assert view.to_application() == app
    assert view.message_bytes == sample_path.stat().st_size


def test_view_over_bytes_equals_the_records_and_keeps_them_alive():
    app = full_application()
    view = dp.PackageView.open(app.write())  # the only reference to the bytes is the view's
    gc.collect()
    same_fields(view.application, app)
    assert view.filename is None and not view.mapped
    # A bytearray the view is over cannot be resized under it.
    data = bytearray(app.write())
    view = dp.PackageView.open(data)
    with pytest.raises(BufferError):
        data.extend(b"more")
    del view
    gc.collect()
    data.extend(b"more")


def test_segment_data_point_into_the_mapping_and_are_read_only(sample_path):
    view = dp.PackageView.open(sample_path)
    mapped = mapping_of(sample_path)
    assert mapped, "the file is mapped"
    arrays = [segment.data for tile in view.tiles for segment in tile.segments if segment.data.size]
    assert arrays
    for data in arrays:
        assert any(start <= data.ctypes.data and data.ctypes.data + data.size <= end
                   for start, end in mapped)
        assert not data.flags.writeable and not data.flags.owndata
        with pytest.raises(ValueError):
            data[0] = 1
        with pytest.raises(ValueError):
            data.setflags(write=True)
    expected = [bytes(s.data) for t in dp.Application.read(sample_path).tiles for s in t.segments
                if s.data.size]
    del view
    gc.collect()
    # The arrays keep the mapping alive: it is still there and they still read right.
    assert mapping_of(sample_path)
    assert [bytes(a) for a in arrays] == expected
    del arrays, data
    gc.collect()
    assert not mapping_of(sample_path)  # and it goes with the last of them


def test_segment_data_point_into_the_buffer():
    data = np.frombuffer(full_application().write(), dtype=np.uint8).copy()
    view = dp.PackageView.open(data)
    segment = view.tiles[0].segments[0].data
    assert data.ctypes.data <= segment.ctypes.data < data.ctypes.data + data.size
    assert bytes(segment) == bytes(range(8))


def test_tile_images_equal_the_applications(sample_path):
    view = dp.PackageView.open(sample_path)
    app = dp.Application.read(sample_path)
    for tile in app.tiles:
        expected = app.tile_image(tile.physical_tile)
        image = view.tile_image(tile.physical_tile)
        assert image.flags.writeable and np.array_equal(image, expected)
        load_base, size = view.tile_extent(tile.physical_tile)
        assert size == expected.size
        assert load_base == min(s.address for s in tile.segments if s.data.size or s.memory_size)
        base, memory = view.tile_memory(tile.physical_tile)
        assert base == load_base and np.array_equal(memory, expected)
        out = np.full(size, 0xEE, dtype=np.uint8)
        assert view.tile_image_into(tile.physical_tile, out) == (load_base, size)
        assert np.array_equal(out, expected)
        out = bytearray(size)
        view.tile_image_into(tile.physical_tile, out)
        assert out == expected.tobytes()


def test_tile_image_errors():
    view = dp.PackageView.open(full_application().write())
    size = view.tile_extent(0)[1]
    with pytest.raises(dp.InvalidError, match="unknown tile 9"):
        view.tile_image(9)
    with pytest.raises(dp.InvalidError, match="unknown tile 9"):
        view.tile_extent(9)
    with pytest.raises(dp.InvalidError, match="image buffer"):
        view.tile_image_into(0, np.zeros(size + 1, dtype=np.uint8))
    with pytest.raises(TypeError, match="writable"):
        view.tile_image_into(0, bytes(size))


def invalid_package():
    """A package whose first segment's memory_size is smaller than its data: it opens, but does
    not validate."""
    app = full_application()
    app.tiles[0].segments[0].memory_size = 0x0765
    data = bytearray(app.write())
    marker = (0x0765).to_bytes(4, "little")
    assert data.count(marker) == 1
    at = data.index(marker)
    data[at:at + 4] = (4).to_bytes(4, "little")
    return bytes(data)


def test_validation_errors_equal_the_applications(tmp_path):
    data = invalid_package()
    with pytest.raises(dp.InvalidError) as by_read:
        dp.Application.read(data)
    view = dp.PackageView.open(data)
    with pytest.raises(dp.InvalidError) as by_view:
        view.validate()
    with pytest.raises(dp.InvalidError) as by_copy:
        view.to_application().validate()
    path = tmp_path / "bad.dovapkg"
    path.write_bytes(data)
    with pytest.raises(dp.InvalidError) as by_view_read:
        dp.PackageView.read(path)
    assert by_view_read.value.filename == path
    texts = {str(e.value) for e in (by_read, by_view, by_copy)}
    assert len(texts) == 1 and "Invalid(" in next(iter(texts))
    # The error that concerns a file names it, as Python's OSError does.
    assert str(by_view_read.value) == f"{texts.pop()}: {str(path)!r}"
    dp.PackageView.read(full_application().write()).validate()


@pytest.mark.parametrize("data", [b"", b"\x00" * 3, b"\xff" * 64, None])
def test_open_errors_equal_the_applications(data):
    if data is None:
        data = full_application().write()[:-8]  # truncated
    with pytest.raises(dp.PackageError) as by_read:
        dp.Application.read(data)
    with pytest.raises(dp.PackageError) as by_view:
        dp.PackageView.open(data)
    assert type(by_view.value) is type(by_read.value)
    assert str(by_view.value) == str(by_read.value)


def test_bad_sources(tmp_path):
    with pytest.raises(dp.IoError) as caught:
        dp.PackageView.open(tmp_path / "missing.dovapkg")
    assert caught.value.filename == tmp_path / "missing.dovapkg"
    with pytest.raises(dp.IoError):
        dp.PackageView.open(tmp_path)
    with pytest.raises(TypeError):
        dp.PackageView.open(3)
    with pytest.raises(TypeError):
        dp.PackageView()


def test_views_are_read_only_and_lists_are_tuples():
    view = dp.PackageView.open(full_application().write())
    with pytest.raises(AttributeError):
        view.tiles = ()
    with pytest.raises(AttributeError):
        view.tiles[0].physical_tile = 1
    assert isinstance(view.inputs[0].shape, tuple)
    assert isinstance(view.inputs[0].slices[0], dp.RegionSlice)


def test_threads_open_views_at_once(sample_path):
    expected = dp.Application.read(sample_path)
    failures = []

    def worker():
        for _ in range(20):
            view = dp.PackageView.read(sample_path)
            if view.to_application() != expected:
                failures.append("differs")

    threads = [threading.Thread(target=worker) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
