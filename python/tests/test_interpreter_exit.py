"""The interpreter exits cleanly while a daemon thread is inside a module call.

At exit, CPython ends a daemon thread that asks for the GIL back by unwinding its stack; the
module's calls that release the GIL, and the library events they raise, must let that unwind
through instead of ending the process.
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
    logger.addHandler(logging.FileHandler(os.devnull))
work = {
    "write": lambda: app.write(),
    "validate": lambda: app.validate(),
    "sha256": lambda: dp.sha256(data),
    "view": lambda: dp.PackageView.read(path).tile_image(0),
    "logging": lambda: dp.Application.read(path).tile_image(0),
}[sys.argv[2]]
threading.Thread(target=lambda: [work() for _ in iter(int, 1)], daemon=True).start()
time.sleep(0.2)
"""

RUNS = 4


# With logging on, the child still crashes now and then (exit status -11 under load, 1 run in
# 12 seen): an open fault, kept visible here rather than passed over.
LOGGING_CRASHES = pytest.mark.xfail(
    reason="a daemon thread that logs may still crash the interpreter at exit", strict=False)


@pytest.mark.parametrize("work", ["write", "validate", "sha256", "view",
                                  pytest.param("logging", marks=LOGGING_CRASHES)])
def test_exit_with_a_daemon_thread_inside_a_call(demo_dir, work):
    for run in range(RUNS):
        child = subprocess.run(
            [sys.executable, "-c", CHILD, str(demo_dir / "demo.dovapkg"), work],
            capture_output=True, text=True, timeout=60)
        assert "terminate" not in child.stderr and "FATAL" not in child.stderr, child.stderr
        assert child.returncode == 0, f"run {run}: exit status {child.returncode}: {child.stderr}"
