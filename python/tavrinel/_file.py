"""Frames as streams: compressor and decompressor objects as bz2's and
lzma's, and TavrinelFile with open() as gzip.open and lzma.open."""

import builtins
import io
import os
import select
import stat
import threading

from . import _args, _tavrinel

FLUSH_BLOCK = 0  # flush(): deliver everything written so far, ending the block
FLUSH_FRAME = 1  # flush(): end the frame (the default, as bz2's and lzma's)

# The buffer of TavrinelFile's reads.
_CHUNK = 128 << 10
# Compressed bytes read from the underlying file at a time, into a buffer
# kept for the next: pieces of several blocks, so that most blocks are
# decoded where they are read (a block cut by a piece's end is gathered),
# and Python's overhead stays small beside the coding.
_INPUT = 4 << 20
# Reading a file whole, its content size is taken from the frames' headers
# where the file is a regular one (the headers hold no total): one read of
# _SCAN_PIECE bytes at each block, and the scan given up where there are
# more than one per _SCAN_SPACING bytes of the file (it would then cost more
# than a few percent of the reading), the content then growing as it comes.
_SCAN_PIECE = 32
_SCAN_SPACING = 64 << 10
# Files whose tell() and fileno() are of the same bytes, read by os.pread.
_PLAIN_FILES = (io.FileIO, io.BufferedReader, io.BufferedRandom)
# Room for a content of unknown size at first (it doubles as it fills).
_UNSIZED = 1 << 20
_FRAME_END = 1
# The least a decompressor's output grows by when it fills.
_MIN_GROWTH = 64 << 10


class TavrinelCompressor:
    """Compresses data into one frame piece by piece, as bz2.BZ2Compressor:
    compress() returns the frame's bytes as its blocks fill, flush() the rest.
    Any output split gives the same frame as compress_frame()."""

    def __init__(self, *, block_log=_tavrinel.DEFAULT_BLOCK_LOG, block_checksums=True, threads=1,
                 compresslevel=None):
        _args.compresslevel(compresslevel)
        self._writer = _tavrinel.Writer(
            _args.block_log(block_log), _args.flag(block_checksums, "block_checksums"), _args.threads(threads)
        )
        self._finished = False
        # One call at a time, each whole, as bz2's and lzma's objects.
        self._lock = threading.Lock()

    def compress(self, data):
        """Takes data (any bytes-like object); returns the frame's bytes made so far, maybe b""."""
        with self._lock:
            if self._finished:
                raise ValueError("compressor has been flushed")
            return self._writer.compress(data)

    def _compress_part(self, data, pos):
        # compress() of data[pos:], a piece at a time: (pos after, a view of the bytes).
        with self._lock:
            if self._finished:
                raise ValueError("compressor has been flushed")
            return self._writer.compress_part(data, pos)

    def flush(self, mode=FLUSH_FRAME):
        """Returns the bytes still held: with FLUSH_FRAME (the default) the end
        of the frame, after which the compressor takes no more data; with
        FLUSH_BLOCK everything written so far, ending the current block early."""
        if mode not in (FLUSH_BLOCK, FLUSH_FRAME):
            raise ValueError("mode must be FLUSH_BLOCK or FLUSH_FRAME")
        with self._lock:
            if self._finished:
                raise ValueError("compressor has been flushed")
            self._finished = mode == FLUSH_FRAME
            return self._writer.flush(mode == FLUSH_FRAME)


