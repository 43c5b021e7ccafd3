"""Fixtures of the package's tests: the programs to compare with and small generated tables.

The tests import tabkit from wherever the interpreter finds it (the CTest test puts the built
package first on PYTHONPATH; the install check an installed one). TABKIT_PROGRAMS names the
folder of holepunch and reweigh.
"""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


@pytest.fixture(scope="session")
def programs():
    folder = os.environ.get("TABKIT_PROGRAMS")
    if not folder:
        pytest.fail("TABKIT_PROGRAMS must name the folder of holepunch and reweigh")
    return Path(folder)


@pytest.fixture(scope="session")
def run(programs):
    """Runs a program on files and returns its output file's bytes."""

    def run_program(program, args, output):
        done = subprocess.run([str(programs / program), "--quiet", *map(str, args), str(output)],
                              capture_output=True)
        assert done.returncode == 0, done.stderr.decode()
        return Path(output).read_bytes()

    return run_program


def make_table(rows, columns, seed, nulls=0.1, weights=False, sep=" ", null="?"):
    """The text of a random table: columns c0 .. of small domains (one value "x y, z" that
    needs quotes in the dialects), a share of null fields, optionally a weight field."""
    rng = np.random.default_rng(seed)
    lines = [sep.join([f"c{j}" for j in range(columns)] + (["#"] if weights else []))]
    domains = [[f"v{j}_{k}" for k in range(2 + 3 * j)] for j in range(columns)]
    for _ in range(rows):
        fields = [null if rng.random() < nulls else domains[j][rng.integers(len(domains[j]))]
                  for j in range(columns)]
        if weights:
            fields.append(str(rng.integers(0, 5) / 2))
        lines.append(sep.join(fields))
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="session")
def tables(tmp_path_factory):
    """Table files by name: the example table, generated ones with nulls, weights, a large
    one (read and written in parallel), a CSV file."""
    folder = tmp_path_factory.mktemp("tables")
    found = {"fruit": EXAMPLES / "fruit.tab"}
    for name, text in {
        "small": make_table(60, 4, 1),
        "nulls": make_table(400, 6, 2, nulls=0.4),
        "weighted": make_table(300, 5, 3, weights=True),
        "large": make_table(70000, 5, 4),
        "csv": make_table(200, 4, 5, sep=",", null=""),
    }.items():
        found[name] = folder / f"{name}.tab"
        found[name].write_text(text)
    return found
