"""Digests and the diff of two applications."""

import hashlib
import struct

import numpy as np
import pytest

import dova_package as dp
from test_io import full_application, pipe_of


@pytest.mark.parametrize("data", [b"", b"abc", bytes(range(256)) * 100])
def test_sha256_equals_hashlib(data, tmp_path):
    expected = hashlib.sha256(data)
    digest = dp.sha256(data)
    assert digest.hex() == str(digest) == expected.hexdigest()
    assert digest.bytes == expected.digest()
    assert dp.sha256(bytearray(data)) == digest
    assert dp.sha256(np.frombuffer(data, dtype=np.uint8)) == digest
    path = tmp_path / "data.bin"
    path.write_bytes(data)
    assert dp.sha256(path) == digest
    assert dp.Sha256.from_hex(expected.hexdigest().upper()) == digest
    assert hash(dp.Sha256.from_hex(expected.hexdigest())) == hash(digest)


@pytest.mark.parametrize("after", [b"", b"more bytes after the package"])
def test_a_package_digest_from_a_pipe_covers_its_message(tmp_path, after):
    """As the tool's: bytes after the message are not read (nor waited for)."""
    data = full_application().write()
    fifo, writer = pipe_of(tmp_path, data + after)
    digest = dp.package_digest(fifo)
    writer.join(timeout=10)
    assert not writer.is_alive()
    assert digest.hex() == hashlib.sha256(data).hexdigest()


def test_a_package_digest_of_an_endless_stream_ends():
    """/dev/zero is no package: what is read of it is its segment table, not memory without end."""
    assert dp.package_digest("/dev/zero") == dp.sha256(bytes(8))


def test_sha256_texts():
    assert dp.Sha256.from_hex("00") is None and dp.Sha256.from_hex("g" * 64) is None
    assert repr(dp.sha256(b"")) == "Sha256('" + hashlib.sha256(b"").hexdigest() + "')"
    assert dp.sha256(b"a") != dp.sha256(b"b") and dp.sha256(b"a") != "a"
    with pytest.raises(dp.IoError):
        dp.sha256("/nonexistent/file")


def test_digests_of_the_parts(sample_path):
    data = sample_path.read_bytes()
    assert dp.package_digest(data) == dp.package_digest(sample_path)
    assert dp.package_digest(data).hex() == hashlib.sha256(data).hexdigest()
    app = full_application()
    segment = app.tiles[0].segments[0]
    assert dp.segment_digest(segment).hex() == hashlib.sha256(bytes(segment.data)).hexdigest()
    assert dp.tile_image_digest(app, 0).hex() == hashlib.sha256(app.tile_image(0).tobytes()).hexdigest()
    with pytest.raises(dp.InvalidError, match="unknown tile 9"):
        dp.tile_image_digest(app, 9)
    binding = dp.Binding(name="x", slices=[
        dp.RegionSlice(tile=1, tile_address=0x4C000, file_offset=16, size=8),
        dp.RegionSlice(tile=2, tile_address=0x4D000, file_offset=0, size=2**40)])
    encoded = b"".join(struct.pack("<IIQQ", s.tile, s.tile_address, s.file_offset, s.size)
                       for s in binding.slices)
    assert dp.slice_table_bytes(binding) == encoded
    assert dp.slice_table_digest(binding).hex() == hashlib.sha256(encoded).hexdigest()
    assert dp.slice_table_bytes(dp.Binding()) == b""


def test_diff_of_a_package_with_itself_is_empty(sample_path):
    app = dp.Application.read(sample_path)
    same = dp.diff(app, app)
    assert same.same() and same.entries == [] and dp.diff_counts(same) == []
    assert repr(same) == "ApplicationDiff { entries: [] }"
    view = dp.PackageView.open(sample_path)
    assert dp.diff(view, app).same() and dp.diff(app, view).same()
    assert dp.diff(view, dp.PackageView.open(sample_path.read_bytes())).same()
    # A path is not read for the caller: the message says what is taken.
    with pytest.raises(TypeError, match="after: expected Application or PackageView, got str"):
        dp.diff(app, str(sample_path))


def test_views_diff_as_their_applications():
    before = full_application()
    after = full_application()
    after.tiles[0].segments[1].data = b"\x01\x02\x03"
    after.entry_points[0].command = 9
    expected = dp.diff(before, after)
    assert len(expected.entries) == 2
    views = [dp.PackageView.open(app.write()) for app in (before, after)]
    assert dp.diff(*views) == expected
    assert dp.diff(views[0], after) == expected and dp.diff(before, views[1]) == expected


def test_a_changed_segment_shows():
    before = full_application()
    after = full_application()
    after.tiles[0].segments[0].data[3] ^= 0xFF
    result = dp.diff(before, after)
    assert not result.same()
    assert len(result.entries) == 1
    entry = result.entries[0]
    assert entry.kind is dp.DiffItemKind.Segment and entry.change is dp.DiffChange.Changed
    assert entry.item == "tile 0 segment 0x4c000"
    assert [f.field for f in entry.fields] == ["data"]
    old = dp.segment_digest(before.tiles[0].segments[0]).hex()
    assert entry.fields[0].before == f"sha256:{old}, 8 bytes"
    assert entry.size_before == entry.size_after == 8
    assert dp.diff_counts(result) == [dp.DiffCount(kind=dp.DiffItemKind.Segment, changed=1)]
    assert "DiffEntry { kind: segment, change: changed" in repr(entry)


def test_added_removed_and_reordered_items():
    before = full_application()
    before.inputs.append(dp.Binding(name="second"))
    after = before.copy()
    after.tiles.pop()
    after.inputs.reverse()
    after.inputs.append(dp.Binding(name="extra"))
    result = dp.diff(before, after)
    seen = {(e.kind, e.change) for e in result.entries}
    assert (dp.DiffItemKind.Tile, dp.DiffChange.Removed) in seen
    assert (dp.DiffItemKind.Input, dp.DiffChange.Added) in seen
    assert (dp.DiffItemKind.Input, dp.DiffChange.Reordered) in seen
    counts = {c.kind: c for c in dp.diff_counts(result)}
    assert counts[dp.DiffItemKind.Tile].removed == 1
    assert [k.name for k in dp.DiffChange] == ["Added", "Removed", "Changed", "Reordered"]
    with pytest.raises(TypeError):
        dp.diff(before, 3)


def test_a_digest_copies_as_the_value_it_is():
    import copy

    digest = dp.sha256(b"abc")
    assert copy.copy(digest) is digest
    held = copy.deepcopy({"digest": digest, "list": [digest]})
    assert held["digest"] is digest and held["list"][0] is digest
