"""tavrinel.open beside the tavrinel tool and python3-zstandard, one thread
each, side by side: speed and peak memory, for docs/python.md.

    /usr/bin/python3 scripts/python_speed.py [--core 3] [--rounds 9] \\
        [--before DIR] [--data FILE]

The data is 256 MiB of the machine's shared libraries (a tar of
/usr/lib/x86_64-linux-gnu/*.so*, cut), on tmpfs (/dev/shm), unless --data
names a file. Every case runs in a process of its own, pinned to one core
(taskset -c CORE), or all to the same cores (--core 3,4: the tool's -T1
does its I/O on a thread beside its coding thread, and read() of a whole
file populates its memory on one beside its decoding); each round runs
every case once, in an order that turns from round to round, so that the
machine's load falls on all alike.
Printed per case: the median MB/s (10^6 bytes of uncompressed data a
second) with the slowest and fastest round, its ratio to the tool's median
in the same direction, and the peak resident memory of its process
(/usr/bin/time's %M).

- tool: `tavrinel -T1 -c` and `-T1 -dc`, file to /dev/null, timed as a
  process (its start included, less that of /bin/true under the same
  time and taskset);
- write (buffer): `f.write(data)` of the whole input, already in memory,
  into `open("/dev/null", "wb")`; write (stream): `shutil.copyfileobj` from
  the file, in pieces of 1 MiB (as the tool: file to /dev/null);
- read (whole): `f.read()` of the whole file, the result kept until the
  clock stops; read (whole, 3rd): the third of three such reads in one
  process, each result freed before the next (as a program reading file
  after file: its memory is what the read before freed); read (stream):
  `f.read(1 MiB)` to the end, each piece dropped (as the tool: file to a
  sink); beside them, Python's open() of the uncompressed file read whole,
  the cost of the fresh memory alone.

Python's cases time the calls alone, not the interpreter's start or the
import. `--before DIR` adds the same cases for another build of the package
(a directory holding `tavrinel/`, such as an older commit's build/release/
python). zstandard runs at its fastest level (ZSTD_minCLevel(), -131072)
and at -5, and reads with its default decompressor.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SIZE = 256 << 20
PIECE = 1 << 20
FASTEST_ZSTD = -131072

# Each case's child: argv[1] the file to read, argv[2] the level for
# zstandard; it prints the seconds its calls took.
TAVRINEL_OPEN = "import tavrinel; opener = lambda path, mode: tavrinel.open(path, mode)"
ZSTD_OPEN = ("import zstandard; level = int(sys.argv[2]); "
             "opener = lambda path, mode: zstandard.open(path, mode, "
             "cctx=zstandard.ZstdCompressor(level=level))")
CHILDREN = {
    "write (buffer)": """
data = open(sys.argv[1], "rb").read()
start = time.perf_counter()
with opener("/dev/null", "wb") as f:
    f.write(data)
""",
    "write (stream)": """
start = time.perf_counter()
with open(sys.argv[1], "rb") as src, opener("/dev/null", "wb") as f:
    shutil.copyfileobj(src, f, PIECE)
""",
    "read (whole)": """
start = time.perf_counter()
with opener(sys.argv[1], "rb") as f:
    data = f.read()
""",
    "read (whole, 3rd)": """
for turn in range(3):
    data = None
    start = time.perf_counter()
    with opener(sys.argv[1], "rb") as f:
        data = f.read()
""",
    "read (stream)": """
start = time.perf_counter()
with opener(sys.argv[1], "rb") as f:
    while f.read(PIECE):
        pass
