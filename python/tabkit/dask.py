"""The jobs of tabkit on a Dask cluster: tables as dask DataFrames, exact over the whole table.

read_table reads table files in blocks with the library's reader, write_table writes one file
per partition, holepunch nulls exactly the cells that one machine chooses with the keyed
selection, whatever the partitioning, and reweigh balances the classes with the weights of one
machine. The work runs on the Dask scheduler in use: a ``distributed.Client`` the caller made
(on a ``distributed.LocalCluster`` or on any scheduler address), else Dask's default one. The
client and the workers exchange only counts, histograms of keys and class sums; the table stays
in its partitions.

>>> import tabkit.dask as tkd
>>> ddf = tkd.read_table("examples/fruit.tab", blocksize=200)
>>> holes = tkd.holepunch(ddf, ["colour"], percent=25, seed=1)
>>> int(holes["colour"].isna().sum().compute())
5
"""

from __future__ import annotations

import glob as _glob
import os
import time
from fractions import Fraction
from typing import Iterable, List, Mapping, Optional, Tuple, Union

import dask
import dask.dataframe as dd
from dask.dataframe.utils import clear_known_categories
import numpy as np
import pandas as pd

from . import _tabkit, _words
from ._errors import Error
from ._frames import column_weights, read_table as _read_frame, text_of, write_table as _write_frame
from ._jobs import _frequency_text, _with_nulls

__all__ = ["read_table", "write_table", "holepunch", "reweigh"]

_MAGIC = (b"\x1f\x8b", b"\x28\xb5\x2f\xfd", b"\xfd7zXZ\x00", b"BZh", b"PK\x03\x04")
_HEAD_BYTES = 1 << 16


# ---------------------------------------------------------------------------------------------
# Files


def _paths(paths) -> List[str]:
    names = [paths] if isinstance(paths, (str, os.PathLike)) else list(paths)
    found: List[str] = []
    for name in map(os.fspath, names):
        matches = sorted(_glob.glob(name)) if _glob.has_magic(name) else [name]
        if not matches:
            raise Error(f"cannot open file {name} (no file matches)", 2)
        found += matches
    return found


def _compressed(path: str) -> bool:
    with open(path, "rb") as f:
        head = f.read(6)
    return any(head.startswith(m) for m in _MAGIC)


def _next_edge(f, edges: bytes, offset: int, size: int) -> int:
    """The offset after the first edge byte at or after offset, or size."""
    f.seek(offset)
    while offset < size:
        chunk = f.read(1 << 16)
        if not chunk:
            return size
        for i, byte in enumerate(chunk):
            if edges[byte]:
                return offset + i + 1
        offset += len(chunk)
    return size


def _read_block(path: str, begin: int, end: int, first: bool, options: dict,
                edges: bytes) -> pd.DataFrame:
    """Bytes begin .. end of a file as a table of its own, read by the library's reader: the
    first block as the file's start, the others with the file's names (its first record, the
    header file, or numbers). The block is read from a memory file (memfd) by read_table:
    in the workers this keeps less memory after each block than reading from bytes."""
    with open(path, "rb") as f:
        f.seek(begin)
        data = f.read(end - begin)
    fd = os.memfd_create("tabkit-block")
    try:
        os.write(fd, data)
        del data
        options = dict(options)
        if not first and options.get("header") is None and not options.get("default_names"):
            options["header"] = path
        name = f"/proc/self/fd/{fd}"
        try:
            return _read_frame(name, threads=1, **options)
        except Error as error:
            raise _block_error(error, name, path, begin, edges) from None
    finally:
        os.close(fd)


def _block_error(error: Error, name: str, path: str, begin: int, edges: bytes) -> Error:
    """A block's error as the file's: its name, and the records before the block (one per edge
    byte) added to the record number."""
    text = error.message
    if error.record is not None and error.file == name:
        before = 0
        with open(path, "rb") as f:
            left = begin
            while left > 0:
                data = f.read(min(left, 1 << 20))
                if not data:
                    break
                left -= len(data)
                before += sum(data.count(bytes([b])) for b in range(256) if edges[b])
        text = f"{path}:{error.record + before}({error.field}): " + \
            text[len(f"{name}:{error.record}({error.field}): "):]
    return Error(text.replace(name, path), error.status)


def _unknown_categories(frame: pd.DataFrame) -> pd.DataFrame:
    """An empty frame of the columns, each categorical of categories not known yet."""
    meta = frame.iloc[:0].copy()
    for c in meta.columns:
        if isinstance(meta[c].dtype, pd.CategoricalDtype):
            meta[c] = clear_known_categories(meta[[c]])[c]
    return meta


