"""Frames as streams: tavrinel.open and TavrinelFile as gzip/lzma files,
TavrinelCompressor and TavrinelDecompressor as bz2's objects, and the
arguments every call refuses."""
import importlib.metadata
import io
import os
import pathlib
import random
import re
import select
import struct
import sys
import threading
import time
import tracemalloc

import pytest

import tavrinel

# Four blocks of 64 KiB and a bit: text with lines, and bytes of every value.
rng = random.Random(3)
DATA = b"".join(b"line %d: %s\n" % (i, bytes(rng.randrange(97, 123) for _ in range(rng.randrange(80)))) for i in range(6000))
DATA += bytes(rng.randrange(256) for _ in range(4 * 65536 + 7 - len(DATA) % 65536))


def split(data, rng, most):
    at = 0
    while at < len(data):
        n = rng.randrange(most + 1)
        yield data[at : at + n]
        at += n


def test_open_writes_and_reads_every_way(tmp_path):
    path = tmp_path / "data.tvr"
    with tavrinel.open(path, "wb", block_log=16) as f:
        assert (f.mode, f.name, f.writable(), f.readable()) == ("wb", str(path), True, False)
        for piece in split(DATA, random.Random(1), 70000):
            assert f.write(piece) == len(piece)
        assert f.tell() == len(DATA)
    assert f.closed
    # Any split gives compress_frame's bytes.
    assert path.read_bytes() == tavrinel.compress_frame(DATA, block_log=16)

    for name in (path, str(path), os.fsencode(path)):
        with tavrinel.open(name) as f:
            assert f.read() == DATA
    with tavrinel.open(path) as f:
        assert f.read(10) == DATA[:10]
        assert f.read1(5) == DATA[10:15]
        buf = bytearray(100)
        assert f.readinto(buf) == 100 and buf == DATA[15:115]
        assert f.peek(1)[:1] == DATA[115:116]
        assert f.readline() == DATA[115 : DATA.index(b"\n", 115) + 1]
        assert f.tell() == DATA.index(b"\n", 115) + 1
        assert f.seek(-20, io.SEEK_END) == len(DATA) - 20 and f.read() == DATA[-20:]
        assert f.seek(3) == 3 and f.read(4) == DATA[3:7]  # backward: read again from the start
        assert f.seek(65536, io.SEEK_CUR) == 65543 and f.read(2) == DATA[65543:65545]
        assert f.fileno() > 2 and f.seekable()
    with tavrinel.open(path) as f:
        assert list(f) == io.BytesIO(DATA).readlines()
    with open(path, "rb") as raw, tavrinel.TavrinelFile(raw) as f:
        assert f.read() == DATA
        assert not raw.closed  # a file object given is left open
    assert raw.closed


def test_text_mode_and_modes_x_and_a(tmp_path):
    path = tmp_path / "text.tvr"
    with tavrinel.open(path, "wt", encoding="utf-8", newline="\n") as t:
        t.write("één twee\ndrie\n")
    with tavrinel.open(path, "rt", encoding="utf-8") as t:
        assert t.readlines() == ["één twee\n", "drie\n"]
    with pytest.raises(FileExistsError):
        tavrinel.open(path, "x")
    # "a" adds a frame after the ones there; reading takes them all.
    with tavrinel.open(path, "ab") as f:
        f.write(b"more")
    assert tavrinel.decompress(path.read_bytes()) == "één twee\ndrie\nmore".encode()


def test_a_file_object_and_flush_for_a_reader_of_the_bytes_so_far():
    sink = io.BytesIO()
    f = tavrinel.TavrinelFile(sink, "w")
    f.write(DATA[:1000])
    f.flush()
    # Everything written so far can be read from what reached the file.
    d = tavrinel.TavrinelDecompressor()
    assert d.decompress(sink.getvalue()) == DATA[:1000] and not d.eof
    f.write(DATA[1000:])
    f.close()
    assert tavrinel.decompress(sink.getvalue()) == DATA
    with pytest.raises(ValueError, match="closed"):
        f.write(b"x")


