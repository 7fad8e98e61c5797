#!/usr/bin/env python3
"""Fails when a co_await expression builds a temporary that GCC 12 mishandles.

tests/core/test_coroutine_temporaries.cpp shows which shapes break with GCC 12 and QCoro 0.8:
a lambda with captures (destroyed twice), a braced temporary of an aggregate (destroyed twice) and a
conditional operator choosing between tasks (crashes). Those three may not appear inside a
co_await expression; store the lambda, object or task in a named local first. Every other shape
(a call with QString or class arguments, a builder chain, the task itself) is fine in one line.
A braced initializer list does not compile there at all, so the compiler enforces that one.
"""
import pathlib
import re
import sys

LAMBDA = re.compile(r"(?:^|[(,=]\s*)\[[^\]\[]*\]\s*(?:\(|\{|mutable\b|->)")
# Our own types are often aggregates; Qt's and the standard library's classes are not.
BRACED_TEMPORARY = re.compile(r"(?<![\w:])(?!Q[A-Z])(?!std::)[A-Z]\w*(?:::\w+)*(?:<[^<>;]*>)?\s*\{")
CALL = re.compile(r"\w\s*\(")
SKIP_MARKER = "check_coawait_temporaries: reproducer"


def operand_end(code: str, start: int) -> int:
    """Where the operand starting at `start` ends: a ",", ";" or closing bracket at its own level."""
    depth = 0
    i = start
    while i < len(code):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c in ",;" and depth == 0:
            break
        i += 1
    return i


def conditional_between_calls(expression: str) -> bool:
    """A conditional operator whose branches call something (tasks, most likely)."""
    return any(CALL.search(expression[m.end():operand_end(expression, m.end())])
               for m in re.finditer(r"\?", expression))


def strip_literals_and_comments(text: str) -> str:
    """Blanks string/char literals and comments, keeping offsets and line breaks."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else " " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def awaited_expressions(code: str):
    """Yields (offset, text) of each co_await operand up to the end of its full expression."""
    for match in re.finditer(r"\bco_await\b", code):
        yield match.start(), code[match.end():operand_end(code, match.end())]


def check(path: pathlib.Path):
    text = path.read_text(encoding="utf-8")
    if SKIP_MARKER in text:
        return
    code = strip_literals_and_comments(text)
    for offset, expression in awaited_expressions(code):
        reasons = []
        if LAMBDA.search(expression):
            reasons.append("a lambda")
        if BRACED_TEMPORARY.search(expression):
            reasons.append("a braced temporary")
        if conditional_between_calls(expression):
            reasons.append("a conditional operator")
        if reasons:
            line = code.count("\n", 0, offset) + 1
            yield f"{path}:{line}: co_await with {' and '.join(reasons)} inside; store it in a named local first"


def main() -> int:
    roots = [pathlib.Path(p) for p in sys.argv[1:]] or [pathlib.Path("app")]
    problems = []
    for root in roots:
        for path in [root] if root.is_file() else sorted(root.rglob("*")):
            if path.suffix in {".cpp", ".h"}:
                problems.extend(check(path))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