def read_table(
    paths: Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]],
    *,
    blocksize: Optional[int] = 64 << 20,
    dialect: Optional[str] = None,
    sep: Optional[str] = None,
    blanks: Optional[str] = None,
    null_chars: Optional[str] = None,
    comments: Optional[str] = None,
    records: Optional[str] = None,
    null: Union[None, str, Iterable[str]] = None,
    header=None,
    default_names: bool = False,
    weights: Union[bool, str] = False,
) -> dd.DataFrame:
    """Table files as a dask DataFrame, read in blocks by the library's reader.

    paths: a file, a glob pattern ("data/part-*.tab") or a list of them; the files are
        partitions in name order, all with the same columns.
    blocksize: bytes per partition of a file that is not compressed and has no quote
        character: the file is cut after the first byte that ends a record wherever the reader
        meets it (a record separator that is no blank and no field separator), at or after
        each multiple of blocksize, as the library's parallel reader cuts it. Compressed files
        and files with quotes (``dialect="csv"``, ``"tsv"``) are one partition each; None: one
        partition per file.
    The other options are those of tabkit.read_table. Each partition's columns are
    categoricals of the values in the order the block met them (the categories differ between
    partitions: ``ddf.categorize()`` unifies them). Errors name the file and the record as
    one read of it does.

    >>> import tabkit.dask as tkd
    >>> ddf = tkd.read_table("examples/fruit.tab", blocksize=200)
    >>> ddf.npartitions, len(ddf)
    (5, 20)
    """
    options = dict(dialect=dialect, sep=sep, blanks=blanks, null_chars=null_chars,
                   comments=comments, records=records, null=null, header=header,
                   default_names=default_names, weights=weights)
    words = [b"tabkit"] + _words.dialect_words(dialect, sep, blanks, null_chars, comments,
                                               records, null) + [b"--", b"-", b"-"]
    edges, quoted = _tabkit.record_edges(words)
    blocks = []
    for path in _paths(paths):
        size = os.path.getsize(path) if os.path.isfile(path) else -1
        if blocksize is None or quoted or size < 0 or not any(edges) or _compressed(path):
            blocks.append((path, None, None))
            continue
        cuts = [0]
        with open(path, "rb") as f:
            at = blocksize
            while at < size:
                edge = _next_edge(f, edges, at, size)
                if cuts[-1] < edge < size:
                    cuts.append(edge)
                at += blocksize
        cuts.append(size)
        blocks += [(path, a, b) for a, b in zip(cuts, cuts[1:])] or [(path, 0, 0)]
    if not blocks:
        raise Error("no table files", 2)

    def piece(path, begin, end):
        if begin is None:
            return _read_frame(path, threads=1, **options)
        return _read_block(path, begin, end, begin == 0, options, edges)

    path, begin, end = blocks[0]
    if begin is None:
        head = _read_frame(path, threads=1, **options)
    else:
        with open(path, "rb") as f:
            stop = _next_edge(f, edges, min(end, _HEAD_BYTES), end) if end > _HEAD_BYTES else end
        head = _read_block(path, begin, stop, True, options, edges)
    meta = _unknown_categories(head)
    parts = [dask.delayed(piece, pure=True)(*b) for b in blocks]
    return dd.from_delayed(parts, meta=meta, verify_meta=False)


def write_table(ddf: dd.DataFrame, path: str, *, compute: bool = True, **options):
    """Writes every partition to a file of its own, as tabkit.write_table writes a table.

    path: a name with one "*", which becomes the partition's number, with leading zeros so that
        the names sort in partition order (``"out/part-*.tab"``;
        ``"part-*.tab.gz"`` writes compressed files); every file is a complete table with the
        names record (unless ``names=False``), so that read_table reads the files back in
        order as the same table. The options are those of tabkit.write_table; the thread
        count is 1 per partition.
    compute: False returns the dask.delayed object of the writes instead of writing now.

    >>> import tabkit.dask as tkd
    >>> ddf = tkd.read_table("examples/fruit.tab", blocksize=200)
    >>> tkd.write_table(ddf, "/tmp/fruit-*.tab")
    ['/tmp/fruit-0.tab', '/tmp/fruit-1.tab', '/tmp/fruit-2.tab', '/tmp/fruit-3.tab', '/tmp/fruit-4.tab']
    """
    path = os.fspath(path)
    if path.count("*") != 1:
        raise ValueError(f"path must hold one '*' for the partition number, not {path!r}")
    digits = len(str(ddf.npartitions - 1))
    names = [path.replace("*", f"{i:0{digits}d}") for i in range(ddf.npartitions)]

    def write(frame, name):
        _write_frame(frame, name, threads=1, **options)
        return name

    writes = [dask.delayed(write)(part, name) for part, name in zip(ddf.to_delayed(), names)]
    done = dask.delayed(list)(writes)
    return list(done.compute()) if compute else done


