"""fsspec's compressions: "tavrinel", and "infer" for names ending in .tvr.
fsspec finds compressions only by register_compression (it reads entry
points for file systems alone), so importing tavrinel registers it, where
fsspec is installed."""

from ._file import TavrinelFile


def open_compressed(infile, mode="rb", **kwargs):
    """fsspec's callback: the file infile holds, read or written as plain bytes."""
    return TavrinelFile(infile, mode, **kwargs)


def register():
    try:
        from fsspec.compression import register_compression
    except ImportError:
        return
    # force: importing the package again (a reload) registers it again.
    register_compression("tavrinel", open_compressed, "tvr", force=True)
