"""The package gives the cells and weights of the programs: their output files and the files
written from the Python results are the same bytes, for several tables, seeds and modes."""

import numpy as np
import pytest

import tabkit

# table, read options (program words, keyword arguments)
READS = {
    "fruit": ([], {}),
    "small": ([], {}),
    "nulls": ([], {}),
    "weighted": (["-n"], {"weights": True}),
    "large": ([], {}),
    "csv": (["--csv"], {"dialect": "csv"}),
}

HOLEPUNCH = [  # program words, keyword arguments
    ([], {}),
    (["-p25"], {"percent": 25}),
    (["-p33.3", "-i", "c1", "-i", "c3"], {"percent": 33.3, "columns": ["c1", "c3"]}),
    (["-p50", "-x", "c0"], {"percent": 50, "exclude": ["c0"]}),
    (["-m", "-p40"], {"conserve_memory": True, "percent": 40}),
    (["-m", "-p95", "-i", "c2"], {"conserve_memory": True, "percent": 95, "columns": ["c2"]}),
    (["-p0"], {"percent": 0}),
    (["-p100"], {"percent": 100}),
    (["--keyed", "-p10"], {"keyed": True, "percent": 10}),
    (["--rate", "c1=20", "--rate", "c2,c3=5"], {"rate": ["c1=20", "c2,c3=5"]}),
    (["--mar", "c2=30", "--given", "c0:v0_1=3,v0_0=0.5"], {"mar": ("c2=30", "c0:v0_1=3,v0_0=0.5")}),
    (["--mnar", "c1", "--given", "v1_2=4"], {"mnar": ("c1", "v1_2=4")}),
    (["--pattern", "c1,c3=15"], {"pattern": "c1,c3=15"}),
]
MECHANISMS = range(8, 13)  # on the generated tables, whose columns they name


def fruit_names(words, options):
    """The example table's columns in place of c0 .. c3."""
    names = {"c0": "colour", "c1": "size", "c2": "skin", "c3": "taste"}
    def rename(v):
        if isinstance(v, list):
            return [rename(c) for c in v]
        return ",".join(names[c] for c in v.split(","))

    words = [rename(w) if w.startswith("c") and w[1:2].isdigit() else w for w in words]
    options = {k: rename(v) if k in ("columns", "exclude", "column") else v
               for k, v in options.items()}
    return words, options

# (table, case, seed): every case on the small tables, a few on the large one
CELL_CASES = [(table, case, seed) for table in READS if table != "large"
              for case in range(len(HOLEPUNCH)) for seed in (1, 7, 123456789)
              if case not in MECHANISMS or table not in ("fruit", "weighted")]
CELL_CASES += [("large", case, 7) for case in (0, 2, 4, 8, 9)]


@pytest.mark.parametrize("table, case, seed", CELL_CASES)
def test_holepunch_cells(tables, run, tmp_path, table, case, seed):
    read_words, read_options = READS[table]
    words, options = HOLEPUNCH[case]
    if table == "fruit":
        words, options = fruit_names(words, options)
    expected = run("holepunch", [*read_words, *words, f"-s{seed}", tables[table]],
                   tmp_path / "program.tab")
    df = tabkit.read_table(tables[table], **read_options)
    weights = "#" if read_options.get("weights") else None
    result, mask = tabkit.holepunch(df, seed=seed, mask=True, weights=weights, **options)
    out = tmp_path / "python.tab"
    written = result.drop(columns=[weights]) if weights else result
    tabkit.write_table(written, out, dialect=read_options.get("dialect"))
    assert out.read_bytes() == expected
    # The mask holds exactly the cells that became null; the dtypes stay categorical.
    names = [c for c in df.columns if c != weights]
    became = result[names].isna().to_numpy() & ~df[names].isna().to_numpy()
    assert np.array_equal(mask.to_numpy(), became)
    assert list(result.dtypes) == list(df.dtypes)


REWEIGH = [  # program words, keyword arguments
    ([], {}),
    (["-R"], {"combine": True}),
    (["-s-1"], {"total": -1}),
    (["-s-2", "-R"], {"total": -2, "combine": True}),
    (["-s1000"], {"total": 1000}),
    (["-s-1.5"], {"total": -1.5}),
    (["-c", "c1"], {"column": "c1"}),
    (["-q", "FRQ"], {"frequencies": "FRQ"}),
    (["-q", "FRQ", "-R", "-c", "c0"], {"frequencies": "FRQ", "combine": True, "column": "c0"}),
    (["--whole-weights", "-s-1", "-S3"], {"whole_weights": True, "total": -1, "seed": 3}),
    (["--resample", "lower", "-S5"], {"resample": "lower", "seed": 5}),
    (["--resample", "150", "-R", "-S5"], {"resample": 150, "combine": True, "seed": 5}),
    (["-c", "c0", "-c", "c1"], {"column": ["c0", "c1"]}),
    (["-c", "c1,c2", "-R", "-s-1"], {"column": "c1,c2", "combine": True, "total": -1}),
]


WEIGHT_CASES = [(table, case) for table in READS if table != "large" for case in range(len(REWEIGH))]
WEIGHT_CASES += [("large", case) for case in (0, 1, 7)]