# ---------------------------------------------------------------------------------------------
# Reductions over the partitions


def _tree(items: list, combine):
    """The delayed items combined pairwise, in partition order, as a tree of tasks."""
    while len(items) > 1:
        items = [dask.delayed(combine)(*items[i:i + 2]) if i + 1 < len(items) else items[i]
                 for i in range(0, len(items), 2)]
    return items[0]


def _select(z, parts, offsets, histograms, equal, too_few=None):
    """The thresholds of selections of z[s] smallest keys over the partitions, as the keyed
    selection's protocol finds them: rounds of summed histograms (histograms(part, offset,
    prefixes, bits) per partition, bits -1 for a search that is done), then, where a threshold
    has ties, the equal counts per partition (equal(part, offset, keys)), shared out in
    partition order. too_few(s, search) raises for a selection with fewer keys than z[s].
    Returns the keys and per selection the ties of each partition."""
    searches = [_tabkit.key_search_start(n) for n in z]
    while not all(s.done for s in searches):
        prefixes = [s.prefix for s in searches]
        bits = [-1 if s.done else s.bits for s in searches]
        tasks = [dask.delayed(histograms)(p, o, prefixes, bits) for p, o in zip(parts, offsets)]
        summed = _tree(tasks, np.add).compute()
        for i, search in enumerate(searches):
            if not search.done:
                searches[i], ok = _tabkit.key_search_step(search, summed[i])
                if not ok and too_few:
                    too_few(i, searches[i])
    keys = [s.key for s in searches]
    ties = [[0] * len(parts) for _ in searches]
    if any(s.ties for s in searches):
        counts = dask.compute(*[dask.delayed(equal)(p, o, keys) for p, o in zip(parts, offsets)])
        for i, search in enumerate(searches):
            left = search.ties
            for number, part in enumerate(counts):
                ties[i][number] = min(int(part[i]), left)
                left -= ties[i][number]
    return keys, ties


def _lengths(ddf: dd.DataFrame) -> List[int]:
    return [int(n) for n in ddf.map_partitions(len).compute()]


# ---------------------------------------------------------------------------------------------
# holepunch


def _count_of(percentage: float, columns: int, rows: int) -> int:
    """The cells of a percentage, as the program rounds: p x 0.01 x cells + 0.4999."""
    return int(percentage * 0.01 * columns * rows + 0.4999)


def _rates(rate) -> dict:
    """The percentages of rate= by column name: a mapping, or texts COLUMNS=PERCENT."""
    if rate is None:
        return {}
    if isinstance(rate, Mapping):
        return dict(rate)
    found = {}
    for text in [rate] if isinstance(rate, str) else rate:
        columns, sign, percent = str(text).rpartition("=")
        try:
            value = float(percent)
        except ValueError:
            value = None
        if not sign or not columns or value is None:
            raise Error(f"invalid argument '{text}' of option --rate (COLUMNS=PERCENT)", 7)
        for column in columns.split(","):
            found[column] = value
    return found


def _chosen(names: list, columns, exclude, rates: Mapping) -> Tuple[List[int], dict]:
    """The indices of the chosen columns and the percentage of each column with a rate."""
    index = {str(c): k for k, c in enumerate(names)}

    def indices(chosen):
        found = []
        for name in [chosen] if isinstance(chosen, str) else chosen or ():
            if str(name) not in index:
                raise Error(f"unknown attribute '{name}'", 11)
            found.append(index[str(name)])
        return found

    include, leave = indices(columns), set(indices(exclude))
    own = dict(zip(indices(list(rates)), rates.values()))
    if columns is None and exclude is None:
        uniform = [] if own else list(range(len(names)))
    elif columns is None:
        uniform = [k for k in range(len(names)) if k not in leave]
    else:
        uniform = [k for k in include if k not in leave]
    for k in leave:
        own.pop(k, None)
    chosen = sorted(set(uniform) | set(own))
    if not chosen:
        raise Error("no columns to work on", 12)
    for k, p in own.items():
        if not 0 <= float(p) <= 100:
            raise Error(f"invalid percentage {p!r} of column '{names[k]}'", 13)
    return chosen, own


def _part(frame, names, chosen, offset, seed, selections):
    nulls = [np.ascontiguousarray(frame[names[k]].isna().to_numpy(dtype=bool)) for k in chosen]
    return _tabkit.part(chosen, nulls, offset, seed, selections)


def _histograms(frame, names, chosen, offset, seed, selections, prefixes, bits):
    return _tabkit.key_histograms(_part(frame, names, chosen, offset, seed, selections),
                                  prefixes, bits)


