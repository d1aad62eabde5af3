"""Argument fuzz of the Python surface: valid calls of every function with
one to three arguments replaced by odd values (tests/support/value_pools.py),
passed by position, by keyword or both.

Whatever the values, a call either succeeds with the function's normal
result or raises an ordinary exception (never SystemError); a refused
argument means no GL call at all; and afterwards every argument has its old
reference count and every buffer it exposed is released.

Each case is drawn from its own generator, seeded with the seed, the
function's name and the case index, so a failure names what reproduces it:

    VIROVED_FUZZ_SEED=<seed> VIROVED_FUZZ_FIRST=<index> VIROVED_FUZZ_CASES=1 \\
        scripts/test.sh tests/test_argument_fuzz.py -k <function>

Under the sanitizer build (VIROVED_SANITIZED=1) each function gets a time
box instead of the case count.
"""
from __future__ import annotations

import gc
import os
import random
import sys
import time

import numpy as np
import pytest

import viroved
from support import valid_calls as cases
from support import value_pools as values
from support.catalogue import FUNCTIONS
from support.value_pools import Held

SANITIZED = os.environ.get("VIROVED_SANITIZED") == "1"
SEED = int(os.environ.get("VIROVED_FUZZ_SEED", "13"))
FIRST = int(os.environ.get("VIROVED_FUZZ_FIRST", "0"))
CASES = int(os.environ.get("VIROVED_FUZZ_CASES", "2000"))  # per function, plain run
SECONDS = 0.6  # per function, under the sanitizers


class KeywordName(str):
    """A keyword name of a str subclass that compares like the str it is."""

    __hash__ = str.__hash__


class AnyName(str):
    """A keyword name equal to every name: it binds each parameter it meets."""

    __hash__ = str.__hash__

    def __eq__(self, other):
        return True


def shared(o: object) -> bool:
    """Objects whose reference counts move with everything else that runs
    (one-character strings are cached too)."""
    return (o is None or type(o) is bool or (type(o) is int and -5 <= o <= 256) or o is Ellipsis
            or (type(o) is str and len(o) <= 1))


def dtype_like(o: object) -> bool:
    return isinstance(o, (type, np.dtype, str))


def replacement(param: str, valid: object, rng: random.Random, held: Held) -> object:
    """An odd value for parameter `param`, whose valid value is `valid`."""
    if valid is None:  # a keyword-only parameter left at None: replaced as if it had a value
        if rng.random() < 0.1:
            return None
        valid = (values.ndarray(rng, held, dtype=rng.choice(("u1", "f4")), ndim=3) if param == "out"
                 else cases.EXAMPLES.get(param, 1.0))
        if param == "mask":
            valid = held.add(np.zeros((3, 3), np.uint8))
    r = rng.random()
    if dtype_like(valid):
        return values.dtype_like(rng) if r < 0.85 else values.other_object(rng)
    if param in cases.SEQUENCES:
        if r < 0.8:
            return values.sequence(valid, rng, held)
        return values.number(rng) if r < 0.9 else values.other_object(rng)
    if isinstance(valid, np.ndarray):
        if r < 0.55:
            return values.like(valid, rng, held)
        if r < 0.75:
            return values.buffer(rng, held)
        if r < 0.85:
            return values.ndarray(rng, held)
    elif r < 0.75:
        return values.number(rng)
    elif r < 0.85:
        return values.ndarray(rng, held)
    return values.other_object(rng) if rng.random() < 0.6 else values.number(rng)