class TavrinelDecompressor:
    """Decompresses one frame piece by piece, as bz2.BZ2Decompressor, passing
    over skippable frames before it. Every block is checked before any of its
    bytes are returned. eof is set at the frame's end, and the bytes after it
    are in unused_data."""

    def __init__(self, *, threads=1, max_block_log=_tavrinel.MAX_BLOCK_LOG, max_memory=None):
        self._reader = _tavrinel.Reader(_args.threads(threads), _args.block_log(max_block_log, "max_block_log"),
                                        _args.max_memory(max_memory))
        # Input taken but not yet read: the pieces in self._held, the first
        # from self._pos. Draining with max_length moves _pos, and input
        # given meanwhile is added as a piece, so that a call costs what it
        # is given and returns, not the input held.
        self._held = []
        self._pos = 0
        self._pending = 0  # decoded bytes the reader holds for the output
        self._eof = False
        self._unused_data = b""
        self._needs_input = True
        self._lock = threading.Lock()

    @property
    def eof(self):
        """True once the end of the frame has been read."""
        return self._eof

    @property
    def unused_data(self):
        """The bytes given after the end of the frame."""
        return self._unused_data

    @property
    def needs_input(self):
        """False while decompress() can return more without new input."""
        return self._needs_input

    def decompress(self, data, max_length=-1):
        """Returns at most max_length bytes (all if negative) of what data
        and the input held before decode to. Raises tavrinel.Error on damage
        and EOFError after the end of the frame."""
        limit = _args.max_length(max_length)
        with self._lock:
            if self._eof:
                raise EOFError("end of frame already reached")
            with memoryview(data) as given, given.cast("B") as given:
                if self._held:
                    if given:
                        self._held.append(_kept(given, 0)[0])
                    return self._decompress(self._held, self._pos, limit)
                return self._decompress([given], 0, limit)

    def _decompress(self, sources, pos, limit):
        # Room for what can come out: the bytes the reader holds and what the
        # input expands to at most, within max_length; grown if a block
        # gathered from earlier input yields more.
        given = sum(len(source) for source in sources) - pos
        room = self._pending + _tavrinel.max_expanded_size(given)
        out = bytearray(room if limit < 0 else min(room, limit))
        written = 0
        i = 0
        view = memoryview(out)
        try:
            while True:
                pos, n, self._pending, end = self._reader.read(sources[i], pos, view[written:])
                written += n
                if end == _FRAME_END:
                    self._eof = True
                    self._unused_data = b"".join((memoryview(sources[i])[pos:], *sources[i + 1 :]))
                    break
                if pos == len(sources[i]) and i + 1 < len(sources):
                    i, pos = i + 1, 0
                elif pos == len(sources[i]) and self._pending == 0:
                    break
                if written == len(out):
                    if 0 <= limit <= written:
                        break
                    grown = len(out) + max(len(out), _MIN_GROWTH)
                    view.release()
                    out.extend(bytes((grown if limit < 0 else min(grown, limit)) - len(out)))
                    view = memoryview(out)
        finally:
            view.release()
        if self._eof or (i + 1 == len(sources) and pos == len(sources[i])):
            self._held, self._pos = [], 0
        else:
            first, self._pos = _kept(sources[i], pos)
            self._held = [first, *sources[i + 1 :]]
        self._needs_input = not self._eof and not self._held and not 0 <= limit <= written
        del out[written:]
        return bytes(out)


def _kept(source, pos):
    """source[pos:] to hold past a call, as (piece, pos): a whole bytes object
    as it is, anything else copied (a caller may change it)."""
    if type(source) is bytes:
        return source, pos
    if type(source.obj) is bytes and len(source.obj) == len(source):
        return source.obj, pos
    return bytes(source[pos:]), 0


class _FrameReader(io.RawIOBase):
    """The frames of a file, as a raw stream for io.BufferedReader: every
    frame and skippable frame in turn, and an error unless the file ends
    where a frame ends."""

    def __init__(self, fp, threads, max_block_log, max_memory):
        self._fp = fp
        self._reader = _tavrinel.Reader(threads, max_block_log, max_memory)
        self._piece = None  # the buffer input is read into, once there is one
        self._start()

    def _start(self):
        self._input = b""
        self._pos = 0
        self._input_ended = False
        self._done = False
        self._position = 0  # bytes delivered
        self._size = -1  # known once the end is reached
        self._origin = _plain_file_offset(self._fp)

    def _fill(self):
        # The next piece of input, read where the file object can.
        readinto = getattr(self._fp, "readinto", None)
        if readinto is None:
            self._input = self._fp.read(_INPUT)
        else:
            if self._piece is None:
                self._piece = bytearray(_INPUT)
            n = readinto(self._piece)
            self._input = memoryview(self._piece)[:n] if n else b""
        self._pos = 0
        self._input_ended = not self._input

    def readable(self):
        return True

    def seekable(self):
        return self._fp.seekable()

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as out:
            while not self._done and len(out) > 0:
                if self._pos == len(self._input) and not self._input_ended:
                    self._fill()
                if self._input_ended:
                    n, held = self._reader.end(out)
                    if held == 0:
                        self._done = True
                        self._size = self._position + n
                else:
                    self._pos, n, _, _ = self._reader.read(self._input, self._pos, out)
                if n:
                    self._position += n
                    return n
            return 0

    def readall(self):
        # Decoded into one bytes object, sized from the headers where they
        # can be read, and returned as it is.
        content = _tavrinel.ContentOutput(self._content_left())
        try:
            while not self._done:
                if self._pos == len(self._input) and not self._input_ended:
                    self._fill()
                if self._input_ended:
                    self._reader.end_content(content)
                    self._done = True
                    self._size = self._position + content.used
                else:
                    self._reader.read_content(self._input, self._pos, content)
                    self._pos = len(self._input)
        finally:
            self._position += content.used
        return content.take()

    def _content_left(self):
        # The bytes still to come, where the file's frames tell them.
        if self._origin is None:
            return _UNSIZED
        try:
            fd = self._fp.fileno()
            end = os.fstat(fd).st_size
        except (OSError, ValueError):
            return _UNSIZED
        size = _content_size(fd, self._origin, end)
        return _UNSIZED if size is None or size < self._position else size - self._position

    def tell(self):
        return self._position

    def seek(self, offset, whence=io.SEEK_SET):
        # Forward by reading; backward by starting again from the file's start.
        if whence == io.SEEK_CUR:
            offset += self._position
        elif whence == io.SEEK_END:
            while self._size < 0 and self.read(_CHUNK * 8):
                pass
            offset += self._size
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence ({whence!r}, should be 0, 1 or 2)")
        if offset < self._position:
            self._fp.seek(0)
            self._reader.reset()
            self._start()
        while self._position < offset and self.read(min(offset - self._position, _CHUNK * 8)):
            pass
        return self._position