def _counts(frame, names, chosen, offset, seed, selections, keys):
    return _tabkit.key_counts(_part(frame, names, chosen, offset, seed, selections), keys)


def _apply(frame, names, chosen, offsets, seed, selections, keys, ties, weights, mask,
           partition_info=None):
    number = partition_info["number"] if partition_info else 0
    part = _part(frame, names, chosen, offsets[number], seed, selections)
    cells = _tabkit.key_chosen(part, keys, [t[number] for t in ties])
    if mask:
        return pd.DataFrame(cells, index=frame.index, columns=[names[k] for k in chosen])
    result = frame.copy(deep=False)
    for j, k in enumerate(chosen):
        if cells[:, j].any():
            result[names[k]] = _with_nulls(frame[names[k]], cells[:, j])
    return result


def holepunch(
    ddf: dd.DataFrame,
    columns: Optional[Iterable[str]] = None,
    *,
    exclude: Optional[Iterable[str]] = None,
    percent: float = 10.0,
    rate: Union[None, str, Iterable[str], Mapping[str, float]] = None,
    seed: Optional[int] = None,
    weights: Optional[str] = None,
    mask: bool = False,
) -> Union[dd.DataFrame, Tuple[dd.DataFrame, dd.DataFrame]]:
    """Sets exactly a percentage of the cells of chosen columns to null, by keyed selection:
    the same cells for every partitioning, the cells one machine chooses with the keyed
    selection and the same seed.

    Every cell gets a 64-bit key from the seed, its column's index and its row number in the
    whole table; the cells with the smallest keys (ties by row, then column) become null,
    among the cells not null already. The keys are found in rounds of histograms over the
    partitions (at most four, and one of counts for ties); the client keeps only the summed
    histograms and thresholds. The rounds compute the partitions of ddf again: persist ddf
    first (``ddf.persist()``) when it is expensive to compute.

    columns, exclude: the columns to work on, as tabkit.holepunch (neither: all but the
        weight column).
    percent: the share of all chosen cells together (rounded to whole cells as the program
        rounds), or with rate the share of each column of columns on its own.
    rate: a percentage per column, as tabkit.holepunch takes it (``"income=20"``, a list of
        such texts, a comma list of columns before "=") or as a mapping ({"income": 20,
        "age": 5}): each column gets exactly its
        own count of nulls; the columns of columns (if given) get percent each.
    seed: the seed (None: the current time in seconds).
    weights: a weight column, left alone.
    mask: also return a boolean dask DataFrame of the cells set to null (the chosen columns).

    Raises tabkit.Error on the client: an unknown column (status 11), no columns (12), a
    count the cells not null cannot meet (31).

    >>> import tabkit.dask as tkd
    >>> ddf = tkd.read_table("examples/fruit.tab", blocksize=200)
    >>> holes = tkd.holepunch(ddf, rate=["colour=50", "taste=10"], seed=3)
    >>> holes[["colour", "taste"]].isna().sum().compute().tolist()
    [10, 2]
    """
    names = [c for c in ddf.columns if weights is None or c != weights]
    if weights is not None and weights not in ddf.columns:
        raise Error(f"unknown attribute '{weights}'", 11)
    if not 0 <= float(percent) <= 100:
        raise Error(f"invalid percentage {percent!r}", 13)
    rates = _rates(rate)
    chosen, own = _chosen(names, columns, exclude, rates)
    seed = int(time.time()) if seed is None else int(seed)
    seed &= (1 << 64) - 1
    lengths = _lengths(ddf)
    rows = sum(lengths)
    offsets = list(np.cumsum([0] + lengths[:-1]).tolist())
    if rates:
        selections = [[j] for j in range(len(chosen))]
        z = [_count_of(float(own.get(k, percent)), 1, rows) for k in chosen]
    else:
        selections = [list(range(len(chosen)))]
        z = [_count_of(float(percent), len(chosen), rows)]
    parts = ddf.to_delayed()
    fixed = (names, chosen)

    def histograms(part, offset, prefixes, bits):
        return _histograms(part, *fixed, offset, seed, selections, prefixes, bits)

    def equal(part, offset, keys):
        return _counts(part, *fixed, offset, seed, selections, keys)[:, 1]

    def too_few(i, search):
        _too_few([names[chosen[j]] for j in selections[i]], z[i], search.eligible)

    keys, ties = _select(z, parts, offsets, histograms, equal, too_few)
    result = ddf.map_partitions(_apply, *fixed, offsets, seed, selections, keys, ties, weights,
                                False, meta=ddf._meta)
    if not mask:
        return result
    meta = pd.DataFrame({names[k]: pd.Series(dtype=bool) for k in chosen})
    where = ddf.map_partitions(_apply, *fixed, offsets, seed, selections, keys, ties, weights,
                               True, meta=meta)
    return result, where


