#!/usr/bin/env python3
"""Turns the benchmark's JSON output into the README's table and plot.

Usage: bench_report.py BENCH.json [PLOT.png]
Prints a Markdown table of throughput (MB/s of uncompressed bytes) and the
ratios the project tracks; writes a plot of throughput per data kind.
"""
import json
import sys
from collections import defaultdict


def load(path):
    with open(path) as f:
        doc = json.load(f)
    rates = {}  # (codec/op, kind, size) -> MB/s
    for b in doc["benchmarks"]:
        # Single runs, or the medians of repeated runs.
        if "bytes_per_second" not in b:
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        parts = b["run_name"].split("/")
        if len(parts) != 4:
            continue
        codec, op, kind, size = parts
        rates[(codec + "/" + op, kind, int(size))] = b["bytes_per_second"] / 1e6
    return doc["context"], rates


def size_label(n):
    return f"{n >> 20} MiB" if n >= 1 << 20 else (f"{n >> 10} KiB" if n >= 1024 else f"{n} B")


def main():
    context, rates = load(sys.argv[1])
    kinds = sorted({k for _, k, _ in rates}, key=["weights", "elf", "uniform", "zeros", "text"].index)
    sizes = sorted({s for _, _, s in rates})
    ops = ["tavrinel/compress", "bounded/compress", "tavrinel/expand", "bounded/expand",
           "model/compress", "model/expand", "zlib/deflate_huffman", "zlib/inflate", "libdeflate/inflate"]
    print(f"Machine: {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz "
          f"(as Google Benchmark reports it), {context.get('date')}\n")
    print("| benchmark | " + " | ".join(f"{k} {size_label(s)}" for k in kinds for s in sizes if s in (64, 16 << 20)) + " |")
    print("|---|" + "---|" * (2 * len(kinds)))
    for op in ops:
        cells = []
        for k in kinds:
            for s in (64, 16 << 20):
                v = rates.get((op, k, s))
                cells.append(f"{v:,.0f}" if v is not None else "")
        print(f"| {op} | " + " | ".join(cells) + " |")

    def ratio(a, b, k, s):
        x, y = rates.get((a, k, s)), rates.get((b, k, s))
        return f"{x / y:.2f}x" if x and y else "n/a"

    print("\nRatios (16 MiB unless noted):\n")
    print("| ratio | " + " | ".join(kinds) + " |")
    print("|---|" + "---|" * len(kinds))
    big = 16 << 20
    rows = [
        ("expand / model expand", "tavrinel/expand", "model/expand", big),
        ("expand / libdeflate", "tavrinel/expand", "libdeflate/inflate", big),
        ("bounded expand / libdeflate", "bounded/expand", "libdeflate/inflate", big),
        ("bounded expand / expand", "bounded/expand", "tavrinel/expand", big),
        ("compress / model compress", "tavrinel/compress", "model/compress", big),
        ("compress / zlib Huffman-only deflate", "tavrinel/compress", "zlib/deflate_huffman", big),
        ("bounded compress / compress", "bounded/compress", "tavrinel/compress", big),
        ("64 B compress / model", "tavrinel/compress", "model/compress", 64),
        ("64 B expand / model", "tavrinel/expand", "model/expand", 64),
    ]
    for label, a, b, s in rows:
        print(f"| {label} | " + " | ".join(ratio(a, b, k, s) for k in kinds) + " |")

    if len(sys.argv) > 2:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        shown = ["tavrinel/compress", "tavrinel/expand", "bounded/expand", "libdeflate/inflate",
                 "zlib/inflate", "zlib/deflate_huffman", "model/expand"]
        fig, axes = plt.subplots(1, len(kinds), figsize=(4 * len(kinds), 4), sharey=True)
        for ax, k in zip(axes, kinds):
            for op in shown:
                ys = [rates.get((op, k, s)) for s in sizes]
                ax.plot(range(len(sizes)), ys, marker="o", label=op)
            ax.set_title(k)
            ax.set_xticks(range(len(sizes)))
            ax.set_xticklabels([size_label(s) for s in sizes])
            ax.set_yscale("log")
            ax.grid(True, which="both", alpha=0.3)
        axes[0].set_ylabel("MB/s of uncompressed bytes")
        axes[-1].legend(fontsize=7, loc="lower right")
        fig.tight_layout()
        fig.savefig(sys.argv[2], dpi=90)


if __name__ == "__main__":
    main()
