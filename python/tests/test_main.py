"""python -m tavrinel, as python -m gzip: files to FILE.tvr and back,
standard input to standard output, and inputs and existing files left as
they are whatever fails."""
import os
import random
import signal
import subprocess
import sys
import time

import pytest

import tavrinel

DATA = b"".join(b"line %d of the file\n" % i for i in range(40000)) + random.Random(2).randbytes(5000)


def run(*args, stdin=b"", cwd=None):
    # The tavrinel under test first on the path.
    path = [os.path.dirname(os.path.dirname(tavrinel.__file__)), os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, path)))
    return subprocess.run([sys.executable, "-m", "tavrinel", *args], input=stdin, capture_output=True, cwd=cwd,
                          env=env, timeout=120)


def test_files_both_ways_and_the_inputs_kept(tmp_path):
    (tmp_path / "a").write_bytes(DATA)
    (tmp_path / "b").write_bytes(b"")
    os.chmod(tmp_path / "a", 0o640)
    assert run("a", "b", "-k", cwd=tmp_path).returncode == 0
    assert (tmp_path / "a.tvr").read_bytes() == tavrinel.compress(DATA)
    assert (tmp_path / "b.tvr").read_bytes() == tavrinel.compress(b"")
    assert (tmp_path / "a").read_bytes() == DATA and os.stat(tmp_path / "a.tvr").st_mode & 0o777 == 0o640
    os.rename(tmp_path / "a", tmp_path / "orig")
    os.unlink(tmp_path / "b")
    assert run("-d", "a.tvr", "b.tvr", "-T", "2", cwd=tmp_path).returncode == 0
    assert (tmp_path / "a").read_bytes() == DATA and (tmp_path / "b").read_bytes() == b""
    assert (tmp_path / "a.tvr").exists()
    # -c: to standard output, frames one after another.
    assert run("-c", "orig", "b", cwd=tmp_path).stdout == tavrinel.compress(DATA) + tavrinel.compress(b"")
    assert run("-dc", "a.tvr", cwd=tmp_path).stdout == DATA


def test_standard_input_to_standard_output():
    done = run(stdin=DATA)
    assert done.returncode == 0 and done.stdout == tavrinel.compress(DATA)
    assert run("-d", stdin=done.stdout).stdout == DATA
    assert run("-d", "-", stdin=done.stdout).stdout == DATA


@pytest.mark.parametrize(
    "args, files, message",
    [
        (["-d", "x.tvr"], {"x.tvr": tavrinel.compress(DATA)[:-5]}, "x.tvr: truncated: the input ends inside a frame"),
        (["-d", "x.tvr"], {"x.tvr": DATA}, "x.tvr: not in Tavrinel format"),
        (["-d", "x.tvr"], {"x.tvr": tavrinel.compress(DATA), "x": b"kept"}, "x.tvr: x exists (-f overwrites it)"),
        (["x"], {"x": DATA, "x.tvr": b"kept"}, "x: x.tvr exists (-f overwrites it)"),
        (["-d", "x"], {"x": tavrinel.compress(DATA)}, "x: name does not end in .tvr"),
        (["missing"], {}, "missing: No such file or directory"),
    ],
    ids=["cut", "foreign", "output_exists", "tvr_exists", "suffix", "missing"],
)
def test_refusals_change_nothing(tmp_path, args, files, message):
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    done = run(*args, cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.decode().strip() == "python -m tavrinel: " + message
    # No output begun, no temporary file left, every file as it was.
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == files


def test_force_replaces_an_existing_output(tmp_path):
    (tmp_path / "x").write_bytes(DATA)
    (tmp_path / "x.tvr").write_bytes(b"old")
    assert run("-f", "x", cwd=tmp_path).returncode == 0
    assert tavrinel.decompress((tmp_path / "x.tvr").read_bytes()) == DATA


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs named pipes")
@pytest.mark.parametrize("signal_name", ["SIGTERM", "SIGHUP"])
def test_a_signal_mid_copy_leaves_no_temporary_file(tmp_path, signal_name):
    # The input is a named pipe held open, so the copy is surely under way
    # (its temporary output made) when the signal comes.
    signum = getattr(signal, signal_name)
    os.mkfifo(tmp_path / "x")
    (tmp_path / "x.tvr").write_bytes(b"old")
    path = [os.path.dirname(os.path.dirname(tavrinel.__file__)), os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, path)))
    tool = subprocess.Popen([sys.executable, "-m", "tavrinel", "-f", "x"], cwd=tmp_path, env=env,
                            stderr=subprocess.PIPE)
    with open(tmp_path / "x", "wb") as pipe:
        pipe.write(DATA)
        pipe.flush()
        deadline = time.monotonic() + 60
        while len(os.listdir(tmp_path)) < 3 and time.monotonic() < deadline:
            time.sleep(0.01)
        assert len(os.listdir(tmp_path)) == 3  # x, x.tvr and the temporary output
        # Sent again until it exits: one that lands while the tool is
        # between two reads of the pipe is only seen when the next ends.
        while tool.poll() is None and time.monotonic() < deadline:
            tool.send_signal(signum)
            time.sleep(0.1)
        assert tool.wait(timeout=1) == 128 + signum
    tool.stderr.close()
    assert sorted(os.listdir(tmp_path)) == ["x", "x.tvr"]
    assert (tmp_path / "x.tvr").read_bytes() == b"old"