def _too_few(columns, z, eligible):
    if len(columns) > 1:
        raise Error(f"{z} null value(s) asked, but only {eligible} cell(s) are not null", 31)
    raise Error(f"column '{columns[0]}': {z} null value(s) asked, but only {eligible} "
                f"cell(s) that are not null can be set", 31)


# ---------------------------------------------------------------------------------------------
# reweigh

# A float's value is M x 2^(e - 24) with M below 2^24 (numpy's frexp, M whole); sums of such
# values are kept as whole numbers of 2^-_SCALE, exact for every float.
_SCALE = 172
_EXPONENTS = 300  # e + 150 lies in 0 .. 299 for every float


def _exact_sums(codes: np.ndarray, w: np.ndarray, k: int) -> List[int]:
    """The exact weight sum of each code 0 .. k - 1 and, last, of the rows with code -1, as
    whole numbers of 2^-_SCALE."""
    m, e = np.frexp(w.astype(np.float64))
    whole = np.ldexp(m, 24).astype(np.int64)
    bins = (codes.astype(np.int64) + 1) * _EXPONENTS + (e.astype(np.int64) + 150)
    size = (k + 1) * _EXPONENTS
    # Halves of 12 bits each, so that every float64 sum of bincount stays exact (below 2^53).
    high = np.bincount(bins, weights=whole >> 12, minlength=size).reshape(k + 1, _EXPONENTS)
    low = np.bincount(bins, weights=whole & 0xFFF, minlength=size).reshape(k + 1, _EXPONENTS)
    sums = []
    for row in range(k + 1):
        total = 0
        for x in np.flatnonzero(high[row] + low[row]):
            value = (int(high[row, x]) << 12) + int(low[row, x])
            total += value << (int(x) - 150 - 24 + _SCALE)
        sums.append(total)
    return sums[1:] + sums[:1]


def _class_summary(frame: pd.DataFrame, column: str, weights: Optional[str]):
    """The classes of a partition in the order they first appear (their texts), per class its
    rows, exact weight sum and largest weight magnitude, the same of the rows of a null class
    last; the first bad weight's row, or -1."""
    values = frame[column]
    if isinstance(values.dtype, pd.CategoricalDtype):
        codes = values.cat.codes.to_numpy()
        used = pd.unique(codes[codes >= 0])
        texts = [str(values.cat.categories[c]) for c in used]
        remap = np.full(len(values.cat.categories) + 1, -1, dtype=np.int64)
        remap[used] = np.arange(len(used))
        codes = remap[codes]
    else:
        codes, uniques = pd.factorize(values, sort=False, use_na_sentinel=True)
        texts = [str(u) for u in uniques]
    k = len(texts)
    rows = np.bincount(codes + 1, minlength=k + 1)
    rows = [int(n) for n in rows[1:]] + [int(rows[0])]
    w = column_weights(frame, weights)
    if w is None:  # weights 1: each sum is its row count
        return texts, rows, [n << _SCALE for n in rows], [float(n > 0) for n in rows], -1, None
    bad, value = -1, None
    found = np.flatnonzero(~(w >= 0))
    if len(found):
        bad = int(found[0])
        value = w[bad]
        w = np.where(w >= 0, w, 0).astype(np.float32)
    largest = pd.Series(np.abs(w)).groupby(codes + 1).max().reindex(range(k + 1), fill_value=0)
    largest = largest.to_numpy()
    big = [float(x) for x in largest[1:]] + [float(largest[0])]
    return texts, rows, _exact_sums(codes, w, k), big, bad, value


def _merge(a, b):
    """Two summaries (partitions in order) as one: classes in the order of first appearance."""
    texts, rows, sums, big, bad, value = (list(a[0]), list(a[1][:-1]), list(a[2][:-1]),
                                          list(a[3][:-1]), a[4], a[5])
    where = {t: i for i, t in enumerate(texts)}
    for t, n, s, m in zip(b[0], b[1][:-1], b[2][:-1], b[3][:-1]):
        if t in where:
            i = where[t]
            rows[i] += n
            sums[i] += s
            big[i] = max(big[i], m)
        else:
            where[t] = len(texts)
            texts.append(t)
            rows.append(n)
            sums.append(s)
            big.append(m)
    rows.append(a[1][-1] + b[1][-1])
    sums.append(a[2][-1] + b[2][-1])
    big.append(max(a[3][-1], b[3][-1]))
    if bad < 0 and b[4] >= 0:
        bad, value = b[4] + a[6], b[5]
    return texts, rows, sums, big, bad, value, a[6] + b[6]


def _with_length(summary, frame_length):
    return summary + (frame_length,)


