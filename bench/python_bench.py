"""Times the Python package against pandas on the benchmark table written as CSV, side by side.

The table is the one of bench/run (gentable: 10 nominal columns of short values, the last a
class column), written as CSV with tabkit.write_table; the pandas side runs the shortest
pandas/numpy code that does the same job (shown in the report). A second table is the file a
pandas user has: 8 columns of numbers (most of them distinct) and short texts, written by
DataFrame.to_csv with its defaults (the index first), read and written back as that user
would. Every step runs in a process of its own: its wall time (median of the runs after a
warm-up) and the memory it takes beyond the input DataFrame (peak resident set during the
step minus the resident set before it).

Usage: PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py [--rows N]
           [--mixed-rows N] [--runs R] [--threads T] [--gentable PATH]
(bench/run builds gentable into build/bench/bench; TMPDIR holds the tables, tabkit-bench/.)
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

# The steps: (label, code). The code runs with df (the table read by tabkit, for the steps that
# take a DataFrame; for those of the mixed table read by pandas), path (the CSV file), out (an
# output file), np, pd and tabkit defined.
STEPS = {
    "read": [
        ("tabkit.read_table", 'tabkit.read_table(path, dialect="csv", threads=T)'),
        ("pandas.read_csv", 'pd.read_csv(path, dtype="category")'),
    ],
    "write": [
        ("tabkit.write_table", 'tabkit.write_table(df, out, dialect="csv", threads=T)'),
        ("DataFrame.to_csv", "df.to_csv(out, index=False)"),
    ],
    "nulls at 10 %": [
        ("tabkit.holepunch", "tabkit.holepunch(df, percent=10, seed=1, threads=T)"),
        ("numpy choice + mask",
         "cells = np.random.default_rng(1).choice(df.size, round(0.1 * df.size), replace=False)\n"
         "mask = np.zeros(df.shape, bool)\n"
         "mask.ravel()[cells] = True\n"
         "df.mask(mask)"),
    ],
    "balance classes": [
        ("tabkit.reweigh", "tabkit.reweigh(df, threads=T)"),
        ("groupby size",
         "c = df[df.columns[-1]]\n"
         "sizes = c.groupby(c, observed=True).transform('size').to_numpy()\n"
         "df.assign(**{'#': (len(df) / (c.nunique() * sizes)).astype(np.float32)})"),
    ],
    "read mixed": [
        ("tabkit.read_table", 'tabkit.read_table(path, dialect="csv", threads=T)'),
        ("pandas.read_csv", "pd.read_csv(path)"),
    ],
    "write mixed": [
        ("tabkit.write_table", 'tabkit.write_table(df, out, dialect="csv", threads=T)'),
        ("DataFrame.to_csv", "df.to_csv(out, index=False)"),
    ],
}
MIXED = ("read mixed", "write mixed")  # the jobs on the mixed table


def rss(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def run_step(code, path, runs, threads, needs_frame, mixed):
    """In the child: the times of the runs and the peak memory beyond the input."""
    import numpy as np
    import pandas as pd
    import tabkit

    out = str(path) + ".out.csv"
    names = {"np": np, "pd": pd, "tabkit": tabkit, "path": str(path), "out": out,
             "T": threads}
    if needs_frame:
        names["df"] = pd.read_csv(path) if mixed else tabkit.read_table(path, dialect="csv")
    compiled = compile(code, "<step>", "exec")
    times, extra = [], 0
    for k in range(runs + 1):
        before = rss("VmRSS")
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")  # resets the peak resident set (VmHWM)
        start = time.perf_counter()
        exec(compiled, dict(names))
        elapsed = time.perf_counter() - start
        if k > 0:  # the first run warms up
            times.append(elapsed)
            extra = max(extra, rss("VmHWM") - before)
    if os.path.exists(out):
        os.remove(out)
    frame = names["df"].memory_usage(deep=True).sum() if needs_frame else 0
    return {"time": statistics.median(times), "extra": extra, "frame": int(frame)}


def table(rows, gentable):
    folder = Path(os.environ.get("TMPDIR", "/tmp")) / "tabkit-bench"
    folder.mkdir(exist_ok=True)
    tab = folder / f"table-{rows}x10-s1.tab"
    csv = folder / f"table-{rows}x10-s1.csv"
    if not tab.exists():
        print(f"generating {rows:,} x 10 table ...", file=sys.stderr)
        subprocess.run([gentable, "-n", str(rows), "-c", "10", "-s", "1",
                        "-q", str(tab.with_suffix(".frq")), str(tab) + ".part"], check=True)
        os.rename(str(tab) + ".part", tab)
    if not csv.exists() or csv.stat().st_mtime < tab.stat().st_mtime:
        import tabkit

        tabkit.write_table(tabkit.read_table(tab), str(csv) + ".part", dialect="csv")
        os.rename(str(csv) + ".part", csv)
    return csv


def mixed_table(rows):
    """The mixed table of rows rows as DataFrame.to_csv writes it (made once, kept)."""
    path = Path(os.environ.get("TMPDIR", "/tmp")) / "tabkit-bench" / f"mixed-{rows}x8-s1.csv"
    if path.exists():
        return path
    import numpy as np
    import pandas as pd

    print(f"generating {rows:,} x 8 mixed table ...", file=sys.stderr)
    rng = np.random.default_rng(1)
    words = np.array(["red", "green", "blue", "small", "large", "apple pie", "x", "yes", "no",
                      "maybe"])
    pd.DataFrame({
        "a": rng.normal(size=rows),
        "b": rng.uniform(0, 1000, size=rows).round(2),
        "c": rng.integers(0, 1_000_000, size=rows),
        "d": rng.integers(0, 100, size=rows),
        "e": words[rng.integers(0, len(words), size=rows)],
        "f": np.char.add("id", rng.integers(0, 50_000, size=rows).astype(str)),
        "g": rng.choice(["a", "b", "c"], size=rows),
        "h": rng.normal(size=rows).astype(np.float32),
    }).to_csv(str(path) + ".part")
    os.rename(str(path) + ".part", path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=5_000_000)
    parser.add_argument("--mixed-rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--threads", type=int, default=None, help="tabkit's (default: all)")
    parser.add_argument("--gentable", default=str(Path(__file__).resolve().parents[1] /
                                                  "build/bench/bench/gentable"))
    parser.add_argument("--step", help=argparse.SUPPRESS)
    parser.add_argument("--csv", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.step:  # a child: one step
        job, label = args.step.split(":")
        code = dict(STEPS[job])[label]
        print(json.dumps(run_step(code, args.csv, args.runs, args.threads, "df" in code,
                                  job in MIXED)))
        return
    import numpy, pandas, tabkit

    csv = table(args.rows, args.gentable)
    mixed = mixed_table(args.mixed_rows)
    size = csv.stat().st_size
    print(f"tabkit {tabkit.__version__} (Python {sys.version.split()[0]}, {sys.executable}), "
          f"numpy {numpy.__version__}, pandas {pandas.__version__}")
    print(f"table: {args.rows:,} x 10 as CSV ({size / 1e6:.1f} MB); mixed: {args.mixed_rows:,} x 8 "
          f"by DataFrame.to_csv ({mixed.stat().st_size / 1e6:.1f} MB); {os.cpu_count()} "
          f"processors, tabkit threads: {args.threads or 'all'}; median of {args.runs} runs after "
          f"a warm-up")
    print(f"{'job':<18}{'code':<22}{'time s':>9}{'MB/s':>9}{'extra MB':>10}{'x frame':>9}"
          f"{'pandas / tabkit':>17}")
    for job, steps in STEPS.items():
        path = mixed if job in MIXED else csv
        size = path.stat().st_size
        results = []
        for label, code in steps:
            words = [sys.executable, __file__, "--step", f"{job}:{label}", "--csv", str(path),
                     "--runs", str(args.runs)]
            if args.threads:
                words += ["--threads", str(args.threads)]
            done = subprocess.run(words, capture_output=True, text=True, env=os.environ)
            if done.returncode != 0:
                sys.exit(done.stderr)
            results.append(json.loads(done.stdout.splitlines()[-1]))
        for k, ((label, code), r) in enumerate(zip(steps, results)):
            ratio = f"{results[1]['time'] / r['time']:.1f}" if k == 0 else ""
            frame = f"{r['extra'] / r['frame']:.1f}" if r["frame"] else ""
            print(f"{job if k == 0 else '':<18}{label:<22}{r['time']:>9.3f}"
                  f"{size / 1e6 / r['time']:>9.1f}{r['extra'] / 1e6:>10.1f}{frame:>9}{ratio:>17}")
    print("\nthe pandas code of the jobs (df: the DataFrame read_table gives):")
    for job in ("nulls at 10 %", "balance classes"):
        print(f"  {job}:")
        for line in STEPS[job][1][1].splitlines():
            print(f"    {line}")


if __name__ == "__main__":
    main()
