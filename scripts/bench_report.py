#!/usr/bin/env python3
"""Turns the benchmark's JSON output into the tables and plots of docs/performance.md.

Usage: bench_report.py BENCH.json [PLOT.png [SCALING.png]]
       bench_report.py --scaling SCALING.png BENCH.json...
Prints Markdown tables of throughput (MB/s of uncompressed bytes), the
ratios the project tracks, the cost of a call on small packets and the
scaling on threads; writes a plot of throughput per data kind and one of the
speed-up on threads. With --scaling, only the scaling on threads, from any
number of runs (one per data kind and size, say) with repetitions.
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
        print_scaling(load_scaling([sys.argv[1]]))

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
        plot_scaling(load_scaling([sys.argv[1]]), sys.argv[3])


ORDER = ["weights", "elf", "uniform", "zeros", "text"]


def load_scaling(paths):
    """(family, op, kind, size, threads) -> MB/s of each repetition, in order."""
    runs = defaultdict(list)
    for path in paths:
        with open(path) as f:
            doc = json.load(f)
        for b in doc["benchmarks"]:
            if b.get("run_type") == "aggregate" or "bytes_per_second" not in b:
                continue
            parts = b["run_name"].split("/")
            if parts[0] in ("parallel", "independent") and len(parts) >= 5:
                key = (parts[0], parts[1], parts[2], int(parts[3]), int(parts[4]))
                runs[key].append(b["bytes_per_second"] / 1e6)
    return runs


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return (xs[n // 2] + xs[(n - 1) // 2]) / 2


def speedups(runs, op, kind, size, family):
    """threads -> speed-up of the median over the median at one thread."""
    one = runs.get((family, op, kind, size, 1))
    return {t: median(v) / median(one) for (f, o, k, s, t), v in runs.items()
            if one and (f, o, k, s) == (family, op, kind, size)}


def print_scaling(runs):
    cases = sorted({(o, k, s) for (_, o, k, s, _) in runs}, key=lambda c: (c[0], c[2], ORDER.index(c[1])))
    counts = sorted({t for (*_, t) in runs if t > 1})
    reps = max(len(v) for v in runs.values())
    print(f"\nOne stream on T threads against the machine's ceiling (T separate one-thread jobs, "
          f"measured beside it): the call's MB/s and speed-up over one thread, the ceiling's "
          f"speed-up, and the call over the ceiling: median of {reps} repetitions, in brackets "
          f"the lowest and highest of the repetitions' ratios.\n")
    print("| call | data | size | T=1 MB/s | " + " | ".join(f"T={t}: speed-up, ceiling, ratio" for t in counts) + " |")
    print("|---|---|---|---|" + "---|" * len(counts))
    for op, kind, size in cases:
        one = runs.get(("parallel", op, kind, size, 1))
        if not one:
            continue
        mine, ceiling = speedups(runs, op, kind, size, "parallel"), speedups(runs, op, kind, size, "independent")
        cells = []
        for t in counts:
            p, i = runs.get(("parallel", op, kind, size, t)), runs.get(("independent", op, kind, size, t))
            if not p or not i:
                cells.append("")
                continue
            pairs = [a / b for a, b in zip(p, i)]
            cells.append(f"{mine[t]:.2f}x, {ceiling[t]:.2f}x, **{median(p) / median(i):.2f}** "
                         f"({min(pairs):.2f}-{max(pairs):.2f})")
        print(f"| {op}_parallel | {kind} | {size >> 20} MiB | {median(one):,.0f} | " + " | ".join(cells) + " |")


def plot_scaling(runs, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    sizes = sorted({s for (_, _, _, s, _) in runs})
    kinds = sorted({k for (_, _, k, _, _) in runs}, key=ORDER.index)
    counts = sorted({t for (*_, t) in runs})
    fig, axes = plt.subplots(len(sizes), 2, figsize=(10, 4 * len(sizes)), sharey=True, squeeze=False)
    for row, size in zip(axes, sizes):
        for ax, op in zip(row, ("compress", "expand")):
            for n, kind in enumerate(kinds):
                color = f"C{n}"
                for family, style, label in (("parallel", "-", kind), ("independent", ":", None)):
                    sp = speedups(runs, op, kind, size, family)
                    if sp:
                        ax.plot(counts, [sp.get(t, float("nan")) for t in counts], style, marker="o",
                                color=color, label=label)
            ax.plot(counts, counts, color="grey", linewidth=0.8, label="T x one thread")
            ax.set_title(f"{op}_parallel, {size >> 20} MiB (dotted: T separate jobs)")
            ax.set_xlabel("threads")
            ax.set_xticks(counts)
            ax.grid(True, alpha=0.3)
        row[0].set_ylabel("speed-up over one thread")
    axes[0][1].legend(fontsize=7, loc="upper left")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--scaling":
        scaling = load_scaling(sys.argv[3:])
        print_scaling(scaling)
        plot_scaling(scaling, sys.argv[2])
    else:
        main()