def _summary_of(frame, column, weights):
    return _with_length(_class_summary(frame, column, weights), len(frame))


def _as_double(total: int) -> float:
    """An exact sum as the double nearest to it."""
    return float(Fraction(total, 1 << _SCALE))


def _frequencies(texts: List[str], frequencies: Mapping) -> List[float]:
    """The frequencies of the classes (in class order) as the library reads and prepares a
    mapping of them for tabkit.reweigh, with its errors."""
    return _tabkit.class_frequencies([_words.text(t) for t in texts],
                                     _frequency_text(frequencies))


def _class_ids(frame, column, texts) -> np.ndarray:
    """The class of every row: its value's position in texts, -1 for a null or unknown one."""
    values = frame[column]
    index = {t: i for i, t in enumerate(texts)}
    if isinstance(values.dtype, pd.CategoricalDtype):
        codes = values.cat.codes.to_numpy()
        known = values.cat.categories
    else:
        codes, known = pd.factorize(values, sort=False, use_na_sentinel=True)
    lookup = np.array([index.get(str(v), -1) for v in known] + [-1], dtype=np.int64)
    return lookup[codes]  # code -1 takes the last entry: no class


def _reweighed(frame, column, weights, texts, factors, name):
    classes = _class_ids(frame, column, texts)
    w = column_weights(frame, weights)
    if w is None:
        w = np.ones(len(frame), dtype=np.float32)
    result = frame.copy(deep=False)
    if factors is None:
        result[name] = w
        return result
    table = np.array(factors + [0.0], dtype=np.float64)
    new = (w.astype(np.float64) * table[classes]).astype(np.float32)
    new[classes < 0] = 0
    result[name] = new
    return result


def _numbered(frame, names, weights, offsets, partition_info=None):
    """The partition's key columns as text (None for nulls), its weights as float64, its global
    row numbers and its index labels."""
    number = partition_info["number"] if partition_info else 0
    out = pd.DataFrame({f"k{j}": frame[c].astype(object).where(frame[c].notna(), None)
                        .map(lambda v: None if v is None else text_of(v))
                        for j, c in enumerate(names)}, index=frame.index)
    w = column_weights(frame, weights)
    out["__w"] = np.float64(1) if w is None else w.astype(np.float64)
    out["__row"] = np.arange(len(frame), dtype=np.int64) + offsets[number]
    out["__label"] = frame.index.to_numpy()
    return out


def _combined(groups, names, weights):
    """The groups as rows: the key texts, the summed weight as float32, the first row's number
    and index label."""
    groups = groups.reset_index()
    w = groups["__w"].to_numpy()
    if len(w) and not (np.abs(w) < float.fromhex("0x1.ffffffp127")).all():
        raise Error("combined weight out of range", 24)
    result = pd.DataFrame({c: groups[f"k{j}"].to_numpy() for j, c in enumerate(names)})
    result[weights if weights is not None else "#"] = w.astype(np.float32)
    result["__row"] = groups["__row"].to_numpy()
    result["__label"] = groups["__label"].to_numpy()
    return result


def _labelled(frame, names):
    """Rows ordered by their first row: the index labels back, the texts as categoricals."""
    frame = frame.set_index("__label").rename_axis(None)
    for c in names:
        frame[c] = pd.Categorical(frame[c])
    return frame


def _combine(ddf: dd.DataFrame, names: list, weights: Optional[str]) -> dd.DataFrame:
    """Equal rows combined into their first one, by Dask's groupby: the rows in the order of
    their first occurrence, each with its index label and the sum of the group's weights."""
    lengths = _lengths(ddf)
    offsets = list(np.cumsum([0] + lengths[:-1]).tolist())
    keys = [f"k{j}" for j in range(len(names))]
    meta = pd.DataFrame({k: pd.Series(dtype=object) for k in keys})
    meta["__w"] = pd.Series(dtype=np.float64)
    meta["__row"] = pd.Series(dtype=np.int64)
    meta["__label"] = pd.Series(dtype=ddf._meta.index.dtype)
    numbered = ddf.map_partitions(_numbered, names, weights, offsets, meta=meta)
    groups = numbered.groupby(keys, dropna=False, sort=False).agg(
        {"__w": "sum", "__row": "min", "__label": "first"}, split_out=ddf.npartitions)
    name = weights if weights is not None else "#"
    flat = pd.DataFrame({c: pd.Series(dtype=object) for c in names})
    flat[name] = pd.Series(dtype=np.float32)
    flat["__row"] = pd.Series(dtype=np.int64)
    flat["__label"] = pd.Series(dtype=ddf._meta.index.dtype)
    rows = groups.map_partitions(_combined, names, weights, meta=flat)
    rows = rows.set_index("__row", sorted=False, npartitions=ddf.npartitions)
    final = _unknown_categories(_labelled(flat.set_index("__row"), names))
    return rows.map_partitions(_labelled, names, meta=final).persist()



