"""The interpreter exits cleanly while a daemon thread is inside a module call.

At exit, CPython ends a daemon thread that asks for the GIL back by unwinding its stack, with the
GIL gone: the module's calls that release the GIL, and the logging handlers that the library's
events reach, must neither stop that unwind (the process aborts) nor drop Python references during
it (they race the interpreter's teardown).
"""

import subprocess
import sys

import pytest

# Each child starts a daemon thread that calls `work` forever, then lets the interpreter exit.
CHILD = """
import logging, os, sys, threading, time
import dova_package as dp
path = sys.argv[1]
app = dp.Application.read(path)
data = app.write()
if sys.argv[2] == "logging":
    dp.enable_logging()
    logger = logging.getLogger("dova_package")
    logger.setLevel(1)
    class Slow(logging.Handler):  # gives up the GIL inside the handler, where exit may end it
        def emit(self, record):
            time.sleep(0.001)
    logger.addHandler(Slow())
work = {
    "write": lambda: app.write(),
    "validate": lambda: app.validate(),
    "sha256": lambda: dp.sha256(data),
    "view": lambda: dp.PackageView.read(path).tile_image(0),
    "logging": lambda: dp.Application.read(path).tile_image(0),
}[sys.argv[2]]
for _ in range(4):
    threading.Thread(target=lambda: [work() for _ in iter(int, 1)], daemon=True).start()
time.sleep(0.2)
"""

RUNS = 4


@pytest.mark.parametrize("work", ["write", "validate", "sha256", "view", "logging"])
def test_exit_with_a_daemon_thread_inside_a_call(demo_dir, work):
    for run in range(RUNS):
        child = subprocess.run(
            [sys.executable, "-c", CHILD, str(demo_dir / "demo.dovapkg"), work],
            capture_output=True, text=True, timeout=60)
        assert "terminate" not in child.stderr and "FATAL" not in child.stderr, child.stderr
        assert child.returncode == 0, f"run {run}: exit status {child.returncode}: {child.stderr}"


# The thread that finalizes the interpreter may itself call the module (a __del__ run as module
# globals are cleared): it gets the GIL back as ever, where only a daemon thread waits for the end.
AT_EXIT = """
import dova_package as dp
class Late:
    def __del__(self):
        print("digest at exit", dp.sha256(b"x").hex()[:8], flush=True)
keep = Late()
"""


def test_a_call_made_while_the_interpreter_finalizes_returns():
    child = subprocess.run([sys.executable, "-c", AT_EXIT], capture_output=True, text=True,
                           timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout == "digest at exit 2d711642\n"
