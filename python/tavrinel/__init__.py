"""Tavrinel: a static Huffman codec.

Files (the frame format of ``.tvr`` files, with checksums), as Python's
``gzip``, ``bz2`` and ``lzma`` modules:

- ``open()`` and ``TavrinelFile``: read and write files of any length, in
  bounded memory;
- ``TavrinelCompressor`` and ``TavrinelDecompressor``: frames piece by piece;
- ``compress_frame()``, and ``decompress()`` (or ``expand_frame()``) for
  whole buffers.

Bare streams, the format the C library's ``compress_buffer`` writes, with no
checksums: ``compress()`` and ``expand()``.

Every function takes any contiguous buffer (bytes, bytearray, memoryview,
numpy arrays, ...) and releases the GIL while it codes. Damaged input raises
``tavrinel.Error`` (a ``ValueError``), and input cut short
``tavrinel.TruncatedError``, both an ``Error`` and an ``EOFError`` (as
``gzip``, ``bz2`` and ``lzma`` raise for a cut file); a wrong argument
raises ``TypeError`` or ``ValueError``.
"""

from . import _args, _tavrinel
from ._file import FLUSH_BLOCK, FLUSH_FRAME, TavrinelCompressor, TavrinelDecompressor, TavrinelFile, open
from ._tavrinel import DEFAULT_BLOCK_LOG, MAX_BLOCK_LOG, MIN_BLOCK_LOG, Error, TruncatedError, __version__


def compress(data, threads=1):
    """Compresses data into a bare stream (the C library's format), on up to
    threads threads (0: one per core; the same stream whatever the number)."""
    return _tavrinel.compress(data, _args.threads(threads))


def compress_with_bits(data, threads=1):
    """As compress(); returns (stream, length of the stream in bits)."""
    return _tavrinel.compress_with_bits(data, _args.threads(threads))


def expand(data, max_size=None, threads=1):
    """Expands the bare stream at the start of data, on up to threads threads
    (0: one per core). Raises tavrinel.Error if it has no end code, or
    decodes to more than max_size bytes. A bare stream has no checksum: use
    frames for data that can be damaged."""
    return _tavrinel.expand(data, _args.max_size(max_size), _args.threads(threads))


def compress_frame(data, block_log=DEFAULT_BLOCK_LOG, block_checksums=True):
    """Compresses data into one frame of the Tavrinel file format (blocks of
    2**block_log bytes, checksums)."""
    return _tavrinel.compress_frame(data, _args.block_log(block_log), _args.flag(block_checksums, "block_checksums"))


def expand_frame(data, max_size=None):
    """Expands every frame in data (a whole file's bytes), checking every
    block and checksum. Raises tavrinel.Error on any damage, or if the
    content exceeds max_size bytes."""
    return _tavrinel.expand_frame(data, _args.max_size(max_size))


def decompress(data, max_size=None):
    """Expands a Tavrinel file's bytes (every frame), as bz2.decompress and
    lzma.decompress: the same as expand_frame(), the inverse of
    compress_frame(). compress() makes bare streams, read by expand(); data
    that is not a frame raises tavrinel.Error."""
    return expand_frame(data, max_size)


def max_compressed_size(n):
    """Size of a bare stream that always suffices for n bytes."""
    return _tavrinel.max_compressed_size(_args.count(n, "n"))


def max_frame_size(n, block_log=DEFAULT_BLOCK_LOG, block_checksums=True):
    """Size of a frame that always suffices for n bytes, with these options."""
    return _tavrinel.max_frame_size(
        _args.count(n, "n"), _args.block_log(block_log), _args.flag(block_checksums, "block_checksums"))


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
    "compress_with_bits",
    "decompress",
    "expand",
    "expand_frame",
    "max_compressed_size",
    "max_frame_size",
    "open",
]