# ---------------------------------------------------------------------------------------------
# Resampled rows


def _resample_part(frame, column, weights, texts, offset, seed, shifts, targets, sums):
    w = column_weights(frame, weights)
    w = np.ones(len(frame), dtype=np.float32) if w is None else w
    classes = _class_ids(frame, column, texts).astype(np.int32)
    return _tabkit.resample(w, classes, offset, seed, shifts, targets, sums)


def _class_extremes(frame, column, weights, texts):
    """Per class the largest weight of its rows that give rows and whether all its weights
    are whole."""
    w = column_weights(frame, weights)
    w = np.ones(len(frame), dtype=np.float32) if w is None else w
    classes = _class_ids(frame, column, texts).astype(np.int32)
    return _tabkit.resample_extremes(w, classes, len(texts))


def _repeated(frame, column, weights, texts, offsets, seed, shifts, targets, sums, keys, ties,
              partition_info=None):
    number = partition_info["number"] if partition_info else 0
    part = _resample_part(frame, column, weights, texts, offsets[number], seed, shifts, targets,
                          sums)
    counts = _tabkit.resample_counts(part, keys, [t[number] for t in ties])
    rows = frame.iloc[np.repeat(np.arange(len(frame)), counts)]
    return rows.drop(columns=[weights]) if weights is not None else rows


def _resample(ddf, column, weights, texts, frequencies, row_sum, seed):
    seed = int(time.time()) if seed is None else int(seed)
    seed &= (1 << 64) - 1
    k = len(texts)
    lengths = _lengths(ddf)
    offsets = list(np.cumsum([0] + lengths[:-1]).tolist())
    parts = ddf.to_delayed()
    extremes = dask.compute(*[dask.delayed(_class_extremes)(p, column, weights, texts)
                              for p in parts])
    largest = [max([e[0][c] for e in extremes]) for c in range(k)]
    whole = [all([e[1][c] for e in extremes]) for c in range(k)]
    shifts = _tabkit.resample_shifts(largest, whole)
    fixed = (column, weights, texts)
    sums = [0] * k
    for part_sums in dask.compute(*[
            dask.delayed(lambda p, o: _tabkit.resample_sums(
                _resample_part(p, *fixed, o, seed, shifts, [0] * k, [])))(p, o)
            for p, o in zip(parts, offsets)]):
        sums = [a + b for a, b in zip(sums, part_sums)]
    frqs = None if frequencies is None else _frequencies(texts, frequencies)
    targets = _tabkit.resample_targets(sums, shifts, frqs, row_sum)
    args = (*fixed, seed, shifts, targets, sums)

    def floors_of(p, o):
        return _tabkit.resample_floors(_resample_part(p, *fixed, o, *args[3:]))

    floors = sum(dask.compute(*[dask.delayed(floors_of)(p, o) for p, o in zip(parts, offsets)]))
    missing = [max(int(targets[c] - floors[c][0]), 0) for c in range(k)]

    def histograms_of(p, o, prefixes, bits):
        return _tabkit.resample_histograms(_resample_part(p, *fixed, o, *args[3:]), prefixes,
                                           bits)

    def equal_of(p, o, keys):
        return _tabkit.resample_equal(_resample_part(p, *fixed, o, *args[3:]), keys)

    keys, ties = _select(missing, parts, offsets, histograms_of, equal_of)
    meta = ddf._meta.drop(columns=[weights]) if weights is not None else ddf._meta
    return ddf.map_partitions(_repeated, column, weights, texts, offsets, seed, shifts, targets,
                              sums, keys, ties, meta=meta)