def test_concatenated_and_skippable_frames_and_every_kind_of_damage(tmp_path):
    frame = tavrinel.compress_frame(DATA, block_log=16)
    skip = bytes.fromhex("8f54765a03000000") + b"xyz"
    good = frame + skip + tavrinel.compress_frame(b"tail", block_checksums=False)
    path = tmp_path / "f.tvr"
    path.write_bytes(good)
    with tavrinel.open(path) as f:
        assert f.read() == DATA + b"tail"
    block_start = 7 + 11 + 65536 // 2  # inside the first block's payload
    for damaged, message in [
        (b"", "empty input, no frame"),
        (good + b"\0", "trailing garbage after the last frame"),
        (b"\0" + good, "not in Tavrinel format"),
        (good[:-1], "truncated"),
        (frame[:block_start] + bytes([frame[block_start] ^ 1]) + frame[block_start + 1 :], "corrupt"),
        (frame[:-3] + bytes([frame[-3] ^ 4]) + frame[-2:], "content checksum"),
    ]:
        path.write_bytes(damaged)
        got = bytearray()
        with tavrinel.open(path) as f, pytest.raises(tavrinel.Error, match=message) as info:
            while chunk := f.read(5000):
                got += chunk
        # A cut file and an empty one are also an EOFError, as bz2's and lzma's.
        assert isinstance(info.value, EOFError) == (message in ("truncated", "empty input, no frame"))
        # What was returned before the error is checked content.
        assert DATA.startswith(bytes(got)) or (DATA + b"tail").startswith(bytes(got))
        # Read whole (sized from the headers where they are whole), the same
        # error; also from a file object that only reads.
        for source in (path, io.BufferedReader(io.BytesIO(damaged))):
            with tavrinel.open(source) as f, pytest.raises(tavrinel.Error, match=message) as info:
                f.read()
            assert isinstance(info.value, EOFError) == (message in ("truncated", "empty input, no frame"))


def test_read_whole_is_the_content_in_one_allocation(tmp_path):
    # Stored blocks (random bytes), one more than 32 MiB: a content grown by
    # doubling would reach 64 MiB, one sized from the headers takes 33.
    data = random.Random(5).randbytes((32 << 20) + 65536)
    frames = (tavrinel.compress_frame(data[:5000], block_log=16) + bytes.fromhex("8f54765a03000000") + b"xyz"
              + tavrinel.compress_frame(data[5000:]) + tavrinel.compress_frame(b""))
    path = tmp_path / "big.tvr"
    path.write_bytes(b"head" + frames)
    with open(path, "rb") as raw:
        raw.seek(4)  # frames after other bytes: read from the file's position
        f = tavrinel.TavrinelFile(raw)
        tracemalloc.start()
        try:
            got = f.read()
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert got == data
        assert peak < len(data) * 1.2, peak
        assert f.read() == b"" and f.tell() == len(data)
    # After a partial read (a piece already in the file's buffer), and from
    # objects without a descriptor (the content grows as it comes).
    for source in (lambda: open(path, "rb"), lambda: io.BytesIO(path.read_bytes())):
        with source() as raw, tavrinel.TavrinelFile(raw) as f:
            raw.seek(4)
            assert f.read(70000) == data[:70000]
            assert f.read() == data[70000:]
            assert f.read() == b""


# read() populates a large content on a thread beside the decoder, joined
# before each call of the decoder returns; a small one, and any where the
# kernel refuses MADV_POPULATE_WRITE, in the caller.
POPULATING_THREADS = tavrinel._tavrinel._populating_threads
THREAD_ROOM = tavrinel._tavrinel._POPULATE_THREAD_ROOM
TWO_CORES = len(os.sched_getaffinity(0)) > 1 if hasattr(os, "sched_getaffinity") else False
UNKNOWN_ADVICE = -1  # as a kernel without MADV_POPULATE_WRITE: EINVAL


