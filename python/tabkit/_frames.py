"""Table files as pandas DataFrames: read_table and write_table."""

from __future__ import annotations

import warnings
from typing import Iterable, Optional, Union

import numpy as np
import pandas as pd

from . import _tabkit, _words
from ._errors import Error
from ._words import PathLike


def read_table(
    path: PathLike,
    *,
    dialect: Optional[str] = None,
    sep: Optional[str] = None,
    blanks: Optional[str] = None,
    null_chars: Optional[str] = None,
    comments: Optional[str] = None,
    records: Optional[str] = None,
    null: Union[None, str, Iterable[str]] = None,
    header: Optional[PathLike] = None,
    default_names: bool = False,
    weights: Union[bool, str] = False,
    threads: Optional[int] = None,
) -> pd.DataFrame:
    """Reads a table file as the programs read it, into a DataFrame.

    Every column is nominal, as the programs read it: a pandas categorical whose categories
    are the values in the order the reader met them (the programs' value order); a null field
    is a missing value (code -1). Convert columns of numbers with ``df[c].astype(float)``.

    path: the file; "-" is standard input. Compressed files (gzip, zstd, xz) are recognised
        by their content.
    dialect: "csv" or "tsv" (``--csv``, ``--tsv``): fields separated by commas or tabs only,
        '"' quotes, empty fields are null; None: the default blank-separated text.
    sep, blanks, null_chars, comments, records: the characters of field separators (``-f``),
        blanks (``-b``), null values (``-u``), comments (``-C``) and record separators
        (``-r``), in the programs' notation (``"\\t"`` for a tab); applied after the dialect.
    null: a text, or texts, read as null as well (``--null NA``).
    header: a file whose first record names the columns (``-h``); the table file then holds
        values from its first record on.
    default_names: the columns are named "1", "2", ... and the first record holds values
        (``-d``).
    weights: the last field of every record is its weight (``-n``), read into a float32
        column of this name (True: "#"), the last one.
    threads: the thread count of this call (None: every processor).

    Raises tabkit.Error with the programs' message and exit status for what they reject.

    >>> import tabkit
    >>> df = tabkit.read_table("examples/fruit.tab")
    >>> df.shape
    (20, 5)
    >>> list(df["fruit"].cat.categories)
    ['cherry', 'apple', 'melon', 'plum', 'pear']
    """
    words = [b"tabkit"]
    words += _words.dialect_words(dialect, sep, blanks, null_chars, comments, records, null)
    if header is not None:
        words += [b"-h", _words.path(header)]
    if default_names:
        words.append(b"-d")
    if weights is not False:
        words.append(b"-n")
    words += [b"--", _words.path(path), b"-"]
    columns, cut = _tabkit.read(words, _words.threads(threads))
    if cut is not None:
        count, name, record, field = cut
        warnings.warn(f"{count} field(s) cut to {_tabkit.max_text_length} characters, the first at "
                      f"{name}:{record}({field})", stacklevel=2)
    return _frame(columns, weights)


try:  # the constructors under pandas.Categorical.from_codes, without its checks
    from pandas.core.dtypes.cast import coerce_indexer_dtype

    _from_fastpath = pd.CategoricalDtype._from_fastpath
    _simple_new = pd.Categorical._simple_new
except (ImportError, AttributeError):  # pragma: no cover (a pandas without them)
    _from_fastpath = None


def _categorical(codes: np.ndarray, values: np.ndarray) -> pd.Categorical:
    """The categorical of a column read: codes over the values of its domain, which are
    distinct and never missing. from_codes checks that again with a hash table of the values,
    which takes longer than reading a column of distinct numbers; the same categorical is made
    without the checks where pandas has the constructors for it."""
    if _from_fastpath is None:
        return pd.Categorical.from_codes(codes, dtype=pd.CategoricalDtype(values))
    dtype = _from_fastpath(values, False)
    return _simple_new(coerce_indexer_dtype(codes, dtype.categories), dtype)


def _frame(columns, weights: Union[bool, str]) -> pd.DataFrame:
    """The DataFrame of the columns the module read."""
    names, codes, categories, weight = columns
    frame = {name: _categorical(code, values) for name, code, values in zip(names, codes, categories)}
    if weight is not None:
        frame["#" if weights is True else str(weights)] = weight
    return pd.DataFrame(frame, copy=False)


def read_block(
    data: Union[bytes, bytearray, memoryview],
    *,
    names: Optional[Iterable[str]] = None,
    name: str = "<block>",
    dialect: Optional[str] = None,
    sep: Optional[str] = None,
    blanks: Optional[str] = None,
    null_chars: Optional[str] = None,
    comments: Optional[str] = None,
    records: Optional[str] = None,
    null: Union[None, str, Iterable[str]] = None,
    default_names: bool = False,
    weights: Union[bool, str] = False,
    threads: Optional[int] = None,
) -> pd.DataFrame:
    """Reads whole records of a table file held in memory (a block cut at record boundaries,
    such as a part of a large file), as read_table reads a file with the same options.

    names: the column names; the block then holds values from its first record on (the header
        of the file read elsewhere). None: the block's first record names the columns (or,
        with default_names, "1", "2", ...).
    name: the name messages give the block (``name:record(field): ...``; records count from
        the block's first).
    The other options are those of read_table. The categories of each column are in the order
    the reader met the values in this block.

    >>> import tabkit
    >>> tabkit.read_block(b"red small\\ngreen large\\n", names=["colour", "size"]).shape
    (2, 2)
    """
    words = [b"tabkit"]
    words += _words.dialect_words(dialect, sep, blanks, null_chars, comments, records, null)
    if default_names:
        words.append(b"-d")
    if weights is not False:
        words.append(b"-n")
    words += [b"--", b"-", b"-"]
    listed = None if names is None else [_words.text(str(n)) for n in names]
    columns = _tabkit.read_block(words, bytes(data), _words.text(name), listed,
                                 _words.threads(threads))
    return _frame(columns, weights)


