"""The examples in the package's docstrings run as shown (from the repository root, where the
example tables are)."""

import doctest

import tabkit
from conftest import ROOT


def test_docstring_examples(monkeypatch):
    monkeypatch.chdir(ROOT)
    found = doctest.testmod(tabkit, optionflags=doctest.ELLIPSIS)
    assert found.failed == 0
    documented = [f for f in tabkit.__all__ if f != "__version__" and ">>>" in getattr(tabkit, f).__doc__]
    assert len(documented) == len(tabkit.__all__) - 1  # an example each
