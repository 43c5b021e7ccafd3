"""The exception of the package."""

from __future__ import annotations

import re

_POSITION = re.compile(r"(.*):(\d+)\((\d+)\): ")


class Error(ValueError):
    """A failure of the library: the input, an option or a file the programs would reject.

    ``str(error)`` is the programs' message (without the program name), ``status`` the exit
    status the programs end with. Where the message names a position in a file
    (``name:record(field): ...``), ``file``, ``record`` and ``field`` give it; else they are
    None.

    >>> import tabkit
    >>> try:
    ...     tabkit.read_table("no/such/file.tab")
    ... except tabkit.Error as error:
    ...     print(error.status, error)
    2 cannot open file no/such/file.tab (No such file or directory)
    """

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.message = message
        self.status = status
        found = _POSITION.match(message)
        self.file: str | None = found[1] if found else None
        self.record: int | None = int(found[2]) if found else None
        self.field: int | None = int(found[3]) if found else None

    def __str__(self) -> str:
        return self.message

    def __reduce__(self):
        return (Error, (self.message, self.status))