def _plain_file_offset(fp):
    """Where a regular file (of a type whose position is that of its
    descriptor's bytes) is at, for _content_size; None for any other."""
    if type(fp) not in _PLAIN_FILES or not hasattr(os, "pread"):
        return None
    try:
        if not stat.S_ISREG(os.fstat(fp.fileno()).st_mode):
            return None
        return fp.tell()
    except (OSError, ValueError):
        return None


def _content_size(fd, offset, end):
    """The content size of the frames of the file from offset to end, from
    their headers (read with os.pread, leaving the file's position), or None
    where they are not frames ending at end, or have too many blocks."""
    scan = _tavrinel.ContentScan()
    pieces = 16 + (end - offset) // _SCAN_SPACING
    while offset < end:
        if pieces == 0:
            return None
        pieces -= 1
        piece = os.pread(fd, min(_SCAN_PIECE, end - offset), offset)
        skip = scan.feed(piece) if piece else -1
        if skip < 0:
            return None
        offset += len(piece) + skip
    return scan.size() if offset == end else None


_READ, _WRITE, _CLOSED = "rb", "wb", None


def _write_all(fp, data):
    """Writes all of data to fp, also where fp takes fewer bytes than offered
    (a raw file, a non-blocking one: None or BlockingIOError when it is full,
    then waiting until it takes more)."""
    with memoryview(data) as view:
        pos = 0
        while pos < len(view):
            try:
                n = fp.write(view[pos:])
            except BlockingIOError as e:
                n = e.characters_written
            if not n:
                _wait_writable(fp)
            else:
                pos += n


def _wait_writable(fp):
    try:
        fd = fp.fileno()
    except (AttributeError, OSError, ValueError):
        fd = None  # no descriptor to wait on (io.UnsupportedOperation is an OSError)
    if fd is not None:
        select.select([], [fd], [])
    else:
        threading.Event().wait(0.001)


