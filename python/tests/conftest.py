"""Shared fixtures: the tool (built from the same C++ library) makes the reference files."""

import os
import shutil
import subprocess

import pytest


def _dovapkg():
    tool = os.environ.get("DOVAPKG") or shutil.which("dovapkg")
    if not tool:
        pytest.skip("the dovapkg tool is needed (DOVAPKG=path)")
    return tool


@pytest.fixture(scope="session")
def dovapkg():
    return _dovapkg()


@pytest.fixture(scope="session")
def demo_dir(tmp_path_factory, dovapkg):
    """demo.dovapkg, output.bin, report.dovaprof and tile0.bin from `dovapkg demo`."""
    out = tmp_path_factory.mktemp("demo")
    subprocess.run([dovapkg, "demo", "--out", str(out)], check=True, capture_output=True)
    return out


@pytest.fixture(scope="session")
def sample_path(tmp_path_factory, dovapkg):
    """The self-check's extended reference application, written by the C++ library."""
    path = tmp_path_factory.mktemp("sample") / "sample.dovapkg"
    subprocess.run([dovapkg, "sample", "-o", str(path)], check=True, capture_output=True)
    return path
