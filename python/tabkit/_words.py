"""Keyword arguments as the programs' command line words, which the library checks itself."""

from __future__ import annotations

import os
from typing import Iterable, Optional, Union

PathLike = Union[str, "os.PathLike[str]"]


def text(value: str) -> bytes:
    """A text as the library's bytes: UTF-8, surrogate escapes back to their bytes."""
    return value.encode("utf-8", "surrogateescape")


def path(value: PathLike) -> bytes:
    return os.fsencode(value)


def threads(count: Optional[int]) -> int:
    """The thread count of a call: None for the default (every processor), else at least 1."""
    if count is None:
        return 0
    if isinstance(count, bool) or not isinstance(count, int) or count < 1:
        raise ValueError(f"threads must be a whole number of at least 1, not {count!r}")
    return count


def dialect_words(
    dialect: Optional[str] = None,
    sep: Optional[str] = None,
    blanks: Optional[str] = None,
    null_chars: Optional[str] = None,
    comments: Optional[str] = None,
    records: Optional[str] = None,
    null: Union[None, str, Iterable[str]] = None,
) -> list[bytes]:
    """The options of the reading and writing classes, the dialect first (letters after it
    change it further, as on the command line)."""
    words: list[bytes] = []
    if dialect is not None:
        if dialect not in ("csv", "tsv"):
            raise ValueError(f"dialect must be 'csv', 'tsv' or None, not {dialect!r}")
        words.append(b"--" + dialect.encode())
    for letter, chars in (("f", sep), ("b", blanks), ("u", null_chars), ("C", comments),
                          ("r", records)):
        if chars is not None:
            words += [b"-" + letter.encode(), text(chars)]
    if null is not None:
        for entry in [null] if isinstance(null, str) else null:
            words += [b"--null", text(entry)]
    return words
