"""What the project's scripts install: the demo gets what examples/demo.py
imports and builds with, not the test and viewer stack."""
from __future__ import annotations

import ast
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
# Import names that differ from the distribution's.
DISTRIBUTIONS = {"PIL": "pillow"}


def requirements(name: str) -> set[str]:
    """The distributions a requirements file names, following -r lines."""
    found = set()
    for line in (ROOT / name).read_text().splitlines():
        line = line.split("#")[0].strip()
        if line.startswith("-r "):
            found |= requirements(line[3:].strip())
        elif line:
            found.add(re.split(r"[<>=!~ \[;]", line)[0].lower())
    return found


def third_party_imports(path: Path) -> set[str]:
    names = set()
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.Import):
            names |= {a.name.split(".")[0] for a in node.names}
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names.add(node.module.split(".")[0])
    local = {p.stem for p in (ROOT / "examples").glob("*.py")} | {"viroved", "__future__"}
    return {DISTRIBUTIONS.get(n, n).lower() for n in names - local - set(sys.stdlib_module_names)}


def test_the_demo_installs_what_it_uses_and_the_build():
    chosen = re.search(r"^VIROVED_REQUIREMENTS=(\S+)$", (ROOT / "scripts/demo.sh").read_text(), re.M)
    assert chosen, "scripts/demo.sh installs the default requirements (the whole development stack)"
    demo = requirements(chosen.group(1))
    uses = third_party_imports(ROOT / "examples/demo.py") | third_party_imports(ROOT / "examples/headless_gl.py")
    assert uses <= demo
    assert demo - uses == requirements("requirements-build.txt") - uses  # nothing beyond the build
    assert demo <= requirements("requirements-dev.txt")  # what the tests and the viewer get includes it
