#!/usr/bin/python3
"""bench/dask_bench.py: tabkit.dask against the same jobs in plain Dask, on 1, 2 and 4
single-threaded worker processes of a LocalCluster.

Generates a table of --rows rows and 10 nominal columns (the last one the class, of 5 values)
outside the repository, then per worker count: reads it in blocks (tabkit.dask.read_table) and
persists it, and times on the persisted table
  holepunch  tabkit.dask.holepunch, 10 % of all cells, keyed (exact count), the nulls counted;
  nulls      plain Dask: every cell null with chance 0.1 (a mask per partition, as
             sample(frac=0.1) draws rows), the nulls counted;
  reweigh    tabkit.dask.reweigh, balanced weights, their sum;
  groupby    plain Dask: class totals by groupby, the factors mapped onto the rows, their sum;
with the median wall time of --runs runs and the peak resident set size of each worker.
Run with Debian's interpreter (it has dask and distributed): bench/dask_bench.py --rows 20000000
"""

import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "build" / "release" / "python"))

import distributed  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import tabkit  # noqa: E402
import tabkit.dask as tkd  # noqa: E402


def make_table(path, rows, seed):
    rng = np.random.default_rng(seed)
    columns = {}
    for j in range(10):
        k = 5 if j == 9 else 3 + 4 * j
        values = [f"v{j}_{i}" for i in range(k)]
        columns[f"c{j}"] = pd.Categorical.from_codes(rng.integers(0, k, rows), values)
    tabkit.write_table(pd.DataFrame(columns), path)


def plain_nulls(frame, partition_info=None):
    rng = np.random.default_rng(partition_info["number"] if partition_info else 0)
    return frame.mask(rng.random(frame.shape) < 0.1)


def plain_weights(ddf):
    totals = ddf.groupby("c9", observed=True).size().compute()
    factors = (len(ddf) / len(totals)) / totals.astype(float)
    factors = factors.to_dict()
    weights = ddf["c9"].map_partitions(lambda s: s.map(factors).astype(np.float64),
                                        meta=("c9", np.float64))
    return weights.sum()


def peak_rss():
    """The worker's peak resident set in MB (VmHWM: of this process image alone, unlike
    ru_maxrss, which a process started from a large one inherits)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def timed(job, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        job()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=20_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--blocksize", type=int, default=32 << 20)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "table.tab")
        start = time.perf_counter()
        make_table(path, args.rows, 1)
        print(f"table: {args.rows} x 10, {os.path.getsize(path) / 1e6:.0f} MB, made in "
              f"{time.perf_counter() - start:.1f} s", flush=True)
        print(f"{'workers':>7} {'read':>7} {'holepunch':>9} {'nulls':>7} {'reweigh':>7} "
              f"{'groupby':>7}  peak RSS per worker (MB; the largest after reading)")
        for workers in map(int, args.workers.split(",")):
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1,
                                          processes=True, dashboard_address=None,
                                          silence_logs=40, memory_limit=0) as cluster, \
                    distributed.Client(cluster) as client:
                start = time.perf_counter()
                ddf = tkd.read_table(path, blocksize=args.blocksize).persist()
                distributed.wait(ddf)
                read = time.perf_counter() - start
                after_read = max(client.run(peak_rss).values())
                jobs = {
                    "holepunch": lambda: int(tkd.holepunch(ddf, percent=10, seed=1)
                                             .isna().sum().sum().compute()),
                    "nulls": lambda: int(ddf.map_partitions(plain_nulls, meta=ddf._meta)
                                         .isna().sum().sum().compute()),
                    "reweigh": lambda: float(tkd.reweigh(ddf)["#"].sum().compute()),
                    "groupby": lambda: float(plain_weights(ddf).compute()),
                }
                times = {name: timed(job, args.runs) for name, job in jobs.items()}
                rss = sorted(client.run(peak_rss).values())
                print(f"{workers:>7} {read:>7.2f} {times['holepunch']:>9.2f} "
                      f"{times['nulls']:>7.2f} {times['reweigh']:>7.2f} {times['groupby']:>7.2f}"
                      f"  {' '.join(f'{m:.0f}' for m in rss)} ({after_read:.0f})", flush=True)


if __name__ == "__main__":
    main()
