"""Tavrinel beside zlib and zstd as numcodecs codecs, on the data a Zarr
array holds: sizes and speeds, for docs/python.md's table.

    taskset -c 2 python scripts/python_codecs_table.py [--rounds 11]

Each data set is cut into chunks of 1 MiB, as a Zarr array's; every round
encodes and decodes every chunk with each codec in turn (interleaved, so
that the machine's noise falls on all alike). Printed: the compressed size
(% of the input), and the median MB/s of encoding and decoding (10^6 bytes
of input a second), with the slowest and fastest round. Each codec's
default level (numcodecs' Zlib and Zstd: level 1)."""

import argparse
import os
import statistics
import sys
import time

import numpy as np
import pydoc_data
from numcodecs import Zlib, Zstd

from tavrinel.numcodecs import Tavrinel

CHUNK = 1 << 20


def data_sets():
    rng = np.random.default_rng(0)
    n = 8 << 20
    sparse = np.zeros(n // 8)
    hits = rng.random(sparse.size) < 0.01
    sparse[hits] = rng.normal(size=hits.sum())
    # English text: the Python reference manual's topics, as Python ships them.
    with open(os.path.join(os.path.dirname(pydoc_data.__file__), "topics.py"), "rb") as f:
        text = f.read()
    return [
        ("int32, uniform 0 to 15", rng.integers(0, 16, size=n // 4, dtype=np.int32)),
        ("int16, Poisson (mean 4)", rng.poisson(4, size=n // 2).astype(np.int16)),
        ("uint8, Poisson (mean 2)", rng.poisson(2, size=n).astype(np.uint8)),
        ("float64, 1% non-zero", sparse),
        ("text (%d KiB)" % (len(text) >> 10), np.frombuffer(text, dtype=np.uint8)),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=11)
    args = parser.parse_args()
    codecs = [("tavrinel", Tavrinel()), ("zlib (1)", Zlib()), ("zstd (1)", Zstd())]
    print("| data | codec | size | encode MB/s | decode MB/s |")
    print("| --- | --- | ---: | ---: | ---: |")
    for name, array in data_sets():
        raw = array.tobytes()
        chunks = [raw[at : at + CHUNK] for at in range(0, len(raw), CHUNK)]
        times = {c: ([], []) for c, _ in codecs}
        sizes = {}
        for _ in range(args.rounds):
            for label, codec in codecs:
                start = time.perf_counter()
                encoded = [codec.encode(c) for c in chunks]
                middle = time.perf_counter()
                decoded = [codec.decode(e) for e in encoded]
                end = time.perf_counter()
                if b"".join(bytes(d) for d in decoded) != raw:
                    sys.exit(f"{label}: {name} did not decode to its input")
                sizes[label] = sum(len(e) for e in encoded)
                times[label][0].append(middle - start)
                times[label][1].append(end - middle)
        for label, _ in codecs:
            speeds = [[len(raw) / t / 1e6 for t in ts] for ts in times[label]]
            shown = ["%.0f (%.0f–%.0f)" % (statistics.median(s), min(s), max(s)) for s in speeds]
            print(f"| {name} | {label} | {100 * sizes[label] / len(raw):.1f}% | {shown[0]} | {shown[1]} |")


if __name__ == "__main__":
    main()