def tasks():
    # The process's threads, Python's and any other.
    return len(os.listdir("/proc/self/task")) if os.path.isdir("/proc/self/task") else threading.active_count()


@pytest.fixture
def populating():
    # populating(advice=..., thread_room=...) for the test, each left out
    # as it was before the test; restored after it.
    before = tavrinel._tavrinel._populating(0, 0)
    tavrinel._tavrinel._populating(*before)

    def use(advice=before[0], thread_room=before[1]):
        tavrinel._tavrinel._populating(advice, thread_room)

    yield use
    tavrinel._tavrinel._populating(*before)


# 12 MiB in blocks of 256 KiB: 8 MiB of bytes, five in eight of them zero,
# coded to 67 %, then 4 MiB of random bytes, stored; a frame read in three
# pieces of input.
ZEROS = bytes(0 if i < 160 else i for i in range(256))
BIG = random.Random(9).randbytes(8 << 20).translate(ZEROS) + random.Random(10).randbytes(4 << 20)
BIG_FRAME = tavrinel.compress_frame(BIG, block_log=18)


@pytest.mark.parametrize("sized", [True, False], ids=["sized", "unsized"])
def test_read_whole_populated_on_a_thread_or_not_is_the_content(tmp_path, populating, sized):
    path = tmp_path / "big.tvr"
    path.write_bytes(BIG_FRAME)
    # (A file object that is not a plain file: no size read from the
    # headers, the content grows from 1 MiB by doubling.)
    source = (lambda: open(path, "rb")) if sized else (lambda: io.BufferedReader(io.BytesIO(BIG_FRAME)))
    for settings, least, most in [
        ({}, 1, None),  # 12 MiB: on a thread
        ({"thread_room": 0}, 1, None),  # every room on a thread
        # Refused: the pages come by faults. (A thread stopped before it
        # asks, its core busy, learns nothing: any call may start one.)
        ({"advice": UNKNOWN_ADVICE, "thread_room": 0}, 0, None),
        ({"thread_room": 4 * len(BIG)}, 0, 0),  # no room large enough
    ]:
        populating(**settings)
        started, before = POPULATING_THREADS(), tasks()
        with source() as raw, tavrinel.TavrinelFile(raw) as f:
            assert f.read() == BIG
        assert tasks() == before
        n = POPULATING_THREADS() - started
        assert (least <= n and (most is None or n <= most)) if TWO_CORES else n == 0, (settings, n)


