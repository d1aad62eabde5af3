"""Importing viroved in a sub-interpreter, once the main interpreter has it.

The module keeps one set of state per process, so a second interpreter is
always refused. Who refuses depends on the kind of interpreter:

- an isolated one (its own GIL, the default of the interpreters module from
  Python 3.12 on) is refused by the interpreter itself, before the module
  runs, because viroved does not declare per-interpreter GIL support;
- a legacy one (shared GIL, as Py_NewInterpreter makes, and the only kind
  before 3.12) loads the module, whose start-up refuses with its own message.
"""
from __future__ import annotations

import os
import subprocess
import sys
import textwrap

import pytest

MODULE_REFUSES = (
    "ImportError: Interpreter change detected - this module can only be loaded into one interpreter per process."
)
INTERPRETER_REFUSES = "ImportError: module viroved does not support loading in subinterpreters"

IMPORT_IN_SUBINTERPRETER = """
try:
    import viroved
except ImportError as e:
    print(f"{type(e).__name__}: {e}", flush=True)
else:
    print("imported", flush=True)
"""

START = {
    "isolated": """
        if sys.version_info >= (3, 13):
            import _interpreters as interpreters
        else:
            import _xxsubinterpreters as interpreters
        interpreters.run_string(interpreters.create(), code)
    """,
    "legacy": """
        import _testcapi
        _testcapi.run_in_subinterp(code)
    """,
}


def import_in_subinterpreter(kind: str) -> subprocess.CompletedProcess:
    script = "import sys\nimport viroved\ncode = " + repr(IMPORT_IN_SUBINTERPRETER) + "\n"
    script += textwrap.dedent(START[kind])
    script += "print(viroved.addme.__name__, viroved.addme.__module__)\n"
    environment = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=environment,
                          timeout=120)


@pytest.mark.parametrize("kind, refusal", [
    ("isolated", INTERPRETER_REFUSES if sys.version_info >= (3, 12) else MODULE_REFUSES),
    ("legacy", MODULE_REFUSES),
])
def test_a_second_interpreter_is_refused_and_the_first_keeps_the_module(kind, refusal):
    pytest.importorskip("_testcapi" if kind == "legacy" else
                        "_interpreters" if sys.version_info >= (3, 13) else "_xxsubinterpreters")
    result = import_in_subinterpreter(kind)
    assert result.stdout.splitlines() == [refusal, "addme viroved"], result.stderr
    assert result.returncode == 0