text_of = _tabkit.text  # the text a value is written as, as str (labels of values written)


def to_codes(column: pd.Series) -> tuple[np.ndarray, Union[np.ndarray, list]]:
    """A column as codes and category values: the categories of a categorical in their order,
    else the values in the order of their first row (pandas.factorize). The module takes the
    text of each value (str as UTF-8, bytes as they are, others as their str()): values of
    object type from their array, others as iterating them gives them (Python scalars; for
    numpy numbers the same as tolist, which makes them faster)."""
    if isinstance(column.dtype, pd.CategoricalDtype):
        codes = column.cat.codes.to_numpy()
        values = column.cat.categories
    else:
        codes, values = pd.factorize(column, sort=False, use_na_sentinel=True)
    if values.dtype == object:
        values = values.to_numpy()
    elif isinstance(values.dtype, np.dtype) and values.dtype.kind in "iufb":
        values = values.to_numpy().tolist()
    else:
        values = list(values)
    return np.ascontiguousarray(codes), values


def check_names(df: pd.DataFrame) -> None:
    """A DataFrame with two columns of one name is no table."""
    twice = df.columns[df.columns.duplicated()]
    if len(twice):
        raise Error(f"duplicate attribute '{twice[0]}'", 16)


def column_weights(df: pd.DataFrame, weights: Optional[str]) -> Optional[np.ndarray]:
    if weights is None:
        return None
    return np.ascontiguousarray(df[weights].to_numpy(dtype=np.float32, na_value=np.nan))


def write_table(
    df: pd.DataFrame,
    path: PathLike,
    *,
    dialect: Optional[str] = None,
    sep: Optional[str] = None,
    blanks: Optional[str] = None,
    null_chars: Optional[str] = None,
    comments: Optional[str] = None,
    records: Optional[str] = None,
    null: Union[None, str, Iterable[str]] = None,
    align: bool = False,
    names: bool = True,
    weights: Optional[str] = None,
    digits: Optional[int] = None,
    weight_name: Optional[str] = None,
    threads: Optional[int] = None,
) -> None:
    """Writes a DataFrame to a table file as the programs write their tables.

    The dialect and character options are those of read_table, and the writer matches them as
    the programs do: what it writes reads back with the same options as the same values
    (quoted where needed with a dialect). Missing values are written as the first null value
    character, or the first ``null`` text. Categorical columns write their category names;
    other columns the text of their values (``str``). The index is not written. Without a
    dialect (no quote character) a value that would not read back as itself (one that holds a
    separator, starts or ends with a blank, is a null value character or a ``null`` text, or
    is empty) raises tabkit.Error (status 27) and no table is written; write such values with
    ``dialect="csv"``, which quotes them.

    path: the file; "-" is standard output. A name ending in ".gz", ".zst" or ".xz" is
        written compressed. A regular file is replaced only by a complete table.
    align: columns aligned with blanks (``-a``).
    names: False writes no header record (``-w``).
    weights: a column written as the weight field, last in every record (headed "#").
    digits: significant digits of the weights written, 1 to 9 (``--digits``; 9 reads back as
        the same float32); None: 6.
    weight_name: the header name of the weight field (``--weight-name``); None: "#".
    threads: the thread count of this call (None: every processor).

    ``write_table(read_table(f), out)`` writes the bytes ``holepunch -p0 f out`` writes, with
    the same options.

    >>> import os, tempfile, tabkit, pandas as pd
    >>> df = pd.DataFrame({"city": ["Oslo", "Bergen, Vestland"], "rain": ["760", None]})
    >>> path = os.path.join(tempfile.mkdtemp(), "rain.csv")
    >>> tabkit.write_table(df, path, dialect="csv", null="NA")
    >>> print(open(path).read(), end="")
    city,rain
    Oslo,760
    "Bergen, Vestland",NA
    """
    check_names(df)
    words = [b"reweigh"]
    words += _words.dialect_words(dialect, sep, blanks, null_chars, comments, records, null)
    if align:
        words.append(b"-a")
    if not names:
        words.append(b"-w")
    if digits is not None:
        words += [b"--digits", str(int(digits)).encode()]
    if weight_name is not None:
        words += [b"--weight-name", _words.text(weight_name)]
    words += [b"--", b"-", _words.path(path)]
    columns = [c for c in df.columns if c != weights] if weights is not None else list(df.columns)
    codes, categories = zip(*(to_codes(df[c]) for c in columns)) if columns else ((), ())
    _tabkit.write(words, [_words.text(str(c)) for c in columns], list(codes), list(categories),
                  column_weights(df, weights), len(df), _words.threads(threads))