def test_read_whole_on_a_thread_from_the_least_room(tmp_path, populating):
    if not TWO_CORES:
        pytest.skip("one core: never a thread")
    path = tmp_path / "f.tvr"
    # A file object of unknown size gives the content a room of 1 MiB
    # whatever it holds: a small content there is populated in the caller.
    for sized, size, threaded in [
        (True, THREAD_ROOM - 1, False),
        (True, THREAD_ROOM, True),
        (False, 100, False),
        (False, THREAD_ROOM // 4, False),
        (False, THREAD_ROOM, True),
    ]:
        data = BIG[:size]
        path.write_bytes(tavrinel.compress_frame(data))
        started = POPULATING_THREADS()
        with (open(path, "rb") if sized else io.BufferedReader(io.BytesIO(path.read_bytes()))) as raw:
            with tavrinel.TavrinelFile(raw) as f:
                assert f.read() == data
        assert (POPULATING_THREADS() > started) == threaded, (sized, size)


def test_read_whole_failing_or_interrupted_leaves_no_thread(tmp_path, populating):
    # A damaged block past the middle: the error of a read in pieces, after
    # the thread has populated; no thread left.
    at = len(BIG_FRAME) * 3 // 5
    damaged = BIG_FRAME[:at] + bytes([BIG_FRAME[at] ^ 0x40]) + BIG_FRAME[at + 1 :]
    path = tmp_path / "damaged.tvr"
    path.write_bytes(damaged)
    with tavrinel.open(path) as f, pytest.raises(tavrinel.Error) as expected:
        while f.read(1 << 20):
            pass
    for settings in ({}, {"thread_room": 0}, {"advice": UNKNOWN_ADVICE}):
        populating(**settings)
        for source in (lambda: open(path, "rb"), lambda: io.BufferedReader(io.BytesIO(damaged))):
            started, before = POPULATING_THREADS(), tasks()
            with source() as raw, tavrinel.TavrinelFile(raw) as f, pytest.raises(tavrinel.Error) as info:
                f.read()
            assert (type(info.value), str(info.value)) == (type(expected.value), str(expected.value))
            assert tasks() == before
            assert POPULATING_THREADS() > started or not TWO_CORES or "advice" in settings

    # Interrupted (KeyboardInterrupt, as from a signal) while its input is
    # read, between calls of the decoder.
    class Interrupted(io.RawIOBase):
        def __init__(self):
            self.pos = 0

        def readable(self):
            return True

        def readinto(self, b):
            if self.pos > len(BIG_FRAME) // 2:
                raise KeyboardInterrupt
            n = min(len(b), len(BIG_FRAME) - self.pos)
            b[:n] = BIG_FRAME[self.pos : self.pos + n]
            self.pos += n
            return n

    populating(thread_room=0)
    started, before = POPULATING_THREADS(), tasks()
    with pytest.raises(KeyboardInterrupt), tavrinel.TavrinelFile(Interrupted()) as f:
        f.read()
    assert tasks() == before
    assert POPULATING_THREADS() > started or not TWO_CORES


def test_writing_holds_no_copy_of_the_buffer(tmp_path):
    # Stored blocks: the frame is as large as the data.
    data = random.Random(6).randbytes(32 << 20)
    for threads in (1, 2):
        with tavrinel.open(tmp_path / "out.tvr", "wb", threads=threads) as f:
            tracemalloc.start()
            try:
                f.write(data)
                f.write(memoryview(data)[:12345])
                peak = tracemalloc.get_traced_memory()[1]
            finally:
                tracemalloc.stop()
        assert peak < len(data) // 4, peak
        assert (tmp_path / "out.tvr").read_bytes() == tavrinel.compress_frame(data + data[:12345])


def test_compressor_and_decompressor_as_bz2s():
    c = tavrinel.TavrinelCompressor(block_log=16)
    frame = b"".join(c.compress(p) for p in split(DATA, random.Random(2), 30000)) + c.flush()
    assert frame == tavrinel.compress_frame(DATA, block_log=16)
    with pytest.raises(ValueError, match="flushed"):
        c.compress(b"more")

    c = tavrinel.TavrinelCompressor()
    flushed = c.compress(b"abc") + c.flush(tavrinel.FLUSH_BLOCK)
    assert tavrinel.TavrinelDecompressor().decompress(flushed) == b"abc"
    assert tavrinel.decompress(flushed + c.compress(b"def") + c.flush()) == b"abcdef"

    # max_length, needs_input, eof and unused_data, as bz2.BZ2Decompressor's.
    d = tavrinel.TavrinelDecompressor()
    out = d.decompress(frame[:100000], max_length=1000)
    assert out == DATA[:1000] and not d.needs_input and not d.eof
    while not d.needs_input:
        out += d.decompress(b"", max_length=70000)
    tail = b""
    for piece in split(frame[100000:] + b"after", random.Random(4), 9000):
        if d.eof:
            tail += piece
        else:
            out += d.decompress(piece)
    assert out == DATA and d.eof and d.unused_data + tail == b"after"
    with pytest.raises(EOFError):
        d.decompress(b"x")
    for name in ("eof", "unused_data", "needs_input"):  # read-only, as bz2's
        with pytest.raises(AttributeError):
            setattr(d, name, False)

    d = tavrinel.TavrinelDecompressor()
    assert d.decompress(bytes.fromhex("8f54765a03000000") + b"xyz" + frame + b"next") == DATA
    assert d.eof and d.unused_data == b"next"
    d = tavrinel.TavrinelDecompressor()
    with pytest.raises(tavrinel.Error, match="not in Tavrinel format"):
        d.decompress(b"plain text")
    with pytest.raises(tavrinel.Error):  # the error is kept
        d.decompress(frame)


def test_decompress_allocates_what_can_come_out_not_max_length():
    # bz2's and lzma's decompressors grow their output as it fills; a large
    # max_length is a limit, not a size to allocate. tracemalloc sees the
    # bytearrays and bytes made.
    frame = tavrinel.compress_frame(b"hi")
    assert tavrinel.TavrinelDecompressor().decompress(frame, max_length=10**12) == b"hi"
    tracemalloc.start()
    try:
        assert tavrinel.TavrinelDecompressor().decompress(frame, max_length=10**8) == b"hi"
        # One byte at a time: each call has room for what a byte can give.
        frame = tavrinel.compress_frame(DATA[:300], block_log=16)
        d = tavrinel.TavrinelDecompressor()
        out = b"".join(d.decompress(frame[i : i + 1], max_length=10**7) for i in range(len(frame)))
        assert out == DATA[:300] and d.eof
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 1 << 20
    # A block given in pieces yields more than its last piece: the output grows,
    # up to max_length and no further.
    frame = tavrinel.compress_frame(DATA, block_log=16)
    for limit in (-1, 100000, 65536 + 3):
        d = tavrinel.TavrinelDecompressor()
        out = d.decompress(frame[:-100])
        got = d.decompress(frame[-100:], max_length=limit)
        assert got == DATA[len(out) :][: limit if limit >= 0 else None]
        while not d.eof:
            got += d.decompress(b"", max_length=limit)
        assert out + got == DATA


def test_threads_give_the_same_bytes(tmp_path):
    data = DATA * 8
    frame = tavrinel.compress_frame(data, block_log=16)
    for threads in (2, 0):
        c = tavrinel.TavrinelCompressor(block_log=16, threads=threads)
        assert b"".join(c.compress(p) for p in split(data, random.Random(5), 200000)) + c.flush() == frame
        path = tmp_path / f"t{threads}.tvr"
        path.write_bytes(frame)
        with tavrinel.open(path, threads=threads) as f:
            assert f.read() == data


def test_block_size_limit():
    frame = tavrinel.compress_frame(DATA, block_log=20)
    with pytest.raises(tavrinel.Error, match="limit"):
        tavrinel.TavrinelDecompressor(max_block_log=18).decompress(frame)
    with tavrinel.open(io.BytesIO(frame), max_block_log=20) as f:
        assert f.read() == DATA


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: tavrinel.expand_raw(tavrinel.compress_raw(b"abc"), max_size=-1), ValueError, "max_size"),
        (lambda: tavrinel.expand_raw(tavrinel.compress_raw(b"abc"), max_size="5"), TypeError, "max_size"),
        (lambda: tavrinel.expand_frame(tavrinel.compress_frame(b"abc"), max_size=-1), ValueError, "max_size"),
        (lambda: tavrinel.expand_frame(b"", max_size=1.5), TypeError, "max_size"),
        (lambda: tavrinel.compress_raw(b"abc", threads=-1), ValueError, "threads"),
        (lambda: tavrinel.compress_raw(b"abc", threads="2"), TypeError, "threads"),
        (lambda: tavrinel.compress_frame(b"abc", block_log=12), ValueError, "block_log"),
        (lambda: tavrinel.compress_frame(b"abc", block_checksums="no"), TypeError, "block_checksums"),
        (lambda: tavrinel.compress_raw("text"), TypeError, "bytes-like"),
        (lambda: tavrinel.max_frame_size(-1), ValueError, "n must"),
        (lambda: tavrinel.TavrinelDecompressor(max_block_log=30), ValueError, "max_block_log"),
        (lambda: tavrinel.TavrinelDecompressor().decompress(b"", max_length="1"), TypeError, "max_length"),
        (lambda: tavrinel.TavrinelCompressor().flush(7), ValueError, "mode"),
        (lambda: tavrinel.open(io.BytesIO(), "rw"), ValueError, "mode"),
        (lambda: tavrinel.open(io.BytesIO(), "r" * 3_000_000), ValueError, "mode"),
        (lambda: tavrinel.open(io.BytesIO(), "t" * 3_000_000 + "b"), ValueError, "mode"),
        (lambda: tavrinel.open(io.BytesIO(), b"rb"), TypeError, "mode"),
        (lambda: tavrinel.TavrinelFile(io.BytesIO(), mode=b"x" * 3_000_000), TypeError, "mode"),
        (lambda: tavrinel.TavrinelFile(io.BytesIO(), mode="x" * 3_000_000), ValueError, "mode"),
        (lambda: tavrinel.open(io.BytesIO(), "rb", encoding="utf-8"), ValueError, "binary mode"),
        (lambda: tavrinel.open(5), TypeError, "filename"),
        (lambda: tavrinel.open(io.BytesIO(), "wb", compresslevel=0), ValueError, "compresslevel"),
        (lambda: tavrinel.open(io.BytesIO(), "rb", compresslevel=99), ValueError, "compresslevel"),
        (lambda: tavrinel.open(io.BytesIO(), "rb", block_log=16), ValueError, "block_log applies to writing"),
        (lambda: tavrinel.open(io.BytesIO(), "rt", block_checksums=False), ValueError, "block_checksums"),
        (lambda: tavrinel.open(io.BytesIO(), "wb", max_block_log=20), ValueError, "max_block_log applies"),
        (lambda: tavrinel.open(io.BytesIO(), "ab", max_block_log="x"), ValueError, "max_block_log"),
        (lambda: tavrinel.open(io.BytesIO(), "wb", max_memory=1 << 20), ValueError, "max_memory applies"),
        (lambda: tavrinel.TavrinelDecompressor(max_memory=-1), ValueError, "max_memory"),
        (lambda: tavrinel.TavrinelDecompressor(max_memory="1M"), TypeError, "max_memory"),
        (lambda: tavrinel.max_frame_size(5, block_log=30), ValueError, "block_log"),
        (lambda: tavrinel.TavrinelFile(io.BytesIO(), "wb").read(), io.UnsupportedOperation, "reading"),
    ],
)
def test_wrong_arguments_raise_short_type_and_value_errors(call, error, message):
    with pytest.raises(error, match=message) as info:
        call()
    assert len(str(info.value)) < 120


