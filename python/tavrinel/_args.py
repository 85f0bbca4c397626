"""Argument checks shared by the package: a wrong argument is a short
TypeError or ValueError that names it, never an echo of its value."""

import operator

from . import _tavrinel

# Threads one call may use; more are taken as this many.
MAX_THREADS = _tavrinel.MAX_THREADS


def integer(value, name):
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def threads(value):
    """0 (one per core) or a positive count."""
    n = integer(value, "threads")
    if n < 0:
        raise ValueError("threads must be 0 (one per core) or more")
    return min(n, MAX_THREADS)


def block_log(value, name="block_log"):
    n = integer(value, name)
    if not _tavrinel.MIN_BLOCK_LOG <= n <= _tavrinel.MAX_BLOCK_LOG:
        raise ValueError(f"{name} must be {_tavrinel.MIN_BLOCK_LOG} to {_tavrinel.MAX_BLOCK_LOG}")
    return n


def flag(value, name):
    if not isinstance(value, (bool, int)):
        raise TypeError(f"{name} must be a bool, not {type(value).__name__}")
    return bool(value)


def count(value, name):
    """A count of bytes, 0 or more; counts beyond memory are taken as SIZE_MAX."""
    n = integer(value, name)
    if n < 0:
        raise ValueError(f"{name} must be 0 or more")
    return min(n, _tavrinel.SIZE_MAX)


def max_memory(value):
    """None (no limit) or a count of bytes; 0 is taken as no limit, as in the library."""
    if value is None:
        return 0
    n = integer(value, "max_memory")
    if n < 0:
        raise ValueError("max_memory must be None or a count of bytes")
    return min(n, 2**64 - 1)


def max_size(value):
    """None (no limit) or a count of bytes."""
    return _tavrinel.SIZE_MAX if value is None else count(value, "max_size")


def max_length(value):
    """-1 (or any negative value: no limit) or a count of bytes, as bz2's."""
    n = integer(value, "max_length")
    return -1 if n < 0 else n


def compresslevel(value):
    """Accepted as gzip's and bz2's; Tavrinel has one level, so every level
    gives the same frame."""
    if value is None:
        return None
    n = integer(value, "compresslevel")
    if not 1 <= n <= 9:
        raise ValueError("compresslevel must be 1 to 9 (Tavrinel has one level; all are the same)")
    return n


def only_for(direction, **given):
    """Refuses options given (not None) that only apply to the other direction."""
    for name, value in given.items():
        if value is not None:
            raise ValueError(f"{name} applies to {direction} only")


def mode(value):
    """A mode string; a mode of another type is a TypeError."""
    if not isinstance(value, str):
        raise TypeError(f"mode must be a str, not {type(value).__name__}")
    return value


def invalid_mode(value):
    """The error for a mode string that is none of the modes: short, whatever its length."""
    shown = repr(value) if len(value) <= 40 else f"a str of {len(value)} characters"
    return ValueError(f"invalid mode: {shown}")
