"""tabkit: tables as pandas DataFrames, and the jobs of the programs holepunch and reweigh on
them, in-process on the C++ library, with the cells and weights of the programs.

read_table and write_table read and write the programs' table files (their dialects,
characters, compression and weights); holepunch sets a share of the cells of chosen columns
to null at random, reproducibly for a seed; reweigh rescales row weights to balance or adapt
class frequencies. plot_missing and plot_classes draw a missingness matrix and the class
shares before and after balancing (with matplotlib, imported only when they are called).
Every failure the programs report is a tabkit.Error (a ValueError). The work runs with the
interpreter lock released, on the thread count given per call (every processor by default);
calls from several threads run one at a time.

>>> import tabkit
>>> df = tabkit.read_table("examples/fruit.tab")
>>> holes = tabkit.holepunch(df, ["colour"], percent=25, seed=1)
>>> int(holes["colour"].isna().sum())
5
"""

from typing import TYPE_CHECKING, Optional

import pandas as pd

from ._errors import Error
from ._frames import read_block, read_table, write_table
from ._jobs import holepunch, reweigh
from ._tabkit import __version__

Error.__module__ = __name__

for _function in (read_table, read_block, write_table, holepunch, reweigh):
    _function.__module__ = __name__

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

__all__ = ["Error", "read_table", "read_block", "write_table", "holepunch", "reweigh", "plot_missing",
           "plot_classes", "__version__"]


def plot_missing(mask: pd.DataFrame, *, title: Optional[str] = None,
                 ax: "Optional[Axes]" = None) -> "Figure":
    """A missingness matrix: rows down, columns across, a dark cell where a value is missing.

    mask: a boolean DataFrame (the mask of holepunch, or ``df.isna()``), or any DataFrame
        (its missing values are shown). Returns the matplotlib Figure (drawn into ax if given).

    >>> import tabkit
    >>> df = tabkit.read_table("examples/fruit.tab")
    >>> holes = tabkit.holepunch(df, percent=20, seed=1)
    >>> figure = tabkit.plot_missing(holes, title="20 % of the cells null")
    >>> figure.axes[0].get_title()
    '20 % of the cells null'
    """
    from . import plots

    return plots.plot_missing(mask, title=title, ax=ax)


def plot_classes(classes: pd.DataFrame, *, title: Optional[str] = None,
                 ax: "Optional[Axes]" = None) -> "Figure":
    """The class shares before and after balancing as a bar chart, one pair of bars a class.

    classes: the class table of ``reweigh(..., classes=True)``. Returns the matplotlib Figure.

    >>> import tabkit
    >>> df = tabkit.read_table("examples/fruit.tab")
    >>> balanced, classes = tabkit.reweigh(df, classes=True)
    >>> figure = tabkit.plot_classes(classes)
    >>> [round(bar.get_height()) for bar in figure.axes[0].patches]
    [15, 30, 20, 15, 20, 20, 20, 20, 20, 20]
    """
    from . import plots

    return plots.plot_classes(classes, title=title, ax=ax)
