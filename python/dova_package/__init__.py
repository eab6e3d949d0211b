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

# Events from operations that finish while the interpreter shuts down must not reach Python.
_atexit.register(disable_logging)
