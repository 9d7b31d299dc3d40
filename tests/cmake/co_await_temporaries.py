#!/usr/bin/env python3
"""Finds lambdas and braced temporaries inside co_await expressions.

GCC 12 destroys such a temporary twice when the coroutine resumes, a use-after-free once it owns
anything. The safe form binds the task to a name first and awaits that:
    auto task = chain.enqueue([this] { ... });
    co_await task;

Usage: co_await_temporaries.py FOLDER...        report every finding; fails when there is one
       co_await_temporaries.py --marked FILE    fails unless exactly the lines marked
                                                "// flagged" are found (the check's own test)
"""

import pathlib
import re
import sys

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc"}
RAW_STRING = re.compile(r'R"([^(\s]*)\(')
# A "[" after one of these opens a lambda; after a name, ")" or "]" it is a subscript.
LAMBDA_PRECEDERS = set("(,={}?:!&|+-*/<>%^~") | {""}


def code_only(text):
    """The text with comments and the contents of string and character literals blanked out,
    line breaks kept, so that positions keep their line numbers."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and (match := RAW_STRING.match(text, i)) and (i == 0 or not text[i - 1].isalnum()):
            closing = ")" + match.group(1) + '"'
            end = text.find(closing, match.end())
            end = n if end < 0 else end + len(closing)
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
            i = end
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            # A quote after a digit or letter is a digit separator (1'000), not a literal.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(c + " " * (end - i - 2) + c if end - i >= 2 else text[i:end])
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def expression_end(code, start):
    """Where the expression that starts at `start` ends: a ";" or "," outside brackets, or the
    bracket that closes around it."""
    depth = 0
    for i in range(start, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif c in ";," and depth == 0:
            return i
    return len(code)


def findings(text):
    code = code_only(text)
    found = []
    for match in re.finditer(r"\bco_await\b", code):
        if re.search(r"\boperator\s*$", code[: match.start()]):
            continue
        start = match.end()
        end = expression_end(code, start)
        previous = ""
        for i in range(start, end):
            c = code[i]
            if c.isspace():
                continue
            if c == "{" or (c == "[" and previous in LAMBDA_PRECEDERS):
                line = code.count("\n", 0, i) + 1
                found.append(line)
                break
            previous = c if not (c.isalnum() or c == "_") else "name"
    return found


def main(arguments):
    if arguments[:1] == ["--marked"]:
        path = pathlib.Path(arguments[1])
        text = path.read_text(encoding="utf-8")
        marked = [number for number, line in enumerate(text.splitlines(), 1) if line.rstrip().endswith("// flagged")]
        found = findings(text)
        if found != marked:
            print(f"{path}: found the shape on lines {found}, expected it on {marked}")
            return 1
        return 0
    count = 0
    for folder in arguments:
        for path in sorted(pathlib.Path(folder).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                for line in findings(path.read_text(encoding="utf-8", errors="replace")):
                    print(f"{path}:{line}: a lambda or braced temporary inside a co_await expression; "
                          "bind the task to a name first, then co_await it")
                    count += 1
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
