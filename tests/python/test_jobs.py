"""holepunch and reweigh on DataFrames of any dtypes, the programs' errors as tabkit.Error,
two threads at once, the pictures."""

import pickle
import threading

import numpy as np
import pandas as pd
import pytest

import tabkit


def mixed():
    n = 200
    rng = np.random.default_rng(5)
    return pd.DataFrame({
        "cat": pd.Categorical(rng.choice(["a", "b", "c"], n)),
        "int": rng.integers(0, 9, n),
        "float": rng.random(n).astype(np.float32),
        "obj": rng.choice(["x", "y"], n).astype(object),
        "str": pd.array(rng.choice(["p", "q"], n), dtype="string"),
        "nint": pd.array(rng.integers(0, 3, n), dtype="Int16"),
        "bool": rng.random(n) < 0.5,
        "when": pd.to_datetime(rng.integers(0, 10**9, n), unit="s"),
    }, index=pd.RangeIndex(100, 100 + n))


def test_holepunch_keeps_dtypes_and_uses_their_missing_values():
    df = mixed()
    result, mask = tabkit.holepunch(df, percent=30, seed=2, mask=True)
    assert mask.shape == df.shape and result.index.equals(df.index)
    expected = dict(df.dtypes, int=pd.Int64Dtype(), bool=pd.BooleanDtype())
    assert dict(result.dtypes) == expected
    assert mask.to_numpy().sum() == round(0.3 * df.size)
    assert result.isna().equals(mask)
    kept = ~mask.to_numpy()
    for j, c in enumerate(df.columns):
        assert (result[c][kept[:, j]].astype(object) == df[c][kept[:, j]].astype(object)).all()
    assert result["obj"][mask["obj"]].map(lambda v: v is None).all()
    assert df.isna().to_numpy().sum() == 0  # the input is unchanged


def test_holepunch_of_a_frame_is_that_of_its_file(tmp_path):
    """Any DataFrame gets the cells its table file gets, other dtypes included."""
    df = mixed().drop(columns="when")  # its text holds a blank
    tabkit.write_table(df, tmp_path / "t")
    from_file = tabkit.holepunch(tabkit.read_table(tmp_path / "t"), seed=9, mask=True)[1]
    from_frame = tabkit.holepunch(df, seed=9, mask=True)[1]
    assert np.array_equal(from_file.to_numpy(), from_frame.to_numpy())


def test_reweigh_of_other_dtypes_and_weights():
    df = mixed()
    df["w"] = np.linspace(0, 2, len(df))
    result = tabkit.reweigh(df, "obj", weights="w")
    assert list(result.columns) == list(df.columns) and result["w"].dtype == np.float32
    totals = result.groupby("obj")["w"].sum()
    assert totals["x"] == pytest.approx(totals["y"], rel=1e-6)
    assert totals.sum() == pytest.approx(df["w"].sum(), rel=1e-6)
    combined = tabkit.reweigh(df[["cat", "bool"]], combine=True)
    assert len(combined) == 6 and combined["#"].sum() == pytest.approx(len(df))
    assert combined.index.isin(df.index).all()


ERRORS = [  # call, exit status, message
    (lambda t: tabkit.read_table(t / "none"), 2, "cannot open file {t}/none (No such file or directory)"),
    (lambda t: tabkit.read_table(t / "ragged"), 18,
     "{t}/ragged:3(1): wrong number of fields/columns (2 fields expected, 1 found)"),
    (lambda t: tabkit.read_table(t / "quote", dialect="csv"), 25,
     "{t}/quote:2(1): quote not closed before the end of the input"),
    (lambda t: tabkit.read_table(t / "weights", weights=True), 20,
     "{t}/weights:2(2): invalid attribute value 'x'"),
    (lambda t: tabkit.write_table(pd.DataFrame({"a": ["1"]}), t / "o", null="a b"), 23,
     "null text 'a b' cannot be written: it would not read back as a null value"),
    (lambda t: tabkit.write_table(pd.DataFrame({"a": ["1"]}), t / "no/such/o"), 2,
     "cannot open file {t}/no/such/o (No such file or directory)"),
    (lambda t: tabkit.holepunch(FRAME, ["nope"]), 11, "unknown attribute 'nope' (columns: 'a', 'b')"),
    (lambda t: tabkit.holepunch(FRAME, ["a"], exclude=["b"]), 10, "both include and exclude used"),
    (lambda t: tabkit.holepunch(FRAME, percent=101), 9, "invalid percentage 101"),
    (lambda t: tabkit.holepunch(FRAME.iloc[:, :0]), 12, "no columns to work on"),
    (lambda t: tabkit.reweigh(FRAME, "nope"), 10, "unknown class attribute 'nope' (columns: 'a', 'b')"),
    (lambda t: tabkit.reweigh(FRAME, total=float("inf")), 22, "invalid weight sum inf"),
    (lambda t: tabkit.reweigh(FRAME, frequencies={"y": -1}), 16,
     "<frequencies>:1(2): invalid number -1.0"),
    (lambda t: tabkit.reweigh(FRAME, frequencies={"z": 1}), 13,
     "<frequencies>:1(1): unknown attribute value 'z'"),
    (lambda t: tabkit.reweigh(FRAME, frequencies=t / "none"), 2, "cannot open file {t}/none (No such file or directory)"),
    (lambda t: tabkit.reweigh(FRAME.assign(w=-1.0), weights="w"), 20, "invalid weight -1.0 in row 0"),
    (lambda t: tabkit.reweigh(FRAME.assign(w=3e38), combine=True, weights="w"), 24,
     "combined weight out of range"),
    (lambda t: tabkit.reweigh(pd.DataFrame({"a": [1], "a ": [2]}).rename(columns={"a ": "a"})), 16,
     "duplicate attribute 'a'"),
    (lambda t: tabkit.write_table(pd.DataFrame({1: ["x"], "1": ["y"]}), t / "o"), 16,
     "duplicate attribute '1'"),
    (lambda t: tabkit.write_table(pd.DataFrame({"a": ["x\0y", "x"]}), t / "o"), 20,
     "invalid attribute value 'x\\x00...'"),
    (lambda t: tabkit.write_table(pd.DataFrame({"a": ["x", "y"], "b": ["v", "b\0z"],
                                                "c": ["c\0w", "u"]}), t / "o"), 20,
     "invalid attribute value 'b\\x00...'"),
    (lambda t: tabkit.holepunch(pd.DataFrame({"a\0b": ["x"]})), 20,
     "invalid attribute value 'a\\x00...'"),
]
FRAME = pd.DataFrame({"a": ["x", "x"], "b": ["y", "y"]})


