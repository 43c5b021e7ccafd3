"""The pictures of the package, drawn with matplotlib (imported with this module only)."""

from __future__ import annotations

import numpy as np
import pandas as pd
from matplotlib.colors import ListedColormap
from matplotlib.figure import Figure
from matplotlib.ticker import MaxNLocator


def _axes(ax, size):
    if ax is not None:
        return ax.figure, ax
    figure = Figure(figsize=size, layout="constrained")
    return figure, figure.add_subplot()


def plot_missing(mask: pd.DataFrame, *, title=None, ax=None) -> Figure:
    """See tabkit.plot_missing."""
    cells = mask.to_numpy(dtype=bool) if all(mask.dtypes == bool) else mask.isna().to_numpy()
    figure, ax = _axes(ax, (max(4, 0.6 * cells.shape[1] + 1.5), 4.5))
    ax.imshow(cells, aspect="auto", interpolation="nearest", vmin=0, vmax=1,
              cmap=ListedColormap(["#eef1f4", "#1f3b57"]),
              extent=(-0.5, cells.shape[1] - 0.5, cells.shape[0] + 0.5, 0.5))
    for x in range(1, cells.shape[1]):  # thin white lines between the columns
        ax.axvline(x - 0.5, color="white", linewidth=1)
    ax.yaxis.set_major_locator(MaxNLocator(integer=True))
    ax.set_xticks(range(cells.shape[1]), [str(c) for c in mask.columns], rotation=45, ha="right")
    ax.set_ylabel("row (from 1)")
    shares = cells.mean(axis=0) if len(cells) else np.zeros(cells.shape[1])
    top = ax.secondary_xaxis("top")
    top.set_xticks(range(cells.shape[1]), [f"{100 * s:.0f}%" for s in shares])
    ax.set_title(title or f"missing values: {int(cells.sum())} of {cells.size} cells", pad=20)
    return figure


def plot_classes(classes: pd.DataFrame, *, title=None, ax=None) -> Figure:
    """See tabkit.plot_classes."""
    labels = [str(k) for k in classes.index]
    before = classes["before"].to_numpy(dtype=float)
    after = classes["after"].to_numpy(dtype=float)
    share = lambda w: 100 * w / w.sum() if w.sum() > 0 else np.zeros_like(w)
    figure, ax = _axes(ax, (max(4, 0.8 * len(labels) + 2), 3.5))
    x = np.arange(len(labels))
    ax.bar(x - 0.2, share(before), 0.4, label="before", color="#9aa5b1")
    ax.bar(x + 0.2, share(after), 0.4, label="after", color="#2f6f9f")
    ax.set_xticks(x, labels)
    ax.set_xlabel(classes.index.name or "class")
    ax.set_ylabel("share of the total weight (%)")
    ax.legend()
    ax.set_title(title or "class shares before and after balancing")
    return figure
