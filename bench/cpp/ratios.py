#!/usr/bin/env python3
"""Runs text_bench and prints module vs reference throughput, kind x size.

    ratios.py path/to/text_bench [extra Google Benchmark flags...]

With --benchmark_repetitions=N the median of the N runs is used. MB/s are
10^6 bytes per second. The last column checks the project's targets: no
slower than the reference at 16 and 40 bytes, at least 3x faster on ASCII at
128 bytes and above; both module overloads are judged.
"""
import json
import subprocess
import sys

KINDS = ["ascii", "latin", "cjk", "emoji"]
SIZES = ["16", "40", "128", "200K"]
IMPLS = ["module_raw", "module_string", "reference"]


def run(binary, extra):
    cmd = [binary, "--benchmark_format=json"] + extra
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out)


def throughputs(report):
    repeated = any(b.get("run_type") == "aggregate" for b in report["benchmarks"])
    rates = {}
    for b in report["benchmarks"]:
        if repeated and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        parts = name.split("/")
        if len(parts) != 4 or parts[0] != "utf8":
            continue
        rates[(parts[1], parts[2], parts[3])] = b["bytes_per_second"] / 1e6
    return rates


def required_ratio(kind, size):
    if size in ("16", "40"):
        return 1.0
    if kind == "ascii":
        return 3.0
    return None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    report = run(sys.argv[1], sys.argv[2:])
    rates = throughputs(report)
    ctx = report.get("context", {})
    print(f"host: {ctx.get('host_name', '?')}, {ctx.get('num_cpus', '?')} CPUs at {ctx.get('mhz_per_cpu', '?')} MHz")
    header = ("kind", "size", "raw MB/s", "string MB/s", "ref MB/s", "raw/ref", "string/ref", "target")
    rows = []
    all_met = True
    for kind in KINDS:
        for size in SIZES:
            try:
                raw, string, ref = (rates[(kind, size, impl)] for impl in IMPLS)
            except KeyError:
                continue  # filtered out with --benchmark_filter
            need = required_ratio(kind, size)
            worst = min(raw, string) / ref
            if need is None:
                verdict = "-"
            else:
                met = worst >= need
                all_met = all_met and met
                verdict = f">={need:g}x {'met' if met else 'MISSED'}"
            rows.append((kind, size, f"{raw:.0f}", f"{string:.0f}", f"{ref:.0f}",
                         f"{raw / ref:.2f}", f"{string / ref:.2f}", verdict))
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
