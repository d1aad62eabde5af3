"""Compares a type checker's report on typical_mistakes.py with the errors
marked in it: every marked line reported, no other line. Messages are
checked for mypy; pyright words them its own way, so only its lines are.

    python expect_errors.py mypy|pyright REPORT_FILE
"""
from __future__ import annotations

import re
import sys
from pathlib import Path

SCRIPT = Path(__file__).with_name("typical_mistakes.py")
REPORT_LINE = {
    "mypy": re.compile(r"typical_mistakes\.py:(\d+): error: (.*)"),
    "pyright": re.compile(r"typical_mistakes\.py:(\d+):\d+ - error: (.*)"),
}


def main(checker: str, report: str) -> int:
    expected = {
        number: line.split("# error: ", 1)[1].strip()
        for number, line in enumerate(SCRIPT.read_text().splitlines(), 1)
        if "# error: " in line
    }
    found: dict[int, list[str]] = {}
    for line in Path(report).read_text().splitlines():
        if m := REPORT_LINE[checker].search(line):
            found.setdefault(int(m.group(1)), []).append(m.group(2))
    problems = [f"line {n}: not reported ({words!r} expected)" for n, words in expected.items() if n not in found]
    if checker == "mypy":
        problems += [f"line {n}: {found[n]} lacks {words!r}" for n, words in expected.items()
                     if n in found and not any(words in message for message in found[n])]
    problems += [f"line {n}: unexpected {messages}" for n, messages in found.items() if n not in expected]
    for problem in problems:
        print(f"{checker} on {SCRIPT.name}: {problem}", file=sys.stderr)
    if not problems:
        print(f"{checker} reported each of the {len(expected)} mistakes in {SCRIPT.name}, and nothing else")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
