"""The examples in the package's docstrings run as shown (from the repository root, where the
example tables are)."""

import doctest
import os

import pytest

import tabkit
from conftest import ROOT


@pytest.mark.parametrize("module", ["tabkit", "tabkit._frames", "tabkit._jobs"])
def test_docstring_examples(module, monkeypatch):
    monkeypatch.chdir(ROOT)
    found = doctest.testmod(__import__(module, fromlist=["_"]), optionflags=doctest.ELLIPSIS)
    assert found.attempted > 0 and found.failed == 0
