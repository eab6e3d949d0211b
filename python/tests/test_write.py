"""Files written by write(path): whole or not at all, as writing in place would be allowed."""

import errno
import os
import shutil
import stat
import subprocess
import sys
import tempfile

import pytest

import dova_package as dp
from test_io import full_application

NOBODY = 65534


def leftovers(directory):
    return sorted(name for name in os.listdir(directory) if name.startswith("."))


@pytest.fixture(params=["application", "report"])
def record(request):
    if request.param == "application":
        return full_application()
    return dp.ProfileReport(clock_hz=5, tiles=[dp.TileProfile(physical_tile=1, samples=[
        dp.CycleSample(step=dp.ProfileStep(kind=dp.ProfileStepKind.Idle), end_cycle=3)])])


def read_back(record, path):
    return type(record).read(path)


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o604, 0o755])
def test_a_replaced_file_keeps_its_permission_bits(record, tmp_path, mode):
    path = tmp_path / "out"
    path.write_bytes(b"old")
    path.chmod(mode)
    record.write(path)
    assert read_back(record, path) == record
    assert stat.S_IMODE(path.stat().st_mode) == mode
    assert leftovers(tmp_path) == []


def test_a_new_file_gets_the_usual_permissions(record, tmp_path):
    mask = os.umask(0o027)
    try:
        record.write(tmp_path / "new")
    finally:
        os.umask(mask)
    assert stat.S_IMODE((tmp_path / "new").stat().st_mode) == 0o640


def test_through_a_symbolic_link_the_target_is_replaced(record, tmp_path):
    (tmp_path / "real").write_bytes(b"old")
    (tmp_path / "real").chmod(0o604)
    (tmp_path / "sub").mkdir()
    link = tmp_path / "sub" / "link"
    link.symlink_to("../real")
    record.write(link)
    assert link.is_symlink() and os.readlink(link) == "../real"
    assert read_back(record, tmp_path / "real") == record
    assert stat.S_IMODE((tmp_path / "real").stat().st_mode) == 0o604
    assert leftovers(tmp_path) == [] and leftovers(tmp_path / "sub") == []
    # A dangling link: the file it names is created.
    (tmp_path / "real").unlink()
    record.write(link)
    assert link.is_symlink() and read_back(record, tmp_path / "real") == record


@pytest.mark.parametrize("target, code", [
    ("directory", errno.EISDIR),
    ("directory/", errno.EISDIR),
    ("missing/out", errno.ENOENT),
])
def test_refused_targets_name_the_file_and_leave_nothing(record, tmp_path, target, code):
    (tmp_path / "directory").mkdir()
    path = os.path.join(tmp_path, target)
    with pytest.raises(dp.IoError) as caught:
        record.write(path)
    assert caught.value.errno == code and caught.value.filename == path
    assert caught.value.kind is dp.ErrorKind.Io
    assert leftovers(tmp_path) == [] and os.listdir(tmp_path / "directory") == []


def test_a_device_is_written_to(record):
    record.write("/dev/null")
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)


def test_an_invalid_application_writes_nothing(tmp_path):
    path = tmp_path / "app"
    path.write_bytes(b"old")
    with pytest.raises(dp.InvalidError):
        dp.Application().write(path)
    assert path.read_bytes() == b"old" and leftovers(tmp_path) == []


WRITER = """
import sys
import dova_package as dp
try:
    dp.ProfileReport(clock_hz=1).write(sys.argv[1])
except dp.IoError as e:
    print(type(e).__name__, e.errno, e.filename, e)
"""


def run_as_nobody(path):
    """Writes `path` as the user nobody: root may write any file, so refusals are tested so."""
    if os.geteuid() != 0:
        pytest.skip("needs root to run a writer as another user")
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        pytest.skip("needs setpriv to run a writer as another user")
    module_dir = os.path.dirname(os.path.dirname(dp.__file__))
    env = dict(os.environ, PYTHONPATH=module_dir)
    return subprocess.run(
        [setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", sys.executable, "-c",
         WRITER, path], capture_output=True, text=True, env=env, check=True).stdout


def test_a_file_the_user_could_not_write_is_refused():
    directory = tempfile.mkdtemp()  # in /tmp, which every user may enter
    try:
        os.chmod(directory, 0o777)
        theirs = os.path.join(directory, "theirs")
        with open(theirs, "w") as f:
            f.write("not yours")
        os.chmod(theirs, 0o444)
        out = run_as_nobody(theirs)
        assert out == f"IoError {errno.EACCES} {theirs} Io(Permission denied): {str(theirs)!r}\n"
        with open(theirs) as f:
            assert f.read() == "not yours"
        assert leftovers(directory) == []
        # A file the user may write is replaced, with its permission bits.
        shared = os.path.join(directory, "shared")
        with open(shared, "w") as f:
            f.write("anyone's")
        os.chmod(shared, 0o666)
        assert run_as_nobody(shared) == ""
        assert dp.ProfileReport.read(shared) == dp.ProfileReport(clock_hz=1)
        assert stat.S_IMODE(os.stat(shared).st_mode) == 0o666
    finally:
        shutil.rmtree(directory)


def test_a_chain_of_links_is_followed_to_the_file_it_ends_at(record, tmp_path):
    (tmp_path / "real").write_bytes(b"old")
    (tmp_path / "real").chmod(0o640)
    (tmp_path / "sub").mkdir()
    (tmp_path / "hop").symlink_to("sub/../real")
    link = tmp_path / "sub" / "link"
    link.symlink_to("../hop")
    record.write(link)
    assert os.readlink(link) == "../hop" and os.readlink(tmp_path / "hop") == "sub/../real"
    assert read_back(record, tmp_path / "real") == record
    assert stat.S_IMODE((tmp_path / "real").stat().st_mode) == 0o640
    assert leftovers(tmp_path) == [] and leftovers(tmp_path / "sub") == []
    # A loop of links is refused as opening the path would be.
    (tmp_path / "loop-a").symlink_to("loop-b")
    (tmp_path / "loop-b").symlink_to("loop-a")
    with pytest.raises(dp.IoError) as caught:
        record.write(tmp_path / "loop-a")
    assert caught.value.errno == errno.ELOOP


STDOUT_WRITER = """
import sys
import dova_package as dp
print("printed first", end="")
dp.ProfileReport(clock_hz=1).write(sys.argv[1])
"""


@pytest.mark.parametrize("name", ["/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "//dev/stdout",
                                  "link", "out"])
def test_standard_output_by_name_is_written_to_not_replaced(tmp_path, name):
    """Replacing the file behind standard output would leave the descriptor on a removed file;
    any path to that file is written through the descriptor, after what print() holds."""
    out = tmp_path / "out"
    out.write_bytes(b"before\n")
    (tmp_path / "link").symlink_to("/dev/stdout")
    inode = out.stat().st_ino
    module_dir = os.path.dirname(os.path.dirname(dp.__file__))
    # Buffered as usual, so that the printed text waits in Python's buffer.
    env = {key: value for key, value in os.environ.items() if key != "PYTHONUNBUFFERED"}
    with open(out, "ab") as appended:
        subprocess.run([sys.executable, "-c", STDOUT_WRITER, name], stdout=appended, check=True,
                       cwd=tmp_path, env=dict(env, PYTHONPATH=module_dir))
    assert out.stat().st_ino == inode
    assert out.read_bytes() == (b"before\nprinted first"
                                + dp.ProfileReport(clock_hz=1).write())
    assert leftovers(tmp_path) == []
