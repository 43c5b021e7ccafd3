"""The two jobs of the programs on DataFrames: holepunch and reweigh."""

from __future__ import annotations

from typing import Iterable, Mapping, Optional, Tuple, Union

import numpy as np
import pandas as pd

from . import _tabkit, _words
from ._errors import Error
from ._frames import check_names, column_weights, text_of, to_codes
from ._words import PathLike


def _with_nulls(column: pd.Series, mask: np.ndarray) -> pd.Series:
    """The column with the masked cells set to its own missing value."""
    dtype = column.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        codes = np.where(mask, -1, column.cat.codes.to_numpy())
        values = pd.Categorical.from_codes(codes, dtype=dtype)
        return pd.Series(values, index=column.index, name=column.name, copy=False)
    if isinstance(dtype, np.dtype) and dtype.kind in "iub":
        # numpy integers and booleans have no missing value: their nullable pandas dtype has.
        nullable = {"b": "boolean"}.get(dtype.kind, dtype.name.replace("int", "Int").replace("uInt", "UInt"))
        column = column.astype(nullable)
    elif isinstance(dtype, np.dtype) and dtype.kind == "O":
        values = column.to_numpy(copy=True)
        values[mask] = None
        return pd.Series(values, index=column.index, name=column.name, copy=False)
    return column.mask(mask)


def _columns(df: pd.DataFrame, weights: Optional[str]) -> list:
    check_names(df)
    if weights is not None and weights not in df.columns:
        raise Error(f"unknown attribute '{weights}'", 11)
    return [c for c in df.columns if weights is None or c != weights]


def _given(value: Union[str, Tuple[str, str]]) -> list[bytes]:
    """COLUMNS[=PERCENT] alone, or (COLUMNS[=PERCENT], GIVEN)."""
    if isinstance(value, str):
        return [_words.text(value)]
    columns, given = value
    return [_words.text(columns), b"--given", _words.text(given)]


def _each(value) -> list:
    return [] if value is None else [value] if isinstance(value, (str, tuple)) else list(value)


def holepunch(
    df: pd.DataFrame,
    columns: Union[None, str, Iterable[str]] = None,
    *,
    exclude: Union[None, str, Iterable[str]] = None,
    percent: float = 10.0,
    seed: Optional[int] = None,
    conserve_memory: bool = False,
    keyed: bool = False,
    rate: Union[None, str, Iterable[str]] = None,
    mar: Union[None, Tuple[str, str], Iterable[Tuple[str, str]]] = None,
    mnar: Union[None, Tuple[str, str], Iterable[Tuple[str, str]]] = None,
    pattern: Union[None, str, Tuple[str, str], Iterable[Union[str, Tuple[str, str]]]] = None,
    weights: Optional[str] = None,
    mask: bool = False,
    threads: Optional[int] = None,
) -> Union[pd.DataFrame, Tuple[pd.DataFrame, pd.DataFrame]]:
    """Sets a percentage of the cells of chosen columns to null, at random, as holepunch does.

    Returns a new DataFrame; with ``mask=True`` also a boolean DataFrame (rows by the columns
    of df but the weight column) of the cells this call set to null. On a DataFrame from
    read_table, the cells are exactly those the program sets on that file with the same
    options and seed. A null is the column's own missing value: -1 codes of a categorical,
    NaN, NaT, None in object columns, pd.NA in nullable columns; numpy integer and boolean
    columns that receive nulls become their nullable pandas dtype (Int64, boolean, ...).
    Columns that are not categorical take part as the text of their values (str), as
    write_table writes them.

    columns: the columns to work on (``-i``: names, glob patterns or comma lists); exclude:
        the columns not to work on (``-x``); neither: every column.
    percent: the share of the cells of those columns to set (``-p``), 0 to 100, rounded to a
        whole number of cells.
    seed: the seed of the random numbers (``-s``); None: the current time.
    conserve_memory: draw single cells until enough that were not null are set, with one bit
        per cell (``-m``); without it the cells are those of a shuffle, and a cell that is
        null already may be drawn again (it counts).
    keyed: choose the cells by keys of seed, column and row (``--keyed``): the same cells for
        any split of the table into parts.
    rate: "COLUMNS=PERCENT", or a list of them: those columns get exactly their own share
        (``--rate``).
    mar: ("COLUMNS[=PERCENT]", "DRIVER:WEIGHTS"), or a list of them: the chance of a null
        depends on the driver column's value (``--mar ... --given ...``); WEIGHTS is
        VALUE=WEIGHT,... or rising, falling, middle, tails over the ranks of numbers.
    mnar: ("COLUMNS[=PERCENT]", "WEIGHTS"), or a list: the same by the column's own value
        (``--mnar ... --given ...``).
    pattern: "COLUMNS[=PERCENT]", optionally with a driver as in mar, or a list: the columns
        go null together in that share of the rows (``--pattern``).
    weights: a weight column, left alone (the programs' ``-n`` field).
    threads: the thread count of this call (None: every processor).

    >>> import tabkit
    >>> df = tabkit.read_table("examples/fruit.tab")
    >>> holes, where = tabkit.holepunch(df, ["colour", "taste"], percent=25, seed=7, mask=True)
    >>> int(where.to_numpy().sum())
    10
    >>> holes["colour"].isna().sum() + holes["taste"].isna().sum()
    10
    >>> keyed = tabkit.holepunch(df, percent=10, seed=7, keyed=True, mar=("size", "fruit:apple=4"))
    """
    names = _columns(df, weights)
    words = [b"holepunch", f"-p{float(percent)!r}".encode()]
    if seed is not None:
        words.append(f"-s{int(seed)}".encode())
    if conserve_memory:
        words.append(b"-m")
    if keyed:
        words.append(b"--keyed")
    for letter, chosen in ((b"-i", columns), (b"-x", exclude)):
        for name in [chosen] if isinstance(chosen, str) else chosen or ():
            words += [letter, _words.text(str(name))]
    for option, values in ((b"--rate", rate), (b"--mar", mar), (b"--mnar", mnar),
                           (b"--pattern", pattern)):
        for value in _each(values):
            words += [option, *_given(value)]
    words += [b"--", b"-", b"-"]
    codes, categories = zip(*(to_codes(df[c]) for c in names)) if names else ((), ())
    cells, _ = _tabkit.holepunch(words, [_words.text(str(c)) for c in names], list(codes),
                                 list(categories), len(df), _words.threads(threads))
    result = {}
    for j, c in enumerate(names):
        column = df[c]
        result[c] = _with_nulls(column, cells[j]) if cells[j].any() else column.copy()
    del codes
    if weights is not None:
        result[weights] = df[weights].copy()
    result = pd.DataFrame(result, index=df.index, copy=False)[list(df.columns)]
    if not mask:
        return result
    return result, pd.DataFrame(cells.T, index=df.index, columns=names, copy=False)