def test_large_limits_and_no_echo_of_the_data():
    stream = tavrinel.compress_raw(b"abc")
    assert tavrinel.expand_raw(stream, max_size=2**70) == b"abc"  # more than memory: no limit
    assert tavrinel.expand_frame(tavrinel.compress_frame(b"abc"), max_size=2**70) == b"abc"
    big = bytes(3 << 20)
    for call in (lambda: tavrinel.compress_raw(big, thread=2), lambda: tavrinel.expand_frame(big, 5, 6)):
        with pytest.raises(TypeError) as info:
            call()
        assert len(str(info.value)) < 120
    with tavrinel.open(io.BytesIO(), "wb", compresslevel=9) as f:  # gzip's keyword: one level
        f.write(b"x")


def test_version_is_the_projects():
    assert re.fullmatch(r"\d+\.\d+\.\d+", tavrinel.__version__)
    try:
        installed = importlib.metadata.version("tavrinel")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("not installed: the build tree's module")
    assert installed == tavrinel.__version__
    # The project's one version: the root CMakeLists.txt (the sdist carries a copy in lib/).
    here = pathlib.Path(__file__).resolve().parents[1]
    for cmake in (here.parent / "CMakeLists.txt", here / "lib" / "CMakeLists.txt"):
        if cmake.exists():
            assert re.search(r"project\(\s*Tavrinel\s+VERSION\s+" + re.escape(tavrinel.__version__), cmake.read_text())


