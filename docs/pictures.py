"""Draws the pictures of the README from the example table: docs/missing.png (the cells
holepunch sets to null) and docs/classes.png (the class shares before and after reweigh).

Run with the package importable, from the repository root:
    PYTHONPATH=build/release/python /usr/bin/python3 docs/pictures.py
"""

from pathlib import Path

import tabkit

docs = Path(__file__).resolve().parent
fruit = tabkit.read_table(docs.parent / "examples" / "fruit.tab")
_, mask = tabkit.holepunch(fruit, ["colour", "taste"], percent=25, seed=7, mask=True)
tabkit.plot_missing(mask, title="holepunch -s7 -p25 -i colour -i taste").savefig(
    docs / "missing.png", dpi=80)
_, classes = tabkit.reweigh(fruit, frequencies=docs.parent / "examples" / "fruit.frq",
                            classes=True)
tabkit.plot_classes(classes, title="reweigh -q examples/fruit.frq").savefig(
    docs / "classes.png", dpi=80)
