"""The Python data stack, where it is installed: fsspec's compressions,
numcodecs' codecs and Zarr's arrays, and Dask reading .tvr files on a
cluster of worker processes."""
import importlib.metadata
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import tavrinel

TEXT = b"".join(b"record %d, %s\n" % (i, b"abc" * (i % 7)) for i in range(20000))


def installed():
    """Whether tavrinel is installed (with its metadata and entry points),
    not only on the path."""
    try:
        importlib.metadata.version("tavrinel")
        return True
    except importlib.metadata.PackageNotFoundError:
        return False


def environment():
    """The environment, with the tavrinel under test first on the path."""
    path = [os.path.dirname(os.path.dirname(tavrinel.__file__)), os.environ.get("PYTHONPATH", "")]
    return dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, path)))


def python(code, cwd):
    """Runs code in a new interpreter, which imports only what code does."""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=cwd,
                          env=environment(), timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_fsspec_opens_tavrinel_files_by_name_and_by_suffix(tmp_path):
    fsspec = pytest.importorskip("fsspec")
    from fsspec.utils import infer_compression

    assert infer_compression("data/part.0.tvr") == "tavrinel"
    path = str(tmp_path / "a.tvr")
    with fsspec.open(path, "wb", compression="infer") as f:
        f.write(TEXT)
    assert (tmp_path / "a.tvr").read_bytes() == tavrinel.compress(TEXT)
    for compression in ("infer", "tavrinel"):
        with fsspec.open(path, "rt", compression=compression, encoding="utf-8") as f:
            assert f.read() == TEXT.decode()
    (tmp_path / "cut.tvr").write_bytes(tavrinel.compress(TEXT)[:-1])
    with pytest.raises(tavrinel.TruncatedError):
        with fsspec.open(str(tmp_path / "cut.tvr"), compression="infer") as f:
            f.read()
    # fsspec imported first, tavrinel after: the same.
    assert python("import sys, fsspec, tavrinel\n"
                  "sys.stdout.write(fsspec.open('a.tvr', 'rt', compression='infer').open().read())",
                  tmp_path) == TEXT.decode()


@pytest.mark.parametrize(
    "array",
    [
        np.random.default_rng(1).integers(0, 16, size=(300, 500), dtype=np.int32),
        np.where(np.random.default_rng(2).random(100000) < 0.01, 1.5, 0.0),
        np.frombuffer(TEXT, dtype=np.uint8),
        np.zeros(0, dtype=np.uint16),
    ],
    ids=["small_integers", "sparse", "text", "empty"],
)
def test_numcodecs_codec_round_trips(array):
    numcodecs = pytest.importorskip("numcodecs")
    from tavrinel.numcodecs import Tavrinel

    codec = Tavrinel()
    encoded = codec.encode(array)
    assert encoded == tavrinel.compress(array.tobytes())
    assert np.array_equal(np.frombuffer(codec.decode(encoded), dtype=array.dtype).reshape(array.shape), array)
    out = np.empty_like(array)
    codec.decode(encoded, out=out)
    assert np.array_equal(out, array)
    if array.nbytes:
        # out also bounds what is decoded; damage is tavrinel.Error.
        with pytest.raises(tavrinel.Error, match="max_size"):
            codec.decode(encoded, out=np.empty(array.nbytes - 1, dtype=np.uint8))
        with pytest.raises(tavrinel.Error):
            codec.decode(encoded[:-1])
    assert numcodecs.get_codec(codec.get_config()) == codec


def test_numcodecs_config_repr_and_checks():
    numcodecs = pytest.importorskip("numcodecs")
    from tavrinel.numcodecs import Tavrinel

    codec = numcodecs.get_codec({"id": "tavrinel", "block_log": 16, "block_checksums": False})
    assert codec.get_config() == {"id": "tavrinel", "block_log": 16, "block_checksums": False}
    assert repr(codec) == "Tavrinel(block_checksums=False, block_log=16)"
    assert codec.encode(TEXT) == tavrinel.compress(TEXT, block_log=16, block_checksums=False)
    assert json.loads(json.dumps(Tavrinel().get_config())) == {"id": "tavrinel", "block_log": 20, "block_checksums": True}
    with pytest.raises(ValueError, match="block_log"):
        Tavrinel(block_log=30)


def test_zarr_array_with_the_codec_reads_back(tmp_path):
    zarr = pytest.importorskip("zarr")
    from tavrinel.numcodecs import Tavrinel

    data = np.random.default_rng(3).integers(0, 8, size=(400, 300), dtype=np.int16)
    z = zarr.open_array(str(tmp_path / "a.zarr"), mode="w", shape=data.shape, chunks=(100, 100), dtype=data.dtype,
                        compressor=Tavrinel())
    z[:] = data
    meta = json.loads((tmp_path / "a.zarr" / ".zarray").read_text())
    assert meta["compressor"] == {"id": "tavrinel", "block_log": 20, "block_checksums": True}
    assert tavrinel.decompress((tmp_path / "a.zarr" / "1.2").read_bytes()) == data[100:200, 200:300].tobytes()
    assert np.array_equal(zarr.open_array(str(tmp_path / "a.zarr"), mode="r")[:], data)


@pytest.mark.skipif(not installed(), reason="entry points are in the installed package's metadata")
def test_numcodecs_and_zarr_find_the_codec_without_an_import(tmp_path):
    pytest.importorskip("zarr")
    data = np.arange(10000, dtype=np.int32) % 9
    python("import numpy, zarr, numcodecs\n"
           "z = zarr.open_array('a.zarr', mode='w', shape=(10000,), chunks=(1000,), dtype='i4',"
           " compressor=numcodecs.get_codec({'id': 'tavrinel'}))\n"
           "z[:] = numpy.arange(10000, dtype='i4') % 9\n", tmp_path)
    code = ("import sys, numpy, zarr\n"
            "z = zarr.open_array('a.zarr', mode='r')\n"
            "sys.stdout.buffer.write(z[:].tobytes())\n"
            "assert repr(z.compressor) == 'Tavrinel(block_checksums=True, block_log=20)'\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, cwd=tmp_path, env=environment(),
                          timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout == data.tobytes()


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")  # tornado's, in distributed
def test_dask_reads_tavrinel_files_on_a_cluster_of_processes(tmp_path):
    # Workers are new processes (spawned): they know the format only by the
    # preload, as Dask's plugins are loaded. Every wait is bounded: the
    # workers' start (death_timeout), the client's, the results'.
    pytest.importorskip("dask.bag")
    distributed = pytest.importorskip("distributed")
    import dask.bag
    import dask.bytes

    parts = [b"".join(b"part %d line %d\n" % (p, i) for i in range(3000 + p)) for p in range(5)]
    for p, part in enumerate(parts):
        with tavrinel.open(tmp_path / f"part.{p}.tvr", "wb", block_log=16) as f:
            f.write(part)
    pattern = str(tmp_path / "*.tvr")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, memory_limit=0, local_directory=str(tmp_path / "dask"),
                                  preload=["tavrinel"], death_timeout=60, silence_logs=40) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        client.wait_for_workers(3, timeout=60)
        assert list(client.run(lambda: "tavrinel" in sys.modules).values()) == [True] * 3
        lines = client.compute(dask.bag.read_text(pattern)).result(timeout=60)
        assert lines == [line.decode() for part in parts for line in part.splitlines(keepends=True)]
        _, blocks = dask.bytes.read_bytes(pattern, compression="infer", blocksize=None)
        assert [f.result(timeout=60) for f in client.compute([b for file in blocks for b in file])] == parts
