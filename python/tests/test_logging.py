"""Library events through Python's logging."""

import logging
import sys
import threading
import time

import pytest

import dova_package as dp

from test_io import full_application


def test_events_reach_the_logger_with_levels_and_fields(caplog):
    data = full_application().write()
    dp.enable_logging()
    try:
        with caplog.at_level(1, logger="dova_package"):
            app = dp.Application.read(data)
            app.tile_image(0)
            thread = threading.Thread(target=lambda: dp.Application.read(data))
            thread.start()
            thread.join()
    finally:
        dp.disable_logging()
    records = [r for r in caplog.records if r.name == "dova_package"]
    messages = [r.getMessage() for r in records]
    assert messages[:3] == [
        "reading application package",
        "application package read tiles=2 compiler=1.2.3-\u00e9",
        "reconstructing tile image physical_tile=0 load_base=0x4c000 image_bytes=4100",
    ]
    assert len(messages) == 5  # the thread's read too
    assert [r.levelname for r in records[:3]] == ["INFO", "INFO", "TRACE"]
    assert records[2].levelno == 5
    assert records[2].fields == {"physical_tile": 0, "load_base": "0x4c000", "image_bytes": 4100}


def test_levels_below_the_logger_are_not_delivered(caplog):
    data = full_application().write()
    dp.enable_logging()
    try:
        with caplog.at_level(logging.INFO, logger="dova_package"):
            dp.Application.read(data).tile_image(0)
    finally:
        dp.disable_logging()
    assert [r.levelname for r in caplog.records if r.name == "dova_package"] == ["INFO", "INFO"]


def test_nothing_is_delivered_once_disabled(caplog):
    data = full_application().write()
    dp.enable_logging()
    dp.disable_logging()
    with caplog.at_level(1, logger="dova_package"):
        dp.Application.read(data)
    assert not [r for r in caplog.records if r.name == "dova_package"]


class _Raising(logging.Handler):
    def __init__(self, error):
        super().__init__(level=1)
        self.error = error
        self.calls = 0

    def emit(self, record):
        self.calls += 1
        raise self.error


def _with_handler(handler, call):
    logger = logging.getLogger("dova_package")
    level = logger.level
    logger.setLevel(1)
    logger.addHandler(handler)
    dp.enable_logging()
    try:
        return call()
    finally:
        dp.disable_logging()
        logger.removeHandler(handler)
        logger.setLevel(level)


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit(3), RecursionError("deep")])
def test_an_interrupt_exit_or_recursion_from_a_handler_reaches_the_caller(error):
    # Ctrl-C while a call runs lands in the handler of its first event; dropped there, the
    # interrupt was lost and the program ran on. Later events of the call are not delivered.
    data = full_application().write()
    handler = _Raising(error)
    with pytest.raises(type(error) if isinstance(error, BaseException) else error):
        _with_handler(handler, lambda: dp.Application.read(data))
    assert handler.calls == 1


def test_another_handler_error_is_reported_and_the_call_returns():
    data = full_application().write()
    handler = _Raising(ValueError("handler bug"))
    reported = []
    hook = sys.unraisablehook
    sys.unraisablehook = reported.append
    try:
        app = _with_handler(handler, lambda: dp.Application.read(data))
    finally:
        sys.unraisablehook = hook
    assert app == full_application()
    assert handler.calls == 2  # both events of the read
    assert [type(r.exc_value) for r in reported] == [ValueError, ValueError]


def test_a_handler_that_calls_the_library_again_ends_with_recursion_error_at_once():
    # Each level's RecursionError was dropped, so every level ran its other events' handlers
    # too: a tree of calls doubling with each level of the recursion limit.
    data = full_application().write()

    class Reentering(logging.Handler):
        def emit(self, record):
            dp.Application.read(data)

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(200)
    try:
        started = time.monotonic()
        with pytest.raises(RecursionError):
            _with_handler(Reentering(level=1), lambda: dp.Application.read(data))
        assert time.monotonic() - started < 10
    finally:
        sys.setrecursionlimit(limit)
