# The extension module under the package (the functions of tabkit wrap these).
from typing import Optional

import numpy as np

__version__: str
max_text_length: int

Columns = tuple[list[str], list[np.ndarray], list[list[str]], Optional[np.ndarray]]

def read(words: list[bytes], threads: int) -> tuple[Columns, Optional[tuple[int, str, int, int]]]: ...
def read_block(words: list[bytes], data: bytes, name: bytes, names: Optional[list[bytes]],
               threads: int) -> Columns: ...
def write(words: list[bytes], names: list[bytes], codes: list[np.ndarray],
          categories: list[list[bytes]], weights: Optional[np.ndarray], rows: int,
          threads: int) -> None: ...
def holepunch(words: list[bytes], names: list[bytes], codes: list[np.ndarray],
              categories: list[list[bytes]], rows: int, threads: int) -> tuple[np.ndarray, int]: ...
def reweigh(words: list[bytes], names: list[bytes], codes: list[np.ndarray],
            categories: list[list[bytes]], weights: Optional[np.ndarray], rows: int,
            frequencies: Optional[bytes], threads: int) -> tuple[
    Optional[np.ndarray], np.ndarray, Optional[np.ndarray], list[int], np.ndarray, list[int],
    np.ndarray, np.ndarray, np.ndarray]: ...
