"""Tavrinel: a static Huffman codec.

Files (the frame format of ``.tvr`` files, with checksums), as Python's
``gzip``, ``bz2`` and ``lzma`` modules:

- ``open()`` and ``TavrinelFile``: read and write files of any length, in
  bounded memory;
- ``TavrinelCompressor`` and ``TavrinelDecompressor``: frames piece by piece;
- ``compress()`` and ``decompress()`` (also named ``compress_frame()`` and
  ``expand_frame()``) for whole buffers: one another's inverse.

Bare streams, the format of the C library's ``compress_buffer`` and
``expand_buffer``, with no checksums: ``compress_raw()`` and ``expand_raw()``.

Every function takes any contiguous buffer (bytes, bytearray, memoryview,
numpy arrays, ...) and releases the GIL while it codes. Damaged input raises
``tavrinel.Error`` (a ``ValueError``), and input cut short
``tavrinel.TruncatedError``, both an ``Error`` and an ``EOFError`` (as
``gzip``, ``bz2`` and ``lzma`` raise for a cut file); a wrong argument
raises ``TypeError`` or ``ValueError``.

With fsspec installed, ``compression="tavrinel"`` (and ``"infer"`` for
``.tvr`` names) opens Tavrinel files once this package is imported; with
numcodecs, the codec ``tavrinel`` is ``tavrinel.numcodecs.Tavrinel``.
"""

from . import _args, _tavrinel
from ._file import FLUSH_BLOCK, FLUSH_FRAME, TavrinelCompressor, TavrinelDecompressor, TavrinelFile, open
from ._tavrinel import DEFAULT_BLOCK_LOG, MAX_BLOCK_LOG, MIN_BLOCK_LOG, Error, TruncatedError, __version__
from . import _fsspec


def compress(data, compresslevel=None, *, block_log=DEFAULT_BLOCK_LOG, block_checksums=True):
    """Compresses data into one frame of the Tavrinel file format (blocks of
    2**block_log bytes, checksums), as bz2.compress; decompress() reverses
    it. compresslevel (1 to 9) is accepted as bz2's: there is one level."""
    _args.compresslevel(compresslevel)
    return compress_frame(data, block_log, block_checksums)


def decompress(data, max_size=None):
    """Expands every frame in data (a whole file's bytes), checking every
    block and checksum, as bz2.decompress; b"" gives b"". Raises
    tavrinel.Error on any damage, or if the content exceeds max_size bytes."""
    return _tavrinel.expand_frame(data, _args.max_size(max_size))


def compress_frame(data, block_log=DEFAULT_BLOCK_LOG, block_checksums=True):
    """compress() under the frame format's own name."""
    return _tavrinel.compress_frame(data, _args.block_log(block_log), _args.flag(block_checksums, "block_checksums"))


expand_frame = decompress


def compress_raw(data, threads=1):
    """Compresses data into a bare stream (the C library's compress_buffer
    format, no checksum), on up to threads threads (0: one per core; the same
    stream whatever the number). expand_raw() reverses it."""
    return _tavrinel.compress_raw(data, _args.threads(threads))


def compress_raw_with_bits(data, threads=1):
    """As compress_raw(); returns (stream, length of the stream in bits)."""
    return _tavrinel.compress_raw_with_bits(data, _args.threads(threads))


def expand_raw(data, max_size=None, threads=1):
    """Expands the bare stream at the start of data, on up to threads threads
    (0: one per core). Raises tavrinel.Error if it has no end code, or
    decodes to more than max_size bytes. A bare stream has no checksum: use
    frames for data that can be damaged."""
    return _tavrinel.expand_raw(data, _args.max_size(max_size), _args.threads(threads))


def max_compressed_size(n):
    """Size of a bare stream that always suffices for n bytes."""
    return _tavrinel.max_compressed_size(_args.count(n, "n"))


def max_frame_size(n, block_log=DEFAULT_BLOCK_LOG, block_checksums=True):
    """Size of a frame that always suffices for n bytes, with these options."""
    return _tavrinel.max_frame_size(
        _args.count(n, "n"), _args.block_log(block_log), _args.flag(block_checksums, "block_checksums"))


_fsspec.register()

__all__ = [
    "DEFAULT_BLOCK_LOG",
    "Error",
    "FLUSH_BLOCK",
    "FLUSH_FRAME",
    "MAX_BLOCK_LOG",
    "MIN_BLOCK_LOG",
    "TavrinelCompressor",
    "TavrinelDecompressor",
    "TavrinelFile",
    "TruncatedError",
    "compress",
    "compress_frame",
    "compress_raw",
    "compress_raw_with_bits",
    "decompress",
    "expand_frame",
    "expand_raw",
    "max_compressed_size",
    "max_frame_size",
    "open",
]
