#!/usr/bin/env python3
"""Checks that loading the product's programs and libraries loads none of the refused libraries.

The host program, the engine library and data/app.so are all loaded before the first frame. The
libraries that only requests, digests and package unpacking use (libcurl, libcrypto, libzip) are opened by
the code that needs them when it first runs; one that a loaded file names as NEEDED, directly or
through another library, would be loaded at every start again.

Usage: first_frame_libraries.py [--expect-found] --refuse NAME [--refuse NAME ...] FILE...
       Reports each FILE that loads a refused library (NAME is a soname without its ".so" and
       version: "libcurl"), with the libraries that name it; fails when there is one. With
       --expect-found (the check's own test), fails unless every FILE loads one.
"""

import re
import subprocess
import sys

LDD_LINE = re.compile(r"^\s*(\S+)\s+=>\s+(\S+)\s+\(0x[0-9a-f]+\)\s*$")
NEEDED = re.compile(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]")


def needed(path):
    result = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True)
    return NEEDED.findall(result.stdout)


def loaded(path):
    """The libraries that loading `path` loads, soname -> file, as the dynamic loader finds them."""
    result = subprocess.run(["ldd", path], capture_output=True, text=True)
    if result.returncode != 0 or "not found" in result.stdout:
        raise SystemExit(f"{path}: ldd cannot resolve its libraries:\n{result.stdout}{result.stderr}")
    libraries = {}
    for line in result.stdout.splitlines():
        match = LDD_LINE.match(line)
        if match:
            libraries[match.group(1)] = match.group(2)
    if "libc.so.6" not in libraries:
        raise SystemExit(f"{path}: ldd printed no libraries:\n{result.stdout}")
    return libraries


def findings(path, refused):
    libraries = loaded(path)
    found = []
    for soname in sorted(libraries):
        if soname.split(".so")[0] in refused:
            holders = [name for name, file in [(path, path)] + sorted(libraries.items())
                       if name != soname and soname in needed(file)]
            found.append(f"{path}: loads {soname}, needed by {', '.join(holders)}")
    return found


def main(arguments):
    expect_found = "--expect-found" in arguments
    arguments = [a for a in arguments if a != "--expect-found"]
    refused, files = [], []
    while arguments:
        argument = arguments.pop(0)
        if argument == "--refuse" and arguments:
            refused.append(arguments.pop(0))
        else:
            files.append(argument)
    if not refused or not files:
        print(__doc__, file=sys.stderr)
        return 2
    failed = False
    for path in files:
        found = findings(path, refused)
        for line in found:
            print(line)
        if expect_found and not found:
            print(f"{path}: loads none of {', '.join(refused)}, though it should")
            failed = True
        failed = failed or (found and not expect_found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