""",
}


def child_code(opener, body):
    return ("import shutil, sys, time\nPIECE = %d\n%s\n%s\nprint(time.perf_counter() - start)\n"
            % (PIECE, opener, body))


def make_data(path):
    # (head -c: the tar of every library is larger than SIZE.)
    libs = sorted(os.path.join("/usr/lib/x86_64-linux-gnu", n) for n in os.listdir("/usr/lib/x86_64-linux-gnu")
                  if ".so" in n and os.path.isfile(os.path.join("/usr/lib/x86_64-linux-gnu", n)))
    tar = subprocess.Popen(["tar", "-chf", "-", *libs], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    with open(path, "wb") as out:
        left = SIZE
        while left:
            piece = tar.stdout.read(min(left, 1 << 20))
            if not piece:
                sys.exit("the libraries make less than %d bytes" % SIZE)
            out.write(piece)
            left -= len(piece)
    tar.kill()
    tar.wait()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", default="3", help="a core, or cores as taskset -c takes them")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--tool", default=os.path.join(here, "..", "build", "release", "programs", "tavrinel"))
    parser.add_argument("--package", default=os.path.join(here, "..", "build", "release", "python"),
                        help="the directory holding the tavrinel package measured")
    parser.add_argument("--before", help="another build of the package, measured alike")
    parser.add_argument("--data")
    parser.add_argument("--cases", default="", help="only the cases whose label contains this")
    args = parser.parse_args()

    work = tempfile.mkdtemp(dir="/dev/shm", prefix="python_speed.")
    try:
        data = args.data or os.path.join(work, "libs.tar")
        if not args.data:
            make_data(data)
        size = os.path.getsize(data)
        with open(data + ".tvr", "wb") as out:
            subprocess.run([args.tool, "-q", "-T1", "-c", data], stdout=out, check=True)
        import zstandard
        with open(data, "rb") as f, open(data + ".zst", "wb") as out:
            zstandard.ZstdCompressor(level=FASTEST_ZSTD).copy_stream(f, out)
        with open(data, "rb") as f, open(data + ".zst5", "wb") as out:
            zstandard.ZstdCompressor(level=-5).copy_stream(f, out)

        pin = ["taskset", "-c", args.core]
        timer = ["/usr/bin/time", "-f", "%M", "-o"]
        cases = []  # (label, direction, argv, env, seconds printed by the child or not)
        base_env = dict(os.environ)
        base_env.pop("PYTHONPATH", None)
        # The cost of starting a process under time and taskset, taken off
        # the tool's wall times.
        cases.append(("start", "", ["/bin/true"], base_env, False))
        cases.append(("tool -T1", "write", [args.tool, "-q", "-T1", "-c", data], base_env, False))
        cases.append(("tool -T1", "read", [args.tool, "-q", "-T1", "-dc", data + ".tvr"], base_env, False))
        packages = [("tavrinel.open", args.package)]
        if args.before:
            packages.append(("tavrinel.open, before", args.before))
        for name, path in packages:
            env = dict(base_env, PYTHONPATH=os.path.abspath(path))
            for label, body in CHILDREN.items():
                source = data if label.startswith("write") else data + ".tvr"
                argv = ["/usr/bin/python3", "-c", child_code(TAVRINEL_OPEN, body), source, "0"]
                cases.append(("%s %s" % (name, label), label.split()[0], argv, env, True))
        # The floor of a whole read: the uncompressed file read whole by
        # Python's own open(), into fresh memory as any read() of it.
        argv = ["/usr/bin/python3", "-c", child_code("opener = open", CHILDREN["read (whole)"]), data, "0"]
        cases.append(("open() of the uncompressed file, read (whole)", "read", argv, base_env, True))
        for level, suffix in ((FASTEST_ZSTD, ".zst"), (-5, ".zst5")):
            for label, body in CHILDREN.items():
                source = data if label.startswith("write") else data + suffix
                argv = ["/usr/bin/python3", "-c", child_code(ZSTD_OPEN, body), source, str(level)]
                cases.append(("zstandard (%d) %s" % (level, label), label.split()[0], argv, base_env, True))
        cases = [c for c in cases if args.cases in c[0] or c[0] in ("start", "tool -T1")]

        seconds = {c[0] + c[1]: [] for c in cases}
        peaks = {c[0] + c[1]: [] for c in cases}
        rss = os.path.join(work, "rss")
        for r in range(args.rounds):
            turn = r % len(cases)
            for label, direction, argv, env, prints in cases[turn:] + cases[:turn]:
                with open(os.devnull, "wb") as null:
                    # (Not os.times().elapsed, which counts clock ticks, 10 ms here.)
                    start = time.perf_counter()
                    p = subprocess.run(timer + [rss] + pin + argv, env=env,
                                       stdout=subprocess.PIPE if prints else null, stderr=subprocess.PIPE)
                    wall = time.perf_counter() - start
                if p.returncode != 0:
                    sys.exit("failed: %s\n%s" % (label, p.stderr.decode(errors="replace")))
                seconds[label + direction].append(float(p.stdout) if prints else wall)
                with open(rss) as f:
                    peaks[label + direction].append(int(f.read().split()[-1]))
            print("round %d of %d" % (r + 1, args.rounds), file=sys.stderr)

        start = statistics.median(seconds["start"])
        for d in ("write", "read"):
            seconds["tool -T1" + d] = [t - start for t in seconds["tool -T1" + d]]
        tool = {d: statistics.median(seconds["tool -T1" + d]) for d in ("write", "read")}
        print("%d bytes (%s), core %s, %d rounds; MB/s: median (slowest-fastest); peak RSS"
              % (size, os.path.basename(data), args.core, args.rounds))
        print()
        print("| case | MB/s | of the tool's | peak RSS (MiB) |")
        print("| --- | ---: | ---: | ---: |")
        for label, direction, *_ in cases:
            if label == "start":
                continue
            s = seconds[label + direction]
            mbs = sorted(size / t / 1e6 for t in s)
            name = label if not label.startswith("tool") else "%s %s" % (label, "-c" if direction == "write" else "-dc")
            print("| %s | %.0f (%.0f-%.0f) | %.2f | %.0f |" % (
                name, size / statistics.median(s) / 1e6, mbs[0], mbs[-1],
                tool[direction] / statistics.median(s), max(peaks[label + direction]) / 1024))
    finally:
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
