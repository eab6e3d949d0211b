"""Library events through Python's logging."""

import logging
import threading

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