def reweigh(
    ddf: dd.DataFrame,
    column: Optional[str] = None,
    *,
    frequencies: Optional[Mapping[object, float]] = None,
    total: float = 0.0,
    combine: bool = False,
    resample: Union[None, str, int] = None,
    seed: Optional[int] = None,
    weights: Optional[str] = None,
    classes: bool = False,
) -> Union[dd.DataFrame, Tuple[dd.DataFrame, pd.DataFrame]]:
    """Rescales the row weights so that the classes of a column reach equal totals (or totals
    in proportion to frequencies), with the weights one machine gives.

    The class sums come from a Dask reduction over the partitions, summed exactly (every
    weight as a whole multiple of 2^-172) and rounded once to a double; the factors are formed
    on the client by the library's balancing and applied per partition. The weights equal
    those of tabkit.reweigh on the whole table whenever its row-order sums in a double are
    exact, which holds for whole weights of a total below 2^53 (every table without weights
    or with counts as weights); otherwise a class sum of one machine may differ from the
    exact one in its last bit, and a weight then in the last bit of its float. The result
    never depends on the partitioning.

    column: the class column (None: the last one but the weight column).
    frequencies: relative class frequencies by class value (classes not given get 1).
    total: the weight sum after balancing, as tabkit.reweigh (0 keeps it; -1 raises every
        class to the heaviest, -2 lowers every class to the lightest; -1.5, -2.5 whole
        factors).
    combine: first combine equal rows into one with the sum of their weights, by Dask's
        groupby (the rows come back in the order of their first occurrence, each the first
        row of its group with its index label, the columns as categoricals of their texts:
        the rows and weights of tabkit.reweigh(combine=True), which sorts them instead). The
        group sums are float64 sums in Dask's order, rounded once to float32: the same as one
        machine's whenever they are exact (whole weights below 2^53 in total).
    resample: rows instead of weights (the program's ``--resample``): "lower" (drop rows
        down to the lightest class), "raise" (repeat rows up to the heaviest), "total" (keep
        the total) or a number of rows; every row appears a whole number of times, every
        class gets exactly its target, the rows to repeat or drop chosen by seed (None: the
        current time) as one machine chooses them, whatever the partitioning; the weight
        column is dropped (a row of weight 3 counts as 3 rows). Not with total or classes.
    weights: the weight column (None: 1 per row), replaced; else a new last column "#".
    classes: also return the class table (index: the class values in the order of first
        appearance, "(null)" for a null class; columns tuples, before, after) as a pandas
        DataFrame.

    The classes are the values that occur in the column (a frame from read_table has no
    others). Raises tabkit.Error on the client: an unknown column (status 11), a weight that
    is negative or not a number (20), a balanced weight out of the float range (24), and the
    frequencies' failures as tabkit.reweigh reports them (an unknown class value 13, an invalid
    frequency 16).

    >>> import tabkit.dask as tkd
    >>> ddf = tkd.read_table("examples/fruit.tab", blocksize=200)
    >>> balanced = tkd.reweigh(ddf)
    >>> balanced.groupby("fruit")["#"].sum().compute().round(4).tolist()
    [4.0, 4.0, 4.0, 4.0, 4.0]
    """
    names = [c for c in ddf.columns if weights is None or c != weights]
    if weights is not None and weights not in ddf.columns:
        raise Error(f"unknown attribute '{weights}'", 11)
    if column is None:
        if not names:
            raise Error("no attributes", 12)
        column = names[-1]
    elif column not in names:
        raise Error(f"unknown class attribute '{column}'", 10)
    words = [b"reweigh", f"-s{float(total)!r}".encode()]
    if resample is not None:
        words += [b"--resample", str(resample).encode()]
    total, row_sum = _tabkit.reweigh_totals(words + [b"--", b"-", b"-"])
    if combine:
        ddf = _combine(ddf, names, weights)
        weights = weights if weights is not None else "#"
    tasks = [dask.delayed(_summary_of)(p, column, weights) for p in ddf.to_delayed()]
    texts, rows, sums, big, bad, value, _ = _tree(tasks, _merge).compute()
    if bad >= 0:
        raise Error(f"invalid weight {value!r} in row {bad}", 20)
    if row_sum is not None:
        return _resample(ddf, column, weights, texts, frequencies, row_sum, seed)
    k = len(texts)
    before = [_as_double(s) for s in sums[:k]]
    all_rows = _as_double(sum(sums))
    name = weights if weights is not None else "#"
    meta = ddf._meta.copy()
    meta[name] = pd.Series(dtype=np.float32)
    frqs = None if frequencies is None else _frequencies(texts, frequencies)
    # None (a total <= 0): the weights stay as they are, as one machine leaves them.
    factors = _tabkit.balance_factors(before, big[:k], all_rows, frqs, float(total))
    result = ddf.map_partitions(_reweighed, column, weights, texts, factors, name, meta=meta)
    if not classes:
        return result
    tasks = [dask.delayed(_summary_of)(p, column, name) for p in result.to_delayed()]
    done = _tree(tasks, _merge).compute()
    at = {t: i for i, t in enumerate(done[0])}
    after = [_as_double(done[2][at[t]]) if t in at else 0.0 for t in texts]
    after.append(_as_double(done[2][-1]))
    before.append(_as_double(sums[k]))
    labels, keep = list(texts), list(range(k))
    if rows[k] > 0:
        labels.append("(null)")
        keep.append(k)
    table = pd.DataFrame({"tuples": [rows[i] for i in keep], "before": [before[i] for i in keep],
                          "after": [after[i] for i in keep]},
                         index=pd.Index(labels, name=str(column)))
    return result, table
