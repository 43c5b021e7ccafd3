"""tabkit.dask on a LocalCluster of three worker processes: the same cells and weights as one
machine for every partitioning, through a worker killed mid-job, errors on the client."""

import os
import signal
import threading
import time

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")
dask = pytest.importorskip("dask")
import dask.dataframe as dd  # noqa: E402

import tabkit  # noqa: E402
import tabkit.dask as tkd  # noqa: E402

M64 = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=":0", silence_logs=40) as cluster:
        with distributed.Client(cluster) as c:
            yield c


def split(df, cuts):
    """The frame as a dask DataFrame of the partitions between the row cuts."""
    edges = [0, *cuts, len(df)]
    parts = [dask.delayed(df.iloc[a:b].copy()) for a, b in zip(edges, edges[1:])]
    return dd.from_delayed(parts, meta=df.iloc[:0], verify_meta=False)


def partitionings(n):
    """One partition, 3 and 7 even ones, and uneven ones (one of a single row, an empty one)."""
    return {
        "1": [],
        "3": [n // 3, 2 * n // 3],
        "7": [n * i // 7 for i in range(1, 7)],
        "uneven": [1, 2, n // 2, n // 2, n - 3],
    }


def mix(x):
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9 & M64
    x = (x ^ (x >> 27)) * 0x94D049BB133111EB & M64
    return x ^ (x >> 31)


def keys_of(column, rows, seed):
    """The keys of a column's cells, written out independently of the library."""
    start = mix(mix(seed ^ GOLDEN) ^ column)
    r = np.arange(1, rows + 1, dtype=np.uint64)
    with np.errstate(over="ignore"):
        x = np.uint64(start) + r * np.uint64(GOLDEN)
        x = (x ^ (x >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        x = (x ^ (x >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        x = x ^ (x >> np.uint64(31))
    return np.where(x == np.uint64(M64), np.uint64(M64 - 1), x)


def chosen_cells(df, columns, z, seed):
    """The z cells of the columns (indices) with the smallest keys among the cells not null,
    ties by row, then column: a mask of those columns."""
    nulls = df.iloc[:, columns].isna().to_numpy()
    keys = np.stack([keys_of(c, len(df), seed) for c in columns], axis=1)
    rows, cols = np.nonzero(~nulls)
    order = np.lexsort((cols, rows, keys[rows, cols]))[:z]
    mask = np.zeros_like(nulls)
    mask[rows[order], cols[order]] = True
    return mask


@pytest.mark.parametrize("name", ["small", "nulls", "weighted", "large", "csv", "fruit"])
def test_read_in_blocks_equals_one_read(client, tables, name):
    options = {"weights": True} if name == "weighted" else {}
    if name == "csv":
        options = {"dialect": "csv"}
    whole = tabkit.read_table(tables[name], **options)
    small = os.path.getsize(tables[name]) // 7 + 1  # 7 blocks or more
    for blocksize in (None, 97 if name != "large" else small, small, 1 << 30):
        ddf = tkd.read_table(tables[name], blocksize=blocksize, **options)
        if blocksize == small and name != "csv":
            assert ddf.npartitions > 3
        got = ddf.compute()
        assert list(got.columns) == list(whole.columns)
        assert got.astype(object).fillna("?").values.tolist() == \
            whole.astype(object).fillna("?").values.tolist()


def test_read_in_blocks_with_a_header_file_or_numbered_names(client, tmp_path):
    header, body = tmp_path / "names.tab", tmp_path / "body.tab"
    header.write_text("a b #\n")
    body.write_text("".join(f"{i % 7} x{i % 3} {i % 4 / 2}\n" for i in range(40)))
    for options in ({"header": header, "weights": True}, {"default_names": True}):
        whole = tabkit.read_table(body, **options)
        for blocksize in (None, 13, 50):
            got = tkd.read_table(body, blocksize=blocksize, **options).compute()
            assert list(got.columns) == list(whole.columns)
            assert got.astype(object).values.tolist() == whole.astype(object).values.tolist()


def test_write_per_partition_reads_back(client, tables, tmp_path):
    ddf = tkd.read_table(tables["nulls"], blocksize=900)
    names = tkd.write_table(ddf, tmp_path / "part-*.tab.gz")
    assert len(names) == ddf.npartitions > 1
    back = tkd.read_table(str(tmp_path / "part-*.tab.gz")).compute()
    whole = tabkit.read_table(tables["nulls"])
    assert back.astype(object).values.tolist() == whole.astype(object).values.tolist()


@pytest.mark.parametrize("name,columns,rate,percent", [
    ("small", None, None, 30),
    ("nulls", ["c1", "c4", "c5"], None, 10),
    ("nulls", None, {"c0": 50, "c3": 7.5}, 10),
    ("nulls", ["c2"], "c5,c1=59", 20),
    ("large", ["c0", "c3"], None, 12.5),
])
def test_holepunch_chooses_the_keyed_cells_for_every_partitioning(client, tables, name, columns,
                                                                  rate, percent):
    df = tabkit.read_table(tables[name])
    index = {c: k for k, c in enumerate(df.columns)}
    for seed in (1, 2 ** 63 + 5):
        if rate:
            rates = tkd._rates(rate)
            expected = {}
            for c in list(rates) + list(columns or []):
                z = int(float(rates.get(c, percent)) * 0.01 * 1 * len(df) + 0.4999)
                expected[c] = chosen_cells(df, [index[c]], z, seed)[:, 0]
        else:
            chosen = [index[c] for c in columns] if columns else list(range(df.shape[1]))
            z = int(percent * 0.01 * len(chosen) * len(df) + 0.4999)
            mask = chosen_cells(df, chosen, z, seed)
            expected = {df.columns[k]: mask[:, j] for j, k in enumerate(chosen)}
        for cuts in partitionings(len(df)).values():
            holes, where = tkd.holepunch(split(df, cuts), columns, percent=percent, rate=rate,
                                         seed=seed, mask=True)
            holes, where = dask.compute(holes, where)
            assert sorted(where.columns) == sorted(expected)
            for c, cells in expected.items():
                assert np.array_equal(where[c].to_numpy(), cells), (c, cuts)
                assert np.array_equal(holes[c].isna().to_numpy(), df[c].isna().to_numpy() | cells)
            others = [c for c in df.columns if c not in expected]
            assert holes[others].equals(df[others])


@pytest.mark.parametrize("name,args,options", [
    ("nulls", ["--keyed", "-p10", "-s3"], {"percent": 10, "seed": 3}),
    ("small", ["--keyed", "-p25", "-s8", "-i", "c0", "-i", "c2"],
     {"columns": ["c0", "c2"], "percent": 25, "seed": 8}),
    ("nulls", ["--rate", "c1=40", "--rate", "c4=3", "-s11"],
     {"rate": ["c1=40", "c4=3"], "seed": 11}),
])
def test_holepunch_chooses_the_cells_of_the_program_and_the_package(client, tables, programs, run, tmp_path,
                                                     name, args, options):
    import subprocess

    usage = subprocess.run([str(programs / "holepunch"), "--help"], capture_output=True).stdout
    if b"--keyed" not in usage:
        pytest.skip("the program has no keyed selection")
    out = tmp_path / "holes.tab"
    run("holepunch", [*args, tables[name]], out)
    expected = tabkit.read_table(out).isna()
    df = tabkit.read_table(tables[name])
    one = tabkit.holepunch(df, options.get("columns"), percent=options.get("percent", 10),
                           seed=options["seed"], keyed="--keyed" in args, rate=options.get("rate"))
    assert one.isna().equals(expected)
    for cuts in partitionings(len(df)).values():
        got = tkd.holepunch(split(df, cuts), **options).compute()
        assert got.isna().equals(expected), cuts


@pytest.mark.parametrize("name,options", [
    ("small", {}),
    ("small", {"column": "c1", "total": -1}),
    ("nulls", {"column": "c2", "total": -2}),
    ("nulls", {"column": "c3", "total": -1.5}),
    ("weighted", {"weights": "#", "total": 1000}),
    ("weighted", {"weights": "#", "column": "c0", "frequencies": {"v0_1": 3, "v0_0": 0.5}}),
    ("large", {"column": "c4", "total": -2.5}),
    ("nulls", {"column": "c2", "combine": True}),
    ("weighted", {"weights": "#", "combine": True, "total": -1}),
])
def test_reweigh_gives_the_weights_of_one_machine(client, tables, name, options):
    df = tabkit.read_table(tables[name], weights="weights" in options)
    one, classes = tabkit.reweigh(df, classes=True, **options)
    weight = options.get("weights", "#")
    for cuts in partitionings(len(df)).values():
        got, table = tkd.reweigh(split(df, cuts), classes=True, **options)
        got = got.compute()
        if options.get("combine"):  # the rows of one machine, in the order of first occurrence
            assert got.index.is_monotonic_increasing
            got, one = got.sort_index(), one.sort_index()
            assert got.astype(object).values.tolist() == one.astype(object).values.tolist()
        assert got[weight].dtype == np.float32
        assert np.array_equal(got[weight].to_numpy(), one[weight].to_numpy()), cuts
        assert table.loc[classes.index].equals(classes)


def test_errors_are_raised_on_the_client_with_the_programs_message(client, tables, tmp_path):
    df = tabkit.read_table(tables["weighted"], weights=True)
    ddf = split(df, [100, 200])
    bad = df.copy()
    bad.loc[250, "#"] = -2.0
    cases = [
        (lambda: tkd.holepunch(ddf, ["nope"]), "unknown attribute 'nope'", 11),
        (lambda: tkd.reweigh(ddf, "nope", weights="#"), "unknown class attribute 'nope'", 10),
        (lambda: tkd.reweigh(split(bad, [100, 200]), weights="#"),
         "invalid weight -2.0 in row 250", 20),
        (lambda: tkd.holepunch(ddf, rate="c0=100", weights="#"), None, 31),
    ]
    for call, message, status in cases:
        with pytest.raises(tabkit.Error) as raised:
            call()
        assert raised.value.status == status
        if message:
            assert str(raised.value) == message
    heavy = df.copy()  # rows of 3e38, two in v0_0, one in v0_1: raised, v0_1 overflows
    for value, rows in (("v0_0", 2), ("v0_1", 1)):
        heavy.loc[df.index[df["c0"] == value][:rows], "#"] = 3e38
    # The failures of one machine, with its messages and statuses.
    for frame, options in [
        (bad, {}),
        (df, {"column": "c0", "frequencies": {"v0_1": 2, "nope": 1}}),
        (df, {"column": "c0", "frequencies": {"v0_1": -1.0}}),
        (heavy, {"column": "c0", "total": -1}),
        (df, {"total": float("inf")}),
        (df, {"resample": "sideways"}),
        (df, {"resample": "lower", "total": 2.0}),
    ]:
        with pytest.raises(tabkit.Error) as one:
            tabkit.reweigh(frame, weights="#", **options)
        with pytest.raises(tabkit.Error) as many:
            tkd.reweigh(split(frame, [100, 200]), weights="#", **options)
        assert (str(many.value), many.value.status) == (str(one.value), one.value.status)
    # A record in a later block: the file's name and the record number of one read.
    bad_file = tmp_path / "bad.tab"
    bad_file.write_text("a b\n# note\n1 2\n3 4\n5 6\n7\n9 10\n")
    with pytest.raises(tabkit.Error) as one:
        tabkit.read_table(bad_file)
    for blocksize in (None, 5, 14):
        with pytest.raises(tabkit.Error) as many:
            tkd.read_table(bad_file, blocksize=blocksize).compute()
        # Where the programs' table step reads, the field counts are added (read again from
        # the file); the block reads may not add them.
        counts = " (2 fields expected, 1 found)"
        assert str(many.value).removesuffix(counts) == str(one.value).removesuffix(counts)
        assert many.value.status == one.value.status


def test_a_worker_killed_mid_job_gives_the_same_result(client, tables):
    df = tabkit.read_table(tables["large"])

    def slow(frame):
        time.sleep(0.4)
        return frame

    quick = tkd.holepunch(split(df, [10000, 30000]), percent=15, seed=4, mask=True)[1].compute()
    ddf = split(df, partitionings(len(df))["7"]).map_partitions(slow, meta=df.iloc[:0])
    pids = list(client.run(os.getpid).values())
    killer = threading.Timer(0.6, os.kill, (pids[0], signal.SIGKILL))
    killer.start()
    try:
        holes, where = tkd.holepunch(ddf, percent=15, seed=4, mask=True)
        balanced = tkd.reweigh(ddf, "c2")
        where, balanced = dask.compute(where, balanced)
    finally:
        killer.cancel()
    assert where.equals(quick)
    assert np.array_equal(balanced["#"].to_numpy(), tabkit.reweigh(df, "c2")["#"].to_numpy())


@pytest.mark.parametrize("name,args,options", [
    ("small", ["--resample", "lower", "-S5"], {"resample": "lower", "seed": 5}),
    ("nulls", ["--resample", "raise", "-S7", "-c", "c3"], {"resample": "raise", "seed": 7,
                                                           "column": "c3"}),
    ("weighted", ["-n", "--resample", "total", "-S9"], {"resample": "total", "seed": 9,
                                                        "weights": "#"}),
    ("large", ["--resample", "123457", "-S2", "-c", "c1"], {"resample": 123457, "seed": 2,
                                                            "column": "c1"}),
])
def test_resample_gives_the_rows_of_the_program(client, tables, run, tmp_path, name, args,
                                                options):
    out = tmp_path / "rows.tab"
    run("reweigh", [*args, tables[name]], out)
    expected = tabkit.read_table(out).astype(object).fillna("?").values.tolist()
    df = tabkit.read_table(tables[name], weights="weights" in options)
    for cuts in partitionings(len(df)).values():
        got = tkd.reweigh(split(df, cuts), **options).compute()
        assert got.astype(object).fillna("?").values.tolist() == expected, cuts
