"""read_table and write_table: round trips through every dialect and compression, the bytes of
the programs, DataFrames of other dtypes."""

import gzip

import numpy as np
import pandas as pd
import pytest

import tabkit


def frame():
    """Categoricals with nulls, a value that needs quotes in the dialects, a one-value column,
    non-ASCII text and bytes that are no UTF-8."""
    return pd.DataFrame({
        "name": pd.Categorical(["a", "b, c", None, "say \"hi\"", "a"], categories=["b, c", "a", "say \"hi\""]),
        "size": pd.Categorical(["small", "small", "large", None, "small"]),
        "only": pd.Categorical(["x"] * 5),
        "text": pd.Categorical(["grün", "\udcff\udcfe", "grün", "ß", None]),
    })


# suffix, write options, read options (None: the same)
DIALECTS = {
    "blank": ({}, None),
    "aligned": ({"align": True}, {}),
    "csv": ({"dialect": "csv"}, None),
    "tsv": ({"dialect": "tsv"}, None),
    "csv-na": ({"dialect": "csv", "null": "NA"}, None),
    "semicolons": ({"sep": ";", "null_chars": "-"}, None),
}


@pytest.mark.parametrize("dialect", DIALECTS)
@pytest.mark.parametrize("suffix", ["", ".gz", ".zst", ".xz"])
def test_round_trip(tmp_path, dialect, suffix):
    written, read = DIALECTS[dialect]
    df = frame()
    if dialect in ("blank", "aligned", "semicolons"):  # no quotes: values without separators
        df["name"] = df["name"].cat.rename_categories(["b_c", "a", "say_hi"])
    path = tmp_path / f"t.tab{suffix}"
    tabkit.write_table(df, path, **written)
    back = tabkit.read_table(path, **(written if read is None else read))
    # Categories come back in the order the reader meets them: the same values and codes.
    pd.testing.assert_frame_equal(back.astype(str), df.astype(str))
    assert all(isinstance(t, pd.CategoricalDtype) for t in back.dtypes)
    assert back.isna().equals(df.isna())


def test_compression_by_content(tmp_path):
    plain = tmp_path / "plain.tab"
    tabkit.write_table(frame()[["size"]], plain)
    packed = tmp_path / "packed.tab"  # gzip data under a plain name
    packed.write_bytes(gzip.compress(plain.read_bytes()))
    assert tabkit.read_table(packed).equals(tabkit.read_table(plain))


@pytest.mark.parametrize("words, options", [
    ([], {}),
    (["-a"], {"align": True}),
    (["--csv", "--null", "NA"], {"dialect": "csv", "null": "NA"}),
    (["-w"], {"names": False}),
    (["-u", "#*"], {"null_chars": "#*"}),
])
def test_write_of_read_is_holepunch_p0(tables, run, tmp_path, words, options):
    for name in ("fruit", "nulls", "csv"):
        if name == "csv" and "--csv" not in words:
            continue
        expected = run("holepunch", [*words, "-p0", tables[name]], tmp_path / "program.tab")
        read_options = {k: v for k, v in options.items() if k in ("dialect", "null", "null_chars")}
        tabkit.write_table(tabkit.read_table(tables[name], **read_options), tmp_path / "py.tab",
                           **options)
        assert (tmp_path / "py.tab").read_bytes() == expected, name


def test_header_file_default_names_and_weights(tmp_path):
    (tmp_path / "names").write_text("a b #\n")
    (tmp_path / "values").write_text("x y 2\nz ? 0.5\n")
    df = tabkit.read_table(tmp_path / "values", header=tmp_path / "names", weights="w")
    assert list(df.columns) == ["a", "b", "w"]
    assert df["w"].dtype == np.float32 and df["w"].tolist() == [2, 0.5]
    assert df["b"].isna().tolist() == [False, True]
    numbered = tabkit.read_table(tmp_path / "values", default_names=True)
    assert list(numbered.columns) == ["1", "2", "3"] and len(numbered) == 2
    tabkit.write_table(df, tmp_path / "out", weights="w")
    assert (tmp_path / "out").read_text() == "a b #\nx y 2\nz ? 0.5\n"


def test_other_dtypes_are_written_as_text(tmp_path):
    df = pd.DataFrame({"i": [1, 2, 3], "f": [0.5, np.nan, 2.0], "s": ["p", None, "q"],
                       "n": pd.array([1, None, 3], dtype="Int64"), "b": [True, False, True]})
    tabkit.write_table(df, tmp_path / "t")
    assert (tmp_path / "t").read_text() == "i f s n b\n1 0.5 p 1 True\n2 ? ? ? False\n3 2.0 q 3 True\n"