def test_memory_limit_reads_on_fewer_threads_or_refuses():
    # 1 MiB blocks take about 2.4 MiB a thread: 8 MiB reads on fewer than
    # 16 threads, 1 MiB refuses the frame before allocating for it.
    frame = tavrinel.compress_frame(DATA * 4)
    assert tavrinel.TavrinelDecompressor(threads=16, max_memory=8 << 20).decompress(frame) == DATA * 4
    with tavrinel.open(io.BytesIO(frame), threads=16, max_memory=8 << 20) as f:
        assert f.read() == DATA * 4
    with pytest.raises(tavrinel.Error, match="limit"):
        tavrinel.TavrinelDecompressor(max_memory=1 << 20).decompress(frame)
    with tavrinel.open(io.BytesIO(frame), max_memory=1 << 20) as f, pytest.raises(tavrinel.Error, match="limit"):
        f.read()


# 8-byte records, each its own number: any piece of the content says where it
# belongs.
RECORDS = b"".join(struct.pack(">Q", i) for i in range(1 << 17))
PIECE = 8192


def reassemble(pieces):
    """The content the pieces of RECORDS make, each put where its first record says."""
    assert all(len(p) % 8 == 0 for p in pieces)
    return b"".join(sorted((p for p in pieces if p), key=lambda p: struct.unpack(">Q", p[:8])))


