"""Tavrinel: a static Huffman codec.

``compress``/``expand`` work on bare streams, the format the C library's
``compress_buffer`` writes; ``compress_frame``/``expand_frame`` on the frame
format of ``.tvr`` files, with checksums. Every function takes any contiguous
buffer (bytes, bytearray, memoryview, numpy arrays, ...), releases the GIL
while it codes, and raises ``tavrinel.Error`` (a ``ValueError``) on bad input.
"""

from ._tavrinel import (
    Error,
    compress,
    compress_frame,
    compress_with_bits,
    expand,
    expand_frame,
    max_compressed_size,
    max_frame_size,
)

__version__ = "1.0.0"
__all__ = [
    "Error",
    "compress",
    "compress_frame",
    "compress_with_bits",
    "expand",
    "expand_frame",
    "max_compressed_size",
    "max_frame_size",
]