@pytest.mark.parametrize("table, options", [("nulls", {}), ("csv", {"dialect": "csv"})])
def test_blocks_of_a_file_read_as_the_file(tables, table, options):
    """A file cut at record boundaries into blocks: the blocks, read with the header's names,
    hold the file's rows; an error names the block's own record."""
    text = tables[table].read_bytes()
    header, _, body = text.partition(b"\n")
    lines = body.splitlines(keepends=True)
    whole = tabkit.read_table(tables[table], **options)
    parts = [tabkit.read_block(b"".join(lines[k:k + 97]), names=list(whole.columns), **options)
             for k in range(0, len(lines), 97)]
    joined = pd.concat([p.astype(object) for p in parts], ignore_index=True)
    pd.testing.assert_frame_equal(joined, whole.astype(object))
    assert tabkit.read_block(text, **options).astype(object).equals(whole.astype(object))
    with pytest.raises(tabkit.Error) as raised:
        tabkit.read_block(lines[0] + b"x\n", names=list(whole.columns), name="part 2", **options)
    assert (raised.value.file, raised.value.record) == ("part 2", 2)


def test_nothing_printed(tmp_path):
    """The programs' steps print progress messages; the package prints none, whatever it calls
    first in a process."""
    import subprocess
    import sys
    script = ("import sys, tabkit, pandas as pd; "
              "tabkit.write_table(pd.DataFrame({'a': ['x']}), sys.argv[1]); "
              "tabkit.read_table(sys.argv[1])")
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "t")],
                          capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")


@pytest.mark.parametrize("value", ["b c", "b\tc", "b\nc", " b", "b ", "?", "", "#b"])
def test_values_that_would_not_read_back(tmp_path, value):
    """Without a quote character, a value that would not read back as itself is refused, and the
    file is left as it was; with the csv dialect it is quoted and reads back."""
    df = pd.DataFrame({"a": ["x", "y"], "b": ["y", value]})
    if value == "#b":  # a comment character first in a record, behind a blank: read back
        df = df[["b", "a"]]
    path = tmp_path / "t.tab"
    path.write_text("old\n")
    if value == "#b":
        tabkit.write_table(df, path)
        pd.testing.assert_frame_equal(tabkit.read_table(path).astype(str), df.astype(str))
    else:
        with pytest.raises(tabkit.Error) as raised:
            tabkit.write_table(df, path)
        assert raised.value.status == 27
        assert str(raised.value) == ("a field of column 'b' would not read back as the same value: "
                                     "no quote character to write it")
        assert path.read_text() == "old\n"
    tabkit.write_table(df, path, dialect="csv")
    back = tabkit.read_table(path, dialect="csv")
    pd.testing.assert_frame_equal(back.astype(object), df.astype(object))


def read_by_pandas(path, **options):
    """The frame read_table gives, made by pandas from the texts: each column a categorical of
    its values in the order of their first row, empty fields null."""
    texts = pd.read_csv(path, dtype=str, keep_default_na=False, na_values=[""], **options)
    return pd.DataFrame({c: pd.Categorical(texts[c], categories=pd.unique(texts[c].dropna()))
                         for c in texts.columns})


@pytest.mark.parametrize("rows", [0, 40_000])
def test_columns_of_many_values(tmp_path, rows):
    """The codes in the widths pandas gives them (one type more from 127 and 32,767 values on),
    the values one string each, nulls, an empty table; written back as the same bytes."""
    counts = {"one": 1, "w126": 126, "w127": 127, "w32766": 32766, "w32767": 32767, "all": rows}
    lines = [",".join(counts)]
    for i in range(rows):
        lines.append(",".join("" if i % 7 == 3 and name != "all" else f"{name}-{i % n}é" * (i % 3)
                              if n > 1 else "x" for name, n in counts.items()))
    path = tmp_path / "t.csv"
    path.write_text("\n".join(lines) + "\n")
    df = tabkit.read_table(path, dialect="csv")
    expected = read_by_pandas(path)
    pd.testing.assert_frame_equal(df, expected)
    assert [df[c].cat.codes.dtype for c in df] == [expected[c].cat.codes.dtype for c in df]
    tabkit.write_table(df, tmp_path / "back.csv", dialect="csv")
    assert (tmp_path / "back.csv").read_bytes() == path.read_bytes()


def test_value_texts_written(tmp_path):
    """The text of each value written: str, bytes as they are, others as their str(), in object
    columns and as categories; a str that encodes to no bytes fails as Python's encoder does."""
    df = pd.DataFrame({"b": [b"\xff\xfe", b"ab", None], "o": [1, "x", 2.5],
                       "c": pd.Categorical([3, 1, 3]), "s": pd.Series(["p", "q", "p"], dtype="string")})
    tabkit.write_table(df, tmp_path / "t")
    assert (tmp_path / "t").read_bytes() == b"b o c s\n\xff\xfe 1 3 p\nab x 1 q\n? 2.5 3 p\n"
    with pytest.raises(UnicodeEncodeError):
        tabkit.write_table(pd.DataFrame({"a": ["\ud800"]}), tmp_path / "u")
