"""The module's surface: documentation, constants and what records refuse."""

import inspect
import pydoc

import pytest

import dova_package as dp


def public_names():
    return [name for name in dir(dp) if not name.startswith("_")]


def test_every_public_name_is_documented():
    undocumented = []
    for name in public_names():
        value = getattr(dp, name)
        if callable(value) and not inspect.getdoc(value):
            undocumented.append(name)
        if isinstance(value, type):
            for method in ("read", "write", "validate", "tile_image", "profile_report", "to_numpy",
                           "to_pandas", "copy", "open", "tile_extent", "tile_memory",
                           "tile_image_into", "to_application", "same", "hex", "from_hex"):
                if hasattr(value, method) and not inspect.getdoc(getattr(value, method)):
                    undocumented.append(f"{name}.{method}")
    assert undocumented == []


def test_help_of_read_says_what_it_takes():
    text = pydoc.render_doc(dp.Application.read)
    assert "source" in text and "path" in text and "buffer" in text and "GIL" in text


def test_constants_come_from_the_library():
    assert (dp.PACKAGE_SCHEMA_VERSION, dp.PACKAGE_TARGET) == (5, "dova21")
    assert (dp.TILE_MEMORY_BASE, dp.TILE_MEMORY_SIZE, dp.TILE_MEMORY_END) == (
        0x4C000, 0x9C000, 0xE8000)
    assert dp.PROFILE_BINDING_NAME == "profile.cycles" and dp.NO_SINGLE_TILE == 0xFFFFFFFF


def test_records_are_mutable_values_without_a_hash():
    with pytest.raises(TypeError):
        hash(dp.Segment())


def test_every_record_repr_names_its_class():
    values = [getattr(dp, name) for name in public_names()]
    records = [value for value in values
               if isinstance(value, type) and hasattr(value, "_field_types")]
    assert len(records) > 30
    misnamed = [record.__name__ for record in records
                if not repr(record()).startswith(record.__name__ + " {")
                or not record.__doc__.startswith(record.__name__ + "(")]
    assert misnamed == []


def test_no_signature_names_a_cpp_type():
    """A signature names a class bound before it; one bound later shows as its C++ type."""
    leaks = []
    for name in public_names():
        value = getattr(dp, name)
        members = [(name, value)] + [(f"{name}.{attr}", getattr(value, attr, None))
                                     for attr in dir(value) if isinstance(value, type)]
        for where, member in members:
            doc = getattr(member, "__doc__", None)
            if isinstance(doc, str) and "dova::" in doc:
                leaks.append(where)
    assert leaks == []
