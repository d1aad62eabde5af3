"""Start-up: one module per process, its namespace, and its refusals."""
from __future__ import annotations

import collections.abc
import inspect
import os
import subprocess
import sys
import textwrap
import types

import numpy as np
import pytest

import viroved
from support.catalogue import FUNCTIONS

TABLE = {name: f.parameters for name, f in FUNCTIONS.items()}
# Beyond the table: the SIMD target of rgba's kernel, and the test suite's pin.
SIMD = ["simd_target", "simd_targets", "_pin_simd"]
# Functions with keyword-only parameters: how many come first by position,
# and the defaults of the keyword-only ones.
KEYWORD_ONLY = {name: (f.positional, dict(f.defaults)) for name, f in FUNCTIONS.items() if f.positional is not None}


def test_namespace_holds_the_functions_in_table_order():
    # The C functions in table order, the SIMD ones, then the package's Python-level ones;
    # submodules the start-up imported are attributes too, as in any package.
    python_level = viroved._api.__all__
    public = [n for n, v in vars(viroved).items()
              if not n.startswith("__") and n != "np" and not isinstance(v, types.ModuleType)]
    assert public == list(TABLE) + SIMD + python_level
    assert viroved.np is np
    assert sorted(n for n in dir(viroved) if not n.startswith("_") and n != "np"
                  and not isinstance(getattr(viroved, n), types.ModuleType)) == sorted([*TABLE, *SIMD[:2], *python_level])
    for hidden in ("array", "Enum", "memoryview", "_memoryviewslice"):
        assert not hasattr(viroved, hidden)


@pytest.mark.parametrize("name, count", TABLE.items())
def test_signatures_are_introspectable(name, count):
    function = getattr(viroved, name)
    parameters = inspect.signature(function).parameters.values()
    assert len(parameters) == count
    positional, defaults = KEYWORD_ONLY.get(name, (count, {}))
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD and p.default is p.empty for p in list(parameters)[:positional])
    assert {p.name: p.default for p in list(parameters)[positional:] if p.kind is p.KEYWORD_ONLY} == defaults
    assert function.__module__ == "viroved" and function.__name__ == name
    with pytest.raises(TypeError) as e:
        function()
    code = e.value.__traceback__.tb_next.tb_frame.f_code
    assert (code.co_name, code.co_filename) == (f"viroved.{name}", "ViroVED")
    assert code.co_varnames == tuple(p.name for p in parameters)


def test_row_views_are_sequences_of_an_internal_type():
    row = viroved.mapColor(0.0, np.array([1.0]), 1, np.ones((1, 4)), 0)
    kind = type(row)
    assert (kind.__module__, kind.__name__) == ("viroved", "_memoryviewslice")
    assert isinstance(row, collections.abc.Sequence)
    with pytest.raises(TypeError):
        kind()


def run(code: str, **env) -> subprocess.CompletedProcess:
    environment = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p), **env}
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=environment, timeout=120)


def test_simd_targets_are_named_and_pinned_by_the_environment():
    targets = viroved.simd_targets()
    assert targets and all(type(t) is str for t in targets)
    assert targets[-1] in ("SCALAR", "EMU128")  # the fallback, always there
    assert viroved.simd_target() in targets
    for target in (targets[-1], targets[0]):
        result = run("import viroved; print(viroved.simd_target(), viroved.simd_targets())", VIROVED_SIMD=target)
        assert result.returncode == 0, result.stderr
        assert result.stdout.split(maxsplit=1) == [target, f"{targets}\n"]
    result = run("import viroved", VIROVED_SIMD="AVX9")
    assert result.returncode != 0
    assert result.stderr.strip().splitlines()[-1] == (
        f"ImportError: VIROVED_SIMD is 'AVX9', which this processor cannot run; it runs: {', '.join(targets)}")


def test_a_second_import_returns_the_same_module():
    result = run("""
        import importlib, sys
        import viroved
        first, functions = viroved, dict(vars(viroved))
        del sys.modules["viroved"]
        again = importlib.import_module("viroved")
        assert again is first and dict(vars(again)) == functions
        print("ok")
    """)
    assert result.stdout == "ok\n", result.stderr