@pytest.mark.parametrize("table, case", WEIGHT_CASES)
def test_reweigh_weights(tables, run, tmp_path, table, case):
    read_words, read_options = READS[table]
    words, options = REWEIGH[case]
    frq = tmp_path / "classes.frq"
    if table == "fruit":
        words, options = fruit_names(words, options)
        frq.write_text("apple 2\nplum 0.5\n# a comment\ncherry 1e-3\n" if "column" not in options
                       else "red 2\ngreen 0.5\n")
    else:
        classes = options.get("column", "c3" if table in ("small", "csv") else
                              "c5" if table == "nulls" else "c4")
        sep = "," if table == "csv" else " "
        frq.write_text(f"v{classes[1:]}_1{sep}3\nv{classes[1:]}_0{sep}0.25\n")
    words = [str(frq) if w == "FRQ" else w for w in words]
    if "frequencies" in options:
        options["frequencies"] = frq
    expected = run("reweigh", [*read_words, *words, tables[table]], tmp_path / "program.tab")
    df = tabkit.read_table(tables[table], **read_options)
    weights = "#" if read_options.get("weights") else None
    dialect = {"dialect": read_options["dialect"]} if "dialect" in read_options else {}
    result = tabkit.reweigh(df, weights=weights, **options, **dialect)
    out = tmp_path / "python.tab"
    written = {} if "resample" in options else {"weights": "#"}  # resampled rows: no weights
    tabkit.write_table(result, out, dialect=read_options.get("dialect"), **written)
    assert out.read_bytes() == expected


def test_refused_options_are_refused_alike(tables, run, programs, tmp_path):
    import subprocess
    done = subprocess.run([str(programs / "holepunch"), "--quiet", "-i", "c*", "-x", "c0",
                           str(tables["small"]), str(tmp_path / "o")], capture_output=True)
    with pytest.raises(tabkit.Error) as raised:
        tabkit.holepunch(tabkit.read_table(tables["small"]), "c*", exclude="c0")
    assert done.returncode == raised.value.status
    assert done.stderr.decode().endswith(f": {raised.value}\n")


def test_reweigh_frequency_mapping_is_the_file(tables, tmp_path):
    """A mapping gives the weights of the same pairs in a frequency file."""
    df = tabkit.read_table(tables["fruit"])
    frq = tmp_path / "f.frq"
    frq.write_text("apple 2\nplum 0.5\n")
    by_file = tabkit.reweigh(df, frequencies=frq)
    by_mapping = tabkit.reweigh(df, frequencies={"apple": 2, "plum": 0.5})
    assert by_file.equals(by_mapping)
    assert tabkit.reweigh(df, frequencies={}).equals(tabkit.reweigh(df))


def test_reweigh_classes_table(tables):
    df = tabkit.read_table(tables["fruit"])
    _, classes = tabkit.reweigh(df, frequencies={"plum": 3}, classes=True)
    assert list(classes.index) == ["plum", "cherry", "apple", "melon", "pear"]
    assert classes["tuples"].sum() == 20
    assert classes["before"].sum() == pytest.approx(20)
    assert classes.loc["plum", "after"] == pytest.approx(3 * classes.loc["apple", "after"])


@pytest.mark.parametrize("threads", [1, 3])
def test_thread_counts_give_the_same_result(tables, threads):
    df = tabkit.read_table(tables["large"], threads=threads)
    assert df.equals(tabkit.read_table(tables["large"], threads=8))
    holes = tabkit.holepunch(df, seed=3, threads=threads)
    assert holes.equals(tabkit.holepunch(df, seed=3, threads=8))
    combined = tabkit.reweigh(df, combine=True, threads=threads)
    assert combined.equals(tabkit.reweigh(df, combine=True, threads=8))


@pytest.mark.parametrize("table", ["fruit", "weighted"])
def test_weight_field_digits_and_name(tables, run, tmp_path, table):
    read_words, read_options = READS[table]
    expected = run("reweigh", [*read_words, "-s-1", "--digits", "9", "--weight-name", "w",
                               tables[table]], tmp_path / "program.tab")
    df = tabkit.read_table(tables[table], **read_options)
    result = tabkit.reweigh(df, total=-1, weights="#" if read_options else None)
    tabkit.write_table(result, tmp_path / "python.tab", weights="#", digits=9, weight_name="w")
    assert (tmp_path / "python.tab").read_bytes() == expected
    with pytest.raises(tabkit.Error) as raised:
        tabkit.write_table(result, tmp_path / "o", weights="#", digits=10)
    assert "digits" in str(raised.value)


def test_several_class_columns_with_frequencies(tables, run, tmp_path):
    frq = tmp_path / "f.frq"
    frq.write_text("red apple 3\ngreen apple 0.5\n")
    expected = run("reweigh", ["-c", "colour,fruit", "-q", frq, tables["fruit"]],
                   tmp_path / "program.tab")
    df = tabkit.read_table(tables["fruit"])
    for frequencies in (frq, {("red", "apple"): 3, ("green", "apple"): 0.5}):
        result, classes = tabkit.reweigh(df, ["colour", "fruit"], frequencies=frequencies,
                                         classes=True)
        tabkit.write_table(result, tmp_path / "python.tab", weights="#")
        assert (tmp_path / "python.tab").read_bytes() == expected
        assert classes.index.names == ["colour", "fruit"]
        assert classes.index[:2].tolist() == [("red", "apple"), ("green", "apple")]
        assert classes.loc[("red", "apple"), "after"] == pytest.approx(
            6 * classes.loc[("green", "apple"), "after"])