def make_case(name: str, index: int):
    """The call of case `index`: (args, kwargs, held, description)."""
    rng = random.Random(f"{SEED}:{name}:{index}")
    np_rng = np.random.default_rng(rng.getrandbits(32))
    params = cases.parameters(name)
    n = rng.randint(1, 4)
    if rng.random() < 0.75:  # a non-empty block inside the grid, so that calls draw
        j0, i0 = rng.randint(0, n - 1), rng.randint(0, n - 1)
        block = (j0, rng.randint(j0 + 1, n), i0, rng.randint(i0 + 1, n))
    else:
        block = tuple(rng.choice((-2, -1, 0, 1, 2, 3, 5)) for _ in range(4))
    cursize = rng.choice((1, 1, 1, 1, 1, 2, 3, -1, -2, 0))
    if cursize < 0:
        block = (block[1] - 1, block[0] - 1, block[3] - 1, block[2] - 1)
    args = cases.valid(name, np_rng, n=n, block=block, cursize=cursize)
    held = Held()
    for a in args.values():
        if isinstance(a, np.ndarray):
            held.add(a)
    changed = rng.sample([p.name for p in params], rng.choice((0, 1, 1, 1, 2, 2, 3)))
    for p in changed:
        args[p] = replacement(p, args[p], rng, held)

    names = list(args)
    style = rng.random()
    positional_ok = [p.name for p in params if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    if style < 0.35:
        npos = len(positional_ok)
    elif style < 0.6:
        npos = 0
    else:
        npos = rng.randint(0, len(positional_ok))
    positional = [args[p] for p in names[:npos]]
    rest = names[npos:]
    rng.shuffle(rest)
    keywords = {}
    for p in rest:
        odd = rng.random()
        keywords[KeywordName(p) if odd < 0.1 else AnyName(p) if odd < 0.12 else p] = args[p]
    binding = rng.random()
    if binding < 0.03:
        positional.append(values.number(rng))
    elif binding < 0.06 and keywords:
        keywords.pop(next(iter(keywords)))
    elif binding < 0.08:
        keywords["colour"] = 1
    elif binding < 0.10 and npos:
        keywords[names[0]] = positional[0]
    description = (f"{name} case {index} (seed {SEED}): changed {changed}, {npos} positional, "
                   f"keywords {[str(k) for k in keywords]}")
    return positional, keywords, held, description


def bound(name: str, positional: list, keywords: dict) -> dict | None:
    """The arguments of a call that succeeded by parameter name, defaults
    included; None when odd keyword names (AnyName) leave that unclear."""
    if any(type(k) is AnyName for k in keywords):
        return None
    arguments = cases.signature(name).bind(*positional, **{str(k): v for k, v in keywords.items()})
    arguments.apply_defaults()
    return dict(arguments.arguments)


def describe(value: object) -> str:
    if isinstance(value, np.ndarray):
        return f"ndarray(dtype={value.dtype}, shape={value.shape}, strides={value.strides})"
    text = repr(value)
    return text if len(text) < 120 else text[:117] + "..."


def run_case(name: str, index: int, gl_calls) -> str | None:
    """Runs case `index` of `name`; returns what went wrong, or None."""
    case = make_case(name, index)
    positional, keywords, held, description = case
    del case
    fn = getattr(viroved, name)
    objects = list({id(o): o for o in (*positional, *keywords.values()) if not shared(o)}.values())
    # No collection between the two counts: one would free the garbage of
    # earlier cases, which may hold widely shared objects such as dtype names.
    gc.disable()
    refcounts = [sys.getrefcount(o) for o in objects]
    gl_calls.clear()
    problem = None
    try:
        result = fn(*positional, **keywords)
    except Exception as e:  # noqa: BLE001 - every exception is judged below
        if isinstance(e, SystemError):
            problem = f"SystemError: {e}"
        elif not str(e) and not isinstance(e, MemoryError):  # the interpreter's own MemoryError has no text
            problem = f"{type(e).__name__} with no message"
        elif gl_calls.count() and not FUNCTIONS[name].draws:
            problem = f"{type(e).__name__}: {e} raised after {gl_calls.count()} GL calls; {name} draws nothing"
        elif gl_calls.count():
            if not cases.raised_while_drawing(e):
                problem = f"{type(e).__name__}: {e} raised after {gl_calls.count()} GL calls"
            else:
                problem = cases.whole_quads_problem(gl_calls())
        del e
    except BaseException as e:
        problem = f"{type(e).__name__} is not an ordinary exception: {e}"
        del e
    else:
        problem = cases.result_problem(name, result, bound(name, positional, keywords))
        if problem is None:
            if FUNCTIONS[name].draws:
                problem = cases.whole_quads_problem(gl_calls()) if gl_calls.count() else None
            elif gl_calls.count():
                problem = f"{gl_calls.count()} GL calls from a function that draws nothing"
        del result
    if problem is None:
        after = [sys.getrefcount(o) for o in objects]
        gc.enable()
        changed = [f"{describe(o)}: {b} -> {a}" for o, b, a in zip(objects, refcounts, after) if a != b]
        if changed:
            problem = "reference counts changed: " + "; ".join(changed)
    gc.enable()
    if problem is None:
        del positional, keywords, objects
        left = held.problems()
        if left:
            problem = "after the call: " + "; ".join(left)
    if problem is None:
        return None
    positional, keywords, _, _ = make_case(name, index)  # the same call again, to show it
    args = ", ".join(describe(a) for a in positional)
    kwargs = ", ".join(f"{k}={describe(v)}" for k, v in keywords.items())
    return f"{description}\n  {problem}\n  call: {name}({args}{', ' if args and kwargs else ''}{kwargs})"


@pytest.mark.parametrize("name", cases.module_functions())
def test_argument_fuzz(name, gl_calls):
    if name not in FUNCTIONS:
        pytest.fail(f"no fuzz entry for {name}: add a row to tests/support/catalogue.py", pytrace=False)
    deadline = time.monotonic() + SECONDS
    failures = []
    index = FIRST
    while index < FIRST + CASES and (not SANITIZED or time.monotonic() < deadline):
        problem = run_case(name, index, gl_calls)
        if problem is not None:
            failures.append(problem)
            if len(failures) >= 5:
                break
        index += 1
    assert not failures, f"{len(failures)} failing case(s) of {index - FIRST} run:\n" + "\n".join(failures)
    print(f"{name}: {index - FIRST} cases from {FIRST} (seed {SEED})")