class TavrinelFile(io.BufferedIOBase):
    """A Tavrinel file (frames) read or written as plain bytes, as gzip.GzipFile
    and lzma.LZMAFile: filename is a path (str, bytes, os.PathLike) or a file
    object, mode "r", "w", "x" or "a" (with "b" or not). Reading takes every
    frame of the file in turn and checks every block before its bytes are
    returned; writing ("a": after what is there) makes one frame, ended by
    close()."""

    def __init__(self, filename, mode="r", *, threads=1, block_log=None, block_checksums=None,
                 max_block_log=None, max_memory=None, compresslevel=None):
        self._fp = None
        self._closefp = False
        self._mode = _CLOSED
        # Every method takes it for its whole call: one call at a time, as
        # bz2's and lzma's files (reentrant: iteration reads lines).
        self._lock = threading.RLock()
        # Options of the other direction are refused, as lzma's preset when
        # reading; compresslevel is checked in every mode, as bz2's.
        _args.compresslevel(compresslevel)
        if _args.mode(mode) in ("r", "rb"):
            _args.only_for("writing", block_log=block_log, block_checksums=block_checksums)
            threads = _args.threads(threads)
            max_block_log = _args.block_log(
                _tavrinel.MAX_BLOCK_LOG if max_block_log is None else max_block_log, "max_block_log")
            max_memory = _args.max_memory(max_memory)
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            _args.only_for("reading", max_block_log=max_block_log, max_memory=max_memory)
            compressor = TavrinelCompressor(
                block_log=_tavrinel.DEFAULT_BLOCK_LOG if block_log is None else block_log,
                block_checksums=True if block_checksums is None else block_checksums,
                threads=threads, compresslevel=compresslevel)
        else:
            raise _args.invalid_mode(mode)
        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode[0] + "b")
            self._closefp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes or os.PathLike object, or a file object")
        if mode[0] == "r":
            self._buffer = io.BufferedReader(_FrameReader(self._fp, threads, max_block_log, max_memory), _CHUNK)
            self._mode = _READ
        else:
            self._compressor = compressor
            self._written = 0
            self._mode = _WRITE

    # -- state ----------------------------------------------------------------

    @property
    def closed(self):
        return self._mode is _CLOSED

    @property
    def mode(self):
        return self._mode if self._mode is not _CLOSED else "closed"

    @property
    def name(self):
        with self._lock:
            self._check_open()
            return self._fp.name

    def fileno(self):
        with self._lock:
            self._check_open()
            return self._fp.fileno()

    def readable(self):
        with self._lock:
            self._check_open()
            return self._mode is _READ

    def writable(self):
        with self._lock:
            self._check_open()
            return self._mode is _WRITE

    def seekable(self):
        with self._lock:
            return self.readable() and self._buffer.seekable()

    def _check_open(self):
        if self._mode is _CLOSED:
            raise ValueError("I/O operation on closed file")

    def _check_can(self, mode, what):
        self._check_open()
        if self._mode is not mode:
            raise io.UnsupportedOperation(f"file not open for {what}")

    def close(self):
        with self._lock:
            if self._mode is _CLOSED:
                return
            try:
                if self._mode is _READ:
                    self._buffer.close()
                else:
                    _write_all(self._fp, self._compressor.flush())
            finally:
                try:
                    if self._closefp:
                        self._fp.close()
                finally:
                    self._fp = None
                    self._closefp = False
                    self._mode = _CLOSED

    # -- reading --------------------------------------------------------------

    def read(self, size=-1):
        with self._lock:
            self._check_can(_READ, "reading")
            return self._buffer.read(size)

    def read1(self, size=-1):
        with self._lock:
            self._check_can(_READ, "reading")
            return self._buffer.read1(_CHUNK if size < 0 else size)

    def readinto(self, b):
        with self._lock:
            self._check_can(_READ, "reading")
            return self._buffer.readinto(b)

    def readinto1(self, b):
        with self._lock:
            self._check_can(_READ, "reading")
            return self._buffer.readinto1(b)

    def readline(self, size=-1):
        with self._lock:
            self._check_can(_READ, "reading")
            return self._buffer.readline(size)

    def peek(self, size=0):
        with self._lock:
            self._check_can(_READ, "reading")
            return self._buffer.peek(size)

    def seek(self, offset, whence=io.SEEK_SET):
        """Moves to a position in the uncompressed bytes; emulated by reading
        (backward: from the start again), so it may be slow."""
        with self._lock:
            self._check_can(_READ, "seeking")
            return self._buffer.seek(offset, whence)

    def tell(self):
        with self._lock:
            self._check_open()
            return self._buffer.tell() if self._mode is _READ else self._written

    # -- writing --------------------------------------------------------------

    def write(self, data):
        """Compresses data (any bytes-like object); returns its size in bytes."""
        with self._lock:
            self._check_can(_WRITE, "writing")
            with memoryview(data) as view:
                n = view.nbytes
                # A piece at a time: the frame is never held whole, and each
                # piece's memory, freed before the next, is the next one's.
                pos = 0
                while True:
                    pos, piece = self._compressor._compress_part(view, pos)
                    _write_all(self._fp, piece)
                    del piece
                    if pos == n:
                        break
            self._written += n
            return n

    def flush(self):
        """Writes everything written so far (ending the current block early),
        then flushes the underlying file."""
        with self._lock:
            self._check_open()
            if self._mode is _WRITE:
                _write_all(self._fp, self._compressor.flush(FLUSH_BLOCK))
                self._fp.flush()


def open(file, mode="rb", *, threads=1, block_log=None, block_checksums=None, max_block_log=None,
         max_memory=None, compresslevel=None, encoding=None, errors=None, newline=None):
    """Opens a Tavrinel file, as gzip.open and lzma.open: file is a path or a
    file object; mode "rb" (the default), "wb", "xb" or "ab" gives a
    TavrinelFile, and "rt", "wt", "xt" or "at" an io.TextIOWrapper over one,
    with encoding, errors and newline. block_log (default DEFAULT_BLOCK_LOG)
    and block_checksums (default True) are for writing, max_block_log
    (default MAX_BLOCK_LOG) and max_memory (the most bytes of buffers, default
    None: no limit) for reading."""
    if "t" in _args.mode(mode):
        if "b" in mode:
            raise _args.invalid_mode(mode)
    else:
        for name, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
            if value is not None:
                raise ValueError(f"argument {name!r} not supported in binary mode")
    binary = TavrinelFile(file, mode.replace("t", ""), threads=threads, block_log=block_log,
                          block_checksums=block_checksums, max_block_log=max_block_log,
                          max_memory=max_memory, compresslevel=compresslevel)
    if "t" in mode:
        return io.TextIOWrapper(binary, io.text_encoding(encoding), errors, newline)
    return binary
