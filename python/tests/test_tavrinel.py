"""The Python package: streams and frames over every kind of buffer, bad
input, threads, a large buffer, and agreement with the tavrinel tool."""
import array
import bz2
import gzip
import os
import pickle
import random
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import tavrinel

ABC_STREAM = bytes.fromhex("3e20b60128")


def test_known_stream_and_its_bits():
    assert tavrinel.compress_raw(b"abc") == ABC_STREAM
    assert tavrinel.compress_raw_with_bits(b"abc") == (ABC_STREAM, 39)
    assert tavrinel.compress_raw(b"") == bytes.fromhex("1280")
    assert tavrinel.expand_raw(ABC_STREAM) == b"abc"
    assert tavrinel.max_compressed_size(3) == 6
    assert not hasattr(tavrinel, "expand")  # the bare stream's calls say so: compress_raw, expand_raw


@pytest.mark.parametrize(
    "make",
    [
        bytes,
        bytearray,
        memoryview,
        lambda b: np.frombuffer(b, dtype=np.uint8),
        lambda b: np.frombuffer(b, dtype=np.int32),  # items wider than a byte
        lambda b: array.array("B", b),
        lambda b: memoryview(b).cast("B", shape=[len(b) // 4, 4]),  # 2-D, contiguous
    ],
    ids=["bytes", "bytearray", "memoryview", "numpy_u8", "numpy_i32", "array", "memoryview_2d"],
)
def test_every_buffer_type(make):
    data = bytes(random.Random(1).randrange(256) for _ in range(4096))
    view = make(data)
    assert tavrinel.expand_raw(tavrinel.compress_raw(view)) == data
    assert tavrinel.expand_frame(tavrinel.compress_frame(view)) == data
    assert tavrinel.expand_raw(bytearray(tavrinel.compress_raw(data))) == data


def test_non_contiguous_buffers_and_non_buffers_are_refused():
    strided = np.arange(100, dtype=np.uint8)[::2]
    with pytest.raises((BufferError, ValueError)):  # numpy says ValueError
        tavrinel.compress_raw(strided)
    with pytest.raises(TypeError):
        tavrinel.compress_raw("text is not bytes")


@pytest.mark.parametrize("data", [b"", b"abc", bytes(range(256)) * 300], ids=["empty", "abc", "bytes"])
def test_compress_and_decompress_are_one_anothers_inverse(data):
    # As gzip's, bz2's, lzma's, zstandard's and lz4.frame's pairs: the frame,
    # b"" included.
    frame = tavrinel.compress(data)
    assert frame == tavrinel.compress_frame(data) == tavrinel.compress(data, 9)
    assert tavrinel.decompress(frame) == data
    assert tavrinel.expand_frame(frame) == data
    assert tavrinel.decompress(bytearray(frame) + tavrinel.compress(data[::-1])) == data + data[::-1]
    assert tavrinel.expand_raw(tavrinel.compress_raw(data)) == data


@pytest.mark.parametrize(
    "call, data, message, cut",
    [
        (tavrinel.expand_raw, b"", "no end code", True),
        (tavrinel.expand_raw, b"\xff\xff", "no end code", True),
        (tavrinel.decompress, tavrinel.compress(b"abc")[:3], "truncated", True),
        (tavrinel.decompress, tavrinel.compress(b"abc")[:-1], "truncated", True),
        (tavrinel.decompress, tavrinel.compress(b"abc") + b"\0", "^trailing garbage after the last frame$", False),
        (tavrinel.decompress, bytes.fromhex("8f54765a00000000") + ABC_STREAM, "^trailing garbage after the last frame$", False),
        # Only input that is one bare stream, to its last byte, is told so.
        (tavrinel.decompress, ABC_STREAM, r"^not in Tavrinel format: a bare stream \(read by expand_raw\(\)\)$", False),
        (tavrinel.decompress, tavrinel.compress_raw(bytes(range(256)) * 500), r"bare stream", False),
        (tavrinel.decompress, ABC_STREAM + b"\0", "^not in Tavrinel format$", False),
        (tavrinel.decompress, ABC_STREAM[:-1], "^not in Tavrinel format$", False),
        (tavrinel.decompress, gzip.compress(b"abc" * 100), "^not in Tavrinel format$", False),
        (tavrinel.decompress, bz2.compress(b"abc" * 100), "^not in Tavrinel format$", False),
        (tavrinel.decompress, b"plain text\n", "^not in Tavrinel format$", False),
    ],
)
def test_bad_input_raises_error_with_a_short_message(call, data, message, cut):
    with pytest.raises(tavrinel.Error, match=message) as info:
        call(data)
    assert isinstance(info.value, ValueError) and len(str(info.value)) < 80
    # Input cut short is also an EOFError, as gzip's, bz2's and lzma's files
    # raise; for whole buffers it is the module's error, as bz2's and lzma's.
    assert isinstance(info.value, EOFError) == cut
    assert isinstance(info.value, tavrinel.TruncatedError) == cut


def test_error_classes_are_the_packages_and_pickle():
    # One class each, defined in tavrinel: what the module raises, and what
    # survives pickling (as between processes of a cluster).
    assert tavrinel.Error is tavrinel._tavrinel.Error
    assert tavrinel.TruncatedError is tavrinel._tavrinel.TruncatedError
    assert (tavrinel.Error.__module__, tavrinel.Error.__qualname__) == ("tavrinel", "Error")
    assert tavrinel.TruncatedError.__module__ == "tavrinel"
    assert tavrinel.TruncatedError.__mro__[1:3] == (tavrinel.Error, ValueError)
    for data, cls in ((b"plain text", tavrinel.Error), (tavrinel.compress(b"abc")[:-1], tavrinel.TruncatedError)):
        with pytest.raises(cls) as info:
            tavrinel.decompress(data)
        back = pickle.loads(pickle.dumps(info.value))
        assert type(back) is cls and str(back) == str(info.value)


def test_every_flip_of_a_frame_is_refused():
    frame = tavrinel.compress_frame(b"tavrinel " * 20)
    for bit in range(8 * len(frame)):
        damaged = bytearray(frame)
        damaged[bit // 8] ^= 0x80 >> (bit % 8)
        with pytest.raises(tavrinel.Error):
            tavrinel.expand_frame(damaged)


def test_max_size_limits_the_output():
    data = bytes(1000)
    with pytest.raises(tavrinel.Error, match="max_size"):
        tavrinel.expand_raw(tavrinel.compress_raw(data), max_size=999)
    with pytest.raises(tavrinel.Error, match="max_size"):
        tavrinel.expand_frame(tavrinel.compress_frame(data), max_size=999)
    assert tavrinel.expand_frame(tavrinel.compress_frame(data), max_size=1000) == data
    with pytest.raises(ValueError, match="block_log"):
        tavrinel.compress_frame(data, block_log=12)


def test_a_large_buffer():
    # Bytes 0x00 and 0x01: 3- and 4-bit codes, 3.5 bits a byte.
    data = np.random.default_rng(5).integers(0, 2, size=64 << 20, dtype=np.uint8)
    frame = tavrinel.compress_frame(data)
    assert len(frame) < data.nbytes * 0.45
    assert tavrinel.expand_frame(frame) == data.tobytes()


def test_one_stream_on_threads_is_the_one_thread_stream():
    data = np.random.default_rng(6).integers(0, 3, size=3 << 20, dtype=np.uint8).tobytes()
    stream, bits = tavrinel.compress_raw_with_bits(data)
    for threads in (0, 2, 5):
        assert tavrinel.compress_raw_with_bits(data, threads=threads) == (stream, bits)
        assert tavrinel.expand_raw(stream, threads=threads) == data
    with pytest.raises(tavrinel.Error, match="no end code"):
        tavrinel.expand_raw(stream[:-1], threads=4)
    with pytest.raises(tavrinel.Error, match="max_size"):
        tavrinel.expand_raw(stream, max_size=len(data) - 1, threads=4)


def test_threads_code_at_once():
    inputs = [os.urandom(1 << 20) + bytes(1 << 20) for _ in range(8)]
    with ThreadPoolExecutor(max_workers=8) as pool:
        frames = list(pool.map(tavrinel.compress_frame, inputs))
        back = list(pool.map(tavrinel.expand_frame, frames))
    assert back == inputs


@pytest.fixture(scope="module")
def zeros_and_frame():
    data = bytes(64 << 20)
    return data, tavrinel.compress_frame(data), bytearray(len(data))


@pytest.mark.parametrize(
    "call",
    [
        lambda data, frame, room: tavrinel.compress_frame(data),
        lambda data, frame, room: tavrinel.expand_frame(frame),
        lambda data, frame, room: tavrinel.compress_raw(data),
        lambda data, frame, room: tavrinel.TavrinelCompressor().compress(data),
        # The reader behind TavrinelDecompressor and TavrinelFile, alone: their
        # Python layer allocates and copies with the GIL, as bz2's does.
        lambda data, frame, room: tavrinel._tavrinel.Reader(1, tavrinel.MAX_BLOCK_LOG, 0).read(frame, 0, room),
    ],
    ids=["compress_frame", "expand_frame", "compress", "TavrinelCompressor", "reader"],
)
def test_the_gil_is_released_while_coding(call, zeros_and_frame):
    # Another thread runs Python code while the call codes: it ticks in the
    # middle half of the call, which it cannot while the call holds the GIL
    # (the quarters at the ends leave room for the switches into and out of
    # the call, which a short switch interval keeps short).
    ticks = []
    started = threading.Event()
    stop = threading.Event()

    def tick():
        started.set()
        while not stop.is_set():
            ticks.append(time.perf_counter())

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    t = threading.Thread(target=tick)
    try:
        t.start()
        started.wait()
        begin = time.perf_counter()
        call(*zeros_and_frame)
        end = time.perf_counter()
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(interval)
    quarter = (end - begin) / 4
    assert any(begin + quarter < when < end - quarter for when in ticks)


@pytest.mark.skipif("TAVRINEL_TOOL" not in os.environ, reason="the tool's path is not given")
def test_agrees_with_the_tool(tmp_path):
    tool = os.environ["TAVRINEL_TOOL"]
    alphabet = np.frombuffer(b"\0\0\0\x01\xff text", dtype=np.uint8)
    data = np.random.default_rng(9).choice(alphabet, size=3 << 20).tobytes()
    run = lambda *args, stdin: subprocess.run([tool, *args], input=stdin, capture_output=True, check=True).stdout
    assert run("-c", stdin=data) == tavrinel.compress_frame(data)
    assert run("--raw", "-c", stdin=data) == tavrinel.compress_raw(data)
    assert tavrinel.expand_frame(run("-c", stdin=data)) == data
    assert run("-d", "-c", stdin=tavrinel.compress_frame(data)) == data
