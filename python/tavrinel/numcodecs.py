"""numcodecs' codec "tavrinel": chunks of Zarr arrays (and anything that
takes numcodecs codecs) as frames of the Tavrinel format, every block and
checksum checked when read. numcodecs finds it by the package's
numcodecs.codecs entry point, so that numcodecs.get_codec({"id": "tavrinel"})
and Zarr arrays written with it work without importing tavrinel; importing
this module registers it as well.
"""

from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ndarray_copy
from numcodecs.registry import register_codec

from . import DEFAULT_BLOCK_LOG, _args, compress, decompress


class Tavrinel(Codec):
    """Tavrinel frames, as numcodecs' Zlib and Zstd: encode() gives the
    frame of a buffer's bytes, decode() its bytes (into out, if given, which
    also bounds what is decoded). block_log and block_checksums are the
    frame's options (blocks of 2**block_log bytes, 16 to 24)."""

    codec_id = "tavrinel"

    def __init__(self, block_log=DEFAULT_BLOCK_LOG, block_checksums=True):
        self.block_log = _args.block_log(block_log)
        self.block_checksums = _args.flag(block_checksums, "block_checksums")

    def encode(self, buf):
        return compress(ensure_contiguous_ndarray(buf), block_log=self.block_log,
                        block_checksums=self.block_checksums)

    def decode(self, buf, out=None):
        buf = ensure_contiguous_ndarray(buf)
        if out is None:
            return decompress(buf)
        out = ensure_contiguous_ndarray(out)
        return ndarray_copy(decompress(buf, max_size=out.nbytes), out)


register_codec(Tavrinel)