@pytest.mark.parametrize("case", range(len(ERRORS)))
def test_errors_carry_the_programs_status_and_message(tmp_path, case):
    (tmp_path / "ragged").write_text("a b\n1 2\n3\n")
    (tmp_path / "quote").write_text('a\n"open\n')
    (tmp_path / "weights").write_text("a #\n1 x\n")
    call, status, message = ERRORS[case]
    with pytest.raises(tabkit.Error) as raised:
        call(tmp_path)
    error = raised.value
    assert isinstance(error, ValueError)
    assert (error.status, str(error)) == (status, message.format(t=tmp_path))
    if ":" in message and "(" in message and message.index(":") < message.index("("):  # positioned
        assert (error.file, error.record) == (message.format(t=tmp_path).split(":")[0],
                                              int(message.split(":")[1].split("(")[0]))
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.status, str(copy)) == (error.status, str(error))


def test_bad_arguments_are_python_errors():
    with pytest.raises(ValueError):
        tabkit.read_table("x", dialect="xlsx")
    with pytest.raises(ValueError):
        tabkit.holepunch(FRAME, threads=0)


def test_two_threads_at_once(tables):
    df = tabkit.read_table(tables["large"])
    expected = [tabkit.holepunch(df, seed=s, threads=2) for s in (1, 2)]
    weights = tabkit.reweigh(df, combine=True)
    results, failures = {}, []

    def work(k):
        try:
            for _ in range(3):
                results[k] = (tabkit.holepunch(df, seed=k + 1, threads=2),
                              tabkit.reweigh(df, combine=True, threads=2))
        except Exception as error:  # reported below
            failures.append(error)

    threads = [threading.Thread(target=work, args=(k,)) for k in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    for k in (0, 1):
        assert results[k][0].equals(expected[k]) and results[k][1].equals(weights)


def test_pictures(tables, tmp_path):
    df = tabkit.read_table(tables["fruit"])
    holes, mask = tabkit.holepunch(df, percent=20, seed=1, mask=True)
    figure = tabkit.plot_missing(mask)
    assert len(figure.axes[0].get_xticklabels()) == 5
    figure.savefig(tmp_path / "missing.png")
    _, classes = tabkit.reweigh(df, classes=True)
    figure = tabkit.plot_classes(classes)
    heights = [bar.get_height() for bar in figure.axes[0].patches]
    assert heights[5:] == pytest.approx([20] * 5)  # after: equal shares of 5 classes
    figure.savefig(tmp_path / "classes.png")


def test_empty_frames(tmp_path):
    empty = pd.DataFrame({"a": pd.Categorical([]), "b": pd.Categorical([])})
    assert tabkit.holepunch(empty, seed=1).shape == (0, 2)
    assert tabkit.reweigh(empty, combine=True).shape == (0, 3)
    assert tabkit.reweigh(empty, resample="lower", seed=1).shape == (0, 2)
    assert tabkit.reweigh(empty, classes=True)[1].empty
    tabkit.write_table(empty, tmp_path / "e")
    assert (tmp_path / "e").read_text() == "a b\n"
    assert tabkit.read_table(tmp_path / "e").shape == (0, 2)
    with pytest.raises(tabkit.Error, match="no \\(class\\) attribute found"):
        tabkit.reweigh(pd.DataFrame())