def _frequency_text(frequencies: Mapping[object, object]) -> bytes:
    """A mapping of class values to frequencies as the records of a frequency file: each value
    quoted, each number as Python writes it (strtod reads it back exactly)."""
    lines = []
    for value, frequency in frequencies.items():
        parts = value if isinstance(value, tuple) else (value,)
        fields = " ".join('"' + str(part).replace('"', '""') + '"' for part in parts)
        number = frequency if isinstance(frequency, str) else repr(float(frequency))
        lines.append(f"{fields} {number}\n")
    return _words.text("".join(lines) or "\n")  # an empty record: memory of at least a byte


def reweigh(
    df: pd.DataFrame,
    column: Union[None, str, Iterable[str]] = None,
    *,
    frequencies: Union[None, Mapping[object, float], PathLike] = None,
    total: float = 0.0,
    combine: bool = False,
    weights: Optional[str] = None,
    classes: bool = False,
    resample: Union[None, str, int] = None,
    whole_weights: bool = False,
    seed: Optional[int] = None,
    dialect: Optional[str] = None,
    sep: Optional[str] = None,
    blanks: Optional[str] = None,
    null_chars: Optional[str] = None,
    comments: Optional[str] = None,
    records: Optional[str] = None,
    null: Union[None, str, Iterable[str]] = None,
    threads: Optional[int] = None,
) -> Union[pd.DataFrame, Tuple[pd.DataFrame, pd.DataFrame]]:
    """Rescales the row weights so that the classes of a column reach equal total weights, or
    totals in proportion to given frequencies, as reweigh does.

    Returns a new DataFrame with the weights (float32, the library's precision) in the column
    ``weights`` (or a new last column "#"); with ``classes=True`` also a DataFrame of the
    classes (index: the class values in the order of the frequencies given, then the others;
    "(null)" for rows of a null class if there are any) with the columns tuples, before and
    after (the total weights before and after balancing), as ``reweigh --classes`` shows
    them. On a DataFrame from read_table the weights are exactly those the program writes.

    column: the class column (``-c``), or several (a list, or "a,b"): the combinations of
        their values are the classes; None: the last column (but the weight column).
    frequencies: relative class frequencies, a mapping of class values (tuples of values with
        several class columns) to numbers, or a frequency file of value/frequency records
        (``-q``; a value per class column); classes not given get 1.
    total: the sum of the weights after balancing (``-s``): 0 keeps the total, -1 raises every
        class to the heaviest, -2 lowers every class to the lightest (-1.5, -2.5: the same with
        whole class factors).
    combine: first combine equal rows into one (``-R``), with the sum of their weights: the
        rows come back sorted (nulls first, values in category order), each the first of its
        group, with its index label.
    weights: the column of the row weights (the programs' ``-n`` field); None: 1 each.
    resample: rows instead of weights (``--resample``): each row repeated a whole number of
        times (index labels repeat) so that every class gets exactly its number of rows;
        "lower" (drop rows), "raise" (repeat rows), "total" (keep the total) or a number of
        rows. The result has no weight column.
    whole_weights: whole-number weights whose class totals are exactly the targets of total
        (``--whole-weights``: -2, -1, 0 or a whole number; largest remainder).
    seed: the seed of the rows resample and whole_weights choose (``-S``); None: a new one.
    dialect, sep, blanks, null_chars, comments, records, null: how a frequency file is read,
        as in read_table (the program reads it with the options of the table).
    threads: the thread count of this call (None: every processor).

    >>> import tabkit
    >>> df = tabkit.read_table("examples/fruit.tab")
    >>> balanced = tabkit.reweigh(df)
    >>> balanced.groupby("fruit")["#"].sum().round(4).tolist()
    [4.0, 4.0, 4.0, 4.0, 4.0]
    """
    names = _columns(df, weights)
    words = [b"reweigh", f"-s{float(total)!r}".encode()]
    words += _words.dialect_words(dialect, sep, blanks, null_chars, comments, records, null)
    chosen = [] if column is None else [column] if isinstance(column, str) else list(column)
    for name in chosen:
        words += [b"-c", _words.text(str(name))]
    if combine:
        words.append(b"-R")
    if resample is not None:
        words += [b"--resample", str(resample).encode()]
    if whole_weights:
        words.append(b"--whole-weights")
    if seed is not None:
        words.append(f"-S{int(seed)}".encode())
    text = None
    if isinstance(frequencies, Mapping):
        text = _frequency_text(frequencies)
    elif frequencies is not None:
        words += [b"-q", _words.path(frequencies)]
    words += [b"--", b"-", b"-"]
    w = column_weights(df, weights)
    if w is not None:
        bad = np.flatnonzero(~(w >= 0))
        if len(bad):
            raise Error(f"invalid weight {w[bad[0]]!r} in row {int(bad[0])}", 20)
    # Without combining only the class columns' values matter: the others go as nulls.
    class_names = {part for name in chosen for part in [str(name), *str(name).split(",")]}
    if not chosen and names:
        class_names = {str(names[-1])}
    codes, categories = [], []
    for c in names:
        if combine or str(c) in class_names:
            code, values = to_codes(df[c])
        else:
            code, values = np.full(len(df), -1, dtype=np.int8), []
        codes.append(code)
        categories.append(values)
    rows, new, repeats, class_columns, combinations, order, tuples, before, after = _tabkit.reweigh(
        words, [_words.text(str(c)) for c in names], codes, categories, w, len(df), text,
        _words.threads(threads))
    del codes
    if repeats is not None:
        kept = np.arange(len(df)) if rows is None else rows
        result = df[names].iloc[np.repeat(kept, repeats)].copy()
    else:
        result = df[names] if rows is None else df[names].iloc[rows]
        result = result.copy()
        result[weights if weights is not None else "#"] = new
        if weights is not None:
            result = result[list(df.columns)]
    if not classes:
        return result
    def value(j, k):
        return text_of(categories[j][k])

    keep = list(order) + ([len(tuples) - 1] if tuples[-1] > 0 else [])
    if len(class_columns) == 1:
        labels = [value(class_columns[0], k) for k in order] + ["(null)"] * (len(keep) - len(order))
        index = pd.Index(labels, name=str(names[class_columns[0]]))
    else:
        values = combinations.reshape(-1, len(class_columns))
        labels = [tuple(value(j, values[k][i]) for i, j in enumerate(class_columns)) for k in order]
        labels += [("(null)",) * len(class_columns)] * (len(keep) - len(order))
        index = pd.MultiIndex.from_tuples(labels, names=[str(names[j]) for j in class_columns])
    table = pd.DataFrame({"tuples": tuples[keep], "before": before[keep], "after": after[keep]},
                         index=index)
    return result, table