def test_functions_outlive_the_modules_entry_in_sys_modules():
    result = run("""
        import gc, sys
        import viroved
        addme = viroved.addme
        del sys.modules["viroved"], viroved
        gc.collect()
        try:
            addme()
        except TypeError as e:
            print(e.__traceback__.tb_next.tb_frame.f_code.co_name)
        import viroved
        print(viroved.addme is addme)
    """)
    assert result.stdout.splitlines() == ["viroved.addme", "True"], result.stderr


def test_an_unusable_numpy_fails_the_import_and_a_later_import_starts_again(tmp_path):
    fake = tmp_path / "numpy"
    (fake / "_core").mkdir(parents=True)
    (fake / "__init__.py").write_text("")
    (fake / "_core" / "__init__.py").write_text("")
    (fake / "_core" / "_multiarray_umath.py").write_text("_ARRAY_API = 'not a capsule'\n")
    result = run(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import viroved
        except ImportError as e:
            print(e)
            print(e.__traceback__.tb_next is not None and
                  e.__traceback__.tb_next.tb_frame.f_code.co_name)
        assert "viroved" not in sys.modules
        sys.path.pop(0)
        for name in [m for m in sys.modules if m == "numpy" or m.startswith("numpy.")]:
            del sys.modules[name]
        import viroved
        print(len([n for n in dir(viroved) if n.startswith("add")]))
    """)
    assert result.stdout.splitlines() == [
        "numpy.core.multiarray failed to import (auto-generated because you didn't call 'numpy.import_array()' after "
        "cimporting numpy; use '<void>numpy._import_array' to disable if you are certain you don't need it).",
        "init tavoogl",
        "28",
    ], result.stderr


INTERNAL_TYPES = ("memoryview", "array", "Enum", "_memoryviewslice")


@pytest.mark.parametrize("name", INTERNAL_TYPES)
def test_internal_types_cannot_be_made_or_subclassed_from_python(name):
    kind = next(t for t in object.__subclasses__() if t.__module__ == "viroved" and t.__name__ == name)
    with pytest.raises(TypeError, match=f"^cannot create 'viroved.{name}' instances$"):
        kind()
    with pytest.raises(TypeError, match=r"is not safe, use viroved\.%s\.__new__\(\)$" % name):
        kind.__new__(kind)
    with pytest.raises(TypeError, match=f"^type 'viroved.{name}' is not an acceptable base type$"):
        type("Sub", (kind,), {})


def test_internal_view_types_are_registered_sequences():
    import abc

    registry = {ref() for ref in abc._get_dump(collections.abc.Sequence)[0]}
    names = {f"{t.__module__}.{t.__qualname__}" for t in registry if t is not None}
    assert {"viroved._memoryviewslice", "viroved.array"} <= names


def test_a_missing_builtin_fails_the_import_by_name():
    result = run("""
        import builtins, numpy
        saved = builtins.range
        del builtins.range
        try:
            import viroved
        except NameError as e:
            print(e)
        builtins.range = saved
        import viroved
        print(viroved.addme.__name__)
    """)
    assert result.stdout.splitlines() == ["name 'range' is not defined", "addme"], result.stderr


def test_the_type_stub_lists_every_function_with_its_parameters():
    import ast
    from pathlib import Path

    stub = ast.parse((Path(__file__).resolve().parents[1] / "src" / "viroved" / "__init__.pyi").read_text())
    declared = {f.name: [a.arg for a in f.args.args + f.args.kwonlyargs]
                for f in stub.body if isinstance(f, ast.FunctionDef)}
    assert declared == {name: list(inspect.signature(getattr(viroved, name)).parameters) for name in [*TABLE, *SIMD]}


def test_the_version_is_the_distributions():
    import importlib.metadata

    assert viroved.__version__ == importlib.metadata.version("viroved")
