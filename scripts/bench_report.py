#!/usr/bin/env python3
"""Turns the benchmark's JSON output into the README's table and plot.

Usage: bench_report.py BENCH.json [PLOT.png [SCALING.png]]
Prints Markdown tables of throughput (MB/s of uncompressed bytes), the
ratios the project tracks, the cost of a call on small packets and the
scaling on threads; writes a plot of throughput per data kind and one of the
speed-up on threads.
"""
import json
import sys
from collections import defaultdict


def load(path):
    with open(path) as f:
        doc = json.load(f)
    rates = {}  # (codec/op, kind, size) -> MB/s
    packets = {}  # (op, kind, size) -> ns per call
    threads = {}  # (op, kind, size, threads) -> MB/s
    for b in doc["benchmarks"]:
        # Single runs, or the medians of repeated runs.
        if "bytes_per_second" not in b:
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        parts = b["run_name"].split("/")
        if parts[0] == "packets" and len(parts) == 4:
            packets[(parts[1], parts[2], int(parts[3]))] = b["per_packet"] * 1e9
            continue
        if parts[0] in ("parallel", "independent") and len(parts) >= 5:
            op = parts[1] if parts[0] == "parallel" else "independent " + parts[1]
            threads[(op, parts[2], int(parts[3]), int(parts[4]))] = b["bytes_per_second"] / 1e6
            continue
        if len(parts) != 4:
            continue
        codec, op, kind, size = parts
        rates[(codec + "/" + op, kind, int(size))] = b["bytes_per_second"] / 1e6
    return doc["context"], rates, packets, threads


def size_label(n):
    return f"{n >> 20} MiB" if n >= 1 << 20 else (f"{n >> 10} KiB" if n >= 1024 else f"{n} B")


def main():
    context, rates, packets, threads = load(sys.argv[1])
    order = ["weights", "elf", "uniform", "zeros", "text"]
    kinds = sorted({k for _, k, _ in rates}, key=order.index)
    sizes = sorted({s for _, _, s in rates})
    ops = ["tavrinel/compress", "bounded/compress", "tavrinel/expand", "bounded/expand",
           "model/compress", "model/expand", "zlib/deflate_huffman", "zlib/inflate", "libdeflate/inflate",
           "huff0/compress_1x", "huff0/compress_4x", "huff0/decompress_1x1", "huff0/decompress_1x2",
           "huff0/decompress_4x1", "huff0/decompress_4x2"]
    ops = [op for op in ops if any(o == op for o, _, _ in rates)]
    # huff0's best decoder of each kind, per data kind and size.
    for k in kinds:
        for s in sizes:
            for name, variants in (("huff0/best_1x", ("huff0/decompress_1x1", "huff0/decompress_1x2")),
                                   ("huff0/best_4x", ("huff0/decompress_4x1", "huff0/decompress_4x2"))):
                got = [rates[(v, k, s)] for v in variants if (v, k, s) in rates]
                if got:
                    rates[(name, k, s)] = max(got)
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
        ("compress / huff0 fixed-table compress 1X", "tavrinel/compress", "huff0/compress_1x", big),
        ("bounded expand / huff0 best 4-stream decode", "bounded/expand", "huff0/best_4x", big),
        ("expand / huff0 best single-stream decode", "tavrinel/expand", "huff0/best_1x", big),
    ]
    for label, a, b, s in rows:
        print(f"| {label} | " + " | ".join(ratio(a, b, k, s) for k in kinds) + " |")

    if packets:
        pk_kinds = sorted({k for _, k, _ in packets}, key=order.index)
        pk_sizes = sorted({s for _, _, s in packets})
        print("\nns per call, 20,000 distinct packets:\n")
        print("| call | " + " | ".join(f"{k} {s} B" for s in pk_sizes for k in pk_kinds) + " |")
        print("|---|" + "---|" * (len(pk_kinds) * len(pk_sizes)))
        for op in ["compress", "bounded_compress", "huff0_compress_1x", "bounded_expand",
                   "huff0_decompress_4x1", "huff0_decompress_4x2", "expand",
                   "huff0_decompress_1x1", "huff0_decompress_1x2"]:
            cells = [packets.get((op, k, s)) for s in pk_sizes for k in pk_kinds]
            if any(cells):
                print(f"| {op} | " + " | ".join(f"{c:.0f}" if c else "" for c in cells) + " |")

    if threads:
        th_kinds = sorted({k for _, k, _, _ in threads}, key=order.index)
        th_sizes = sorted({s for _, _, s, _ in threads})
        counts = sorted({t for _, _, _, t in threads})
        print("\nOne stream on T threads: MB/s, and in brackets the speed-up over one thread:\n")
        print("| call | data | size | " + " | ".join(f"T={t}" for t in counts) + " |")
        print("|---|---|---|" + "---|" * len(counts))
        for op in ("compress", "expand", "independent compress", "independent expand"):
            for s in th_sizes:
                for k in th_kinds:
                    one = threads.get((op, k, s, 1))
                    cells = []
                    for t in counts:
                        v = threads.get((op, k, s, t))
                        cells.append(f"{v:,.0f} ({v / one:.2f}x)" if v and one else "")
                    if any(cells):
                        label = op + " (1/T each)" if op.startswith("independent") else op + "_parallel"
                        print(f"| {label} | {k} | {s >> 20} MiB | " + " | ".join(cells) + " |")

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

    if len(sys.argv) > 3 and threads:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, axes = plt.subplots(1, 2, figsize=(10, 4), sharey=True)
        for ax, op in zip(axes, ("compress", "expand")):
            for s in th_sizes:
                for k in th_kinds:
                    one = threads.get((op, k, s, 1))
                    ys = [threads.get((op, k, s, t), 0) / one for t in counts]
                    ax.plot(counts, ys, marker="o", linestyle="-" if s == th_sizes[0] else "--",
                            label=f"{k} {s >> 20} MiB")
            ax.plot(counts, counts, color="grey", linewidth=0.8, label="T x one thread")
            ax.plot(counts, [0.7 * t for t in counts], color="grey", linestyle=":", linewidth=0.8,
                    label="0.7 T x one thread")
            ax.set_title(f"{op}_parallel")
            ax.set_xlabel("threads")
            ax.set_xticks(counts)
            ax.grid(True, alpha=0.3)
        axes[0].set_ylabel("speed-up over one thread")
        axes[1].legend(fontsize=7, loc="upper left")
        fig.tight_layout()
        fig.savefig(sys.argv[3], dpi=90)


if __name__ == "__main__":
    main()