def on_two_threads(work):
    """Runs work(results) on two threads at once, switching between them as
    often as the interpreter allows; returns both threads' results, and
    raises what either raised."""
    results, errors = [[], []], []

    def run(mine):
        try:
            work(mine)
        except Exception as e:  # handed to the test below
            errors.append(e)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=run, args=(r,)) for r in results]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    if errors:
        raise errors[0]
    return results


def test_one_decompressor_drained_by_two_threads():
    frame = tavrinel.compress(RECORDS, block_log=16)
    for _ in range(8):
        d = tavrinel.TavrinelDecompressor()
        assert d.decompress(frame, max_length=0) == b""

        def drain(pieces):
            try:
                while True:
                    pieces.append(d.decompress(b"", max_length=PIECE))
            except EOFError:  # the other thread took the last piece
                pass

        first, second = on_two_threads(drain)
        assert reassemble(first + second) == RECORDS


class Pausing(io.RawIOBase):
    """A file that takes all it is given, in two steps with a pause between
    (as a socket's file may), in which other threads run."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        with memoryview(b) as view:
            self.data += view[: len(view) // 2]
            time.sleep(0)
            self.data += view[len(view) // 2 :]
            return len(view)


def test_one_file_written_and_read_by_two_threads():
    # Each thread writes its own records, a block a call (so that each call
    # has bytes to hand on); every write lands whole, in a frame that reads
    # back.
    for _ in range(4):
        sink = Pausing()
        f = tavrinel.TavrinelFile(sink, "wb", block_log=16)
        halves = iter((RECORDS[: len(RECORDS) // 2], RECORDS[len(RECORDS) // 2 :]))

        def write(_):
            mine = next(halves)
            for at in range(0, len(mine), 1 << 16):
                f.write(mine[at : at + (1 << 16)])

        on_two_threads(write)
        assert f.tell() == len(RECORDS)
        f.close()
        content = tavrinel.decompress(sink.data)
        assert reassemble([content[at : at + (1 << 16)] for at in range(0, len(content), 1 << 16)]) == RECORDS
        f = tavrinel.TavrinelFile(io.BytesIO(sink.data))
        first, second = on_two_threads(lambda pieces: pieces.extend(iter(lambda: f.read(PIECE), b"")))
        assert reassemble(first + second) == RECORDS


@pytest.mark.parametrize("kind", [bytes, bytearray, lambda frame: memoryview(b"skip" + frame)[4:]],
                         ids=["bytes", "bytearray", "view_of_bytes"])
def test_draining_costs_the_output_not_the_input_held(kind):
    # 16 MiB given at once and taken out 64 KiB at a time: each call
    # allocates about the piece it returns, not the input it holds; the
    # pieces are what one call returns.
    data = RECORDS * 16
    frame = kind(tavrinel.compress(data, block_log=16))
    d = tavrinel.TavrinelDecompressor()
    pieces = [d.decompress(frame, max_length=1 << 16)]
    tracemalloc.start()
    try:
        peaks = []
        while not d.eof:
            tracemalloc.reset_peak()
            before = tracemalloc.get_traced_memory()[0]
            pieces.append(d.decompress(b"", max_length=1 << 16))
            peaks.append(tracemalloc.get_traced_memory()[1] - before)
    finally:
        tracemalloc.stop()
    assert b"".join(pieces) == data == tavrinel.TavrinelDecompressor().decompress(frame)
    assert len(peaks) > 200 and max(peaks) < 4 << 16


def test_input_held_under_max_length_is_not_copied_again():
    # 64 KiB given a call and 4 KiB taken out: the input held grows to
    # megabytes, and each call allocates about what it is given and
    # returns, not a copy of all it holds (as lzma's decompressor).
    data = RECORDS * 8
    frame = tavrinel.compress(data, block_log=16)
    d = tavrinel.TavrinelDecompressor()
    pieces = []
    tracemalloc.start()
    try:
        peaks = []
        for i in range(0, len(frame), 1 << 16):
            tracemalloc.reset_peak()
            before = tracemalloc.get_traced_memory()[0]
            pieces.append(d.decompress(frame[i : i + (1 << 16)], max_length=1 << 12))
            peaks.append(tracemalloc.get_traced_memory()[1] - before)
    finally:
        tracemalloc.stop()
    while not d.eof:
        pieces.append(d.decompress(b"", max_length=1 << 16))
    assert b"".join(pieces) == data and d.unused_data == b""
    assert len(peaks) > 50 and max(peaks) < 4 << 16


class Trickle(io.RawIOBase):
    """A raw file that takes at most 1000 bytes a call, and every other call
    none (None: it would block)."""

    def __init__(self):
        self.data = bytearray()
        self.calls = 0

    def writable(self):
        return True

    def write(self, b):
        self.calls += 1
        if self.calls % 2:
            return None
        with memoryview(b) as view:
            self.data += view[:1000]
            return min(len(view), 1000)


def pipe_sink(buffering):
    """The non-blocking write end of a pipe (raw or buffered), and a thread
    that reads the pipe to its end: (sink, a call that returns what it read)."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    got = []
    reader = threading.Thread(target=lambda: got.extend(iter(lambda: os.read(r, 4096), b"")))
    reader.start()

    def result():
        while True:  # what a buffered sink still holds, as the pipe takes it
            try:
                sink.flush()
                break
            except BlockingIOError:
                select.select([], [w], [])
        sink.close()
        reader.join()
        os.close(r)
        return b"".join(got)

    sink = open(w, "wb", buffering=buffering)
    return sink, result


@pytest.mark.parametrize("make", [
    lambda: (lambda t: (t, lambda: bytes(t.data)))(Trickle()),
    lambda: pipe_sink(0),
    lambda: pipe_sink(-1),
], ids=["trickle", "non_blocking_raw", "non_blocking_buffered"])
def test_writes_go_on_until_all_is_written(make):
    # Incompressible bytes, far more than a pipe holds: write() and close()
    # hand on every byte, however few the file takes at a time.
    data = random.Random(7).randbytes(3 << 19)
    sink, written = make()
    with tavrinel.open(sink, "wb", block_log=16) as f:
        for at in range(0, len(data), 200000):
            f.write(data[at : at + 200000])
    assert written() == tavrinel.compress(data, block_log=16)
