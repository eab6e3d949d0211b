"""Application packages, tile images and cycle profile reports of the dova processor.

    import dova_package as dp

    app = dp.Application.read("app.dovapkg")      # bytes, any buffer, or a path
    image = app.tile_image(0)                     # numpy uint8 array
    report = app.profile_report(output, 1_500_000_000)
    columns = report.to_numpy()                   # dict of equal-length numpy arrays
    frame = report.to_pandas()                    # the same as a DataFrame

Records are classes with the library's field names, built by keyword and compared by value.
Lists read from a record are that record's lists: editing them edits the record. Errors are raised
as PackageError subclasses. dp.enable_logging() routes the library's events to the logger
"dova_package".
"""

import atexit as _atexit

from ._core import *  # noqa: F401,F403
from ._core import __version__, ProfileReport, ProfileStepKind, disable_logging  # noqa: F401


def _to_pandas(self):
    """to_pandas() -> pandas.DataFrame

    The columns of to_numpy() as a DataFrame; kind is a categorical of the ProfileStepKind names.
    """
    import pandas  # only here: the module itself needs no pandas

    columns = self.to_numpy()
    names = [kind.name for kind in ProfileStepKind]
    columns["kind"] = pandas.Categorical.from_codes(columns["kind"].astype("int64"), names)
    return pandas.DataFrame(columns)


ProfileReport.to_pandas = _to_pandas


# Copying and pickling records. A record is made again from its field values (_field_values),
# without the own __init__ of a Python subclass, as pickle makes any object; the instance state
# (__dict__, __slots__, or a subclass's own __getstate__) goes with it. Pickle keeps the lists and
# records Python holds as they are; a copy is a whole copy of the record, as records are values.


def _rebuild_record(cls, values):
    """A record of class cls (a record class or a Python subclass of one) made of field values."""
    return cls._made_with_fields(cls, values)


def _state_of(record):
    getstate = getattr(record, "__getstate__", None)
    return getstate() if getstate is not None else getattr(record, "__dict__", None) or None


def _set_state(record, state):
    """Sets state as pickle would: the class's own __setstate__, or the dictionary and slots."""
    setstate = getattr(record, "__setstate__", None)
    if setstate is not None:
        setstate(state)
        return
    slots = None
    if isinstance(state, tuple) and len(state) == 2:
        state, slots = state
    if state:
        record.__dict__.update(state)
    for name, value in (slots or {}).items():
        setattr(record, name, value)


def _reduce_record(record):
    return _rebuild_record, (type(record), record._field_values(held=True)), _state_of(record)


def _copy_subclass(record, memo=None):
    """copy.copy (memo None) or copy.deepcopy of an object of a Python subclass of a record."""
    import copy

    made = _rebuild_record(type(record), record._field_values(held=False))
    state = _state_of(record)
    if memo is not None:
        memo[id(record)] = made
        state = copy.deepcopy(state, memo)
    if state is not None:
        _set_state(made, state)
    return made

# Events from operations that finish while the interpreter shuts down must not reach Python.
_atexit.register(disable_logging)
