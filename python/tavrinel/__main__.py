"""python -m tavrinel: compresses files to FILE.tvr and back, as python -m
gzip does for gzip's files, over tavrinel.open."""

import argparse
import builtins
import os
import shutil
import signal
import sys
import tempfile

import tavrinel

SUFFIX = ".tvr"
_CHUNK = 1 << 20
# The signals that end the tool as an error would, removing its temporary output.
_EXIT_SIGNALS = [name for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name)]


class Refused(Exception):
    """An input left alone: its name or its output's."""


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python -m tavrinel",
        description="Compress FILE to FILE.tvr, or with -d FILE.tvr to FILE; the inputs are kept. "
        "With no FILE, or -, standard input goes to standard output.")
    parser.add_argument("-d", "--decompress", action="store_true", help="expand FILE.tvr to FILE")
    parser.add_argument("-c", "--stdout", action="store_true", help="write to standard output")
    parser.add_argument("-k", "--keep", action="store_true", help="keep the inputs (the default)")
    parser.add_argument("-f", "--force", action="store_true", help="overwrite existing outputs")
    parser.add_argument("-T", "--threads", type=int, default=1, metavar="N",
                        help="threads to code on (0: one per core; default 1)")
    parser.add_argument("files", nargs="*", metavar="FILE")
    args = parser.parse_args(argv)
    if args.threads < 0:
        parser.error("argument -T/--threads: must be 0 or more")

    status = 0
    for name in args.files or ["-"]:
        try:
            run(name, args)
        except (OSError, tavrinel.Error, Refused) as e:
            shown = "standard input" if name == "-" else name
            print(f"{parser.prog}: {shown}: {e.strerror if isinstance(e, OSError) and e.strerror else e}",
                  file=sys.stderr)
            status = 1
    return status


def run(name, args):
    """Codes one input: to standard output, or to a new file put in place
    only once it is complete."""
    if name == "-" or args.stdout:
        source = sys.stdin.buffer if name == "-" else builtins.open(name, "rb")
        try:
            copy(source, sys.stdout.buffer, args)
        finally:
            if source is not sys.stdin.buffer:
                source.close()
        sys.stdout.buffer.flush()
        return
    if args.decompress:
        if not name.endswith(SUFFIX) or len(name) == len(SUFFIX):
            raise Refused(f"name does not end in {SUFFIX}")
        target = name[: -len(SUFFIX)]
    else:
        target = name + SUFFIX
    if not args.force and os.path.lexists(target):
        raise Refused(f"{target} exists (-f overwrites it)")
    with builtins.open(name, "rb") as source:
        folder = os.path.dirname(target) or "."
        fd, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(target) + ".")
        try:
            with builtins.open(fd, "wb") as sink:
                copy(source, sink, args)
            shutil.copymode(name, temporary)
            os.replace(temporary, target)
        except BaseException:
            os.unlink(temporary)
            raise


def copy(source, sink, args):
    if args.decompress:
        with tavrinel.open(source, "rb", threads=args.threads) as f:
            shutil.copyfileobj(f, sink, _CHUNK)
    else:
        with tavrinel.open(sink, "wb", threads=args.threads) as f:
            shutil.copyfileobj(source, f, _CHUNK)


def _exit_on(signum, frame):
    # Raised where the copy is, so that its temporary output is removed;
    # a second signal would cut that short.
    for name in _EXIT_SIGNALS:
        signal.signal(getattr(signal, name), signal.SIG_IGN)
    raise SystemExit(128 + signum)


if __name__ == "__main__":
    for name in _EXIT_SIGNALS:
        signal.signal(getattr(signal, name), _exit_on)
    sys.exit(main())
