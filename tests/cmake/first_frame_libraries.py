#!/usr/bin/env python3
"""Checks that the client's start loads none of the refused libraries before its first frame.

The host program, the engine library and data/app.so are all loaded before the first frame. The
libraries that only requests, digests and package unpacking use (libcurl, libcrypto, libzip) are opened by
the code that needs them when it first runs; one that a loaded file names as NEEDED, directly or
through another library, would be loaded at every start again. The graphical-effects plug-ins and
the shader tools are opened by the first view that imports them, which no view of the first frame
does.

Usage: first_frame_libraries.py [--expect-found] --refuse NAME [--refuse NAME ...] FILE...
       Reports each FILE that loads a refused library (NAME is a soname without its ".so" and
       version: "libcurl"), with the libraries that name it; fails when there is one. With
       --expect-found (the check's own test), fails unless every FILE loads one.
       first_frame_libraries.py [--expect-found] --refuse NAME [...] --start PROBE STAGE
       Starts the client installed in STAGE through the start-up probe PROBE (offscreen, drawn by
       the software renderer, in a private home) with the dynamic loader reporting what it opens,
       and reports the refused libraries opened before the probe printed "frame".
"""

import os
import re
import subprocess
import sys
import tempfile

LDD_LINE = re.compile(r"^\s*(\S+)\s+=>\s+(\S+)\s+\(0x[0-9a-f]+\)\s*$")
NEEDED = re.compile(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]")
# A line of LD_DEBUG=files: "file=NAME [0];  needed by ..." or "...;  dynamically loaded by ...".
LOADER_FILE = re.compile(r"^\s*\d+:\s+file=(\S+)\s+\[\d+\];\s+(needed by|dynamically loaded by)\s+(\S+)")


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
        if refused_name(soname, refused):
            holders = [name for name, file in [(path, path)] + sorted(libraries.items())
                       if name != soname and soname in needed(file)]
            found.append(f"{path}: loads {soname}, needed by {', '.join(holders)}")
    return found


def refused_name(path, refused):
    return os.path.basename(path).split(".so")[0] in refused


def opened_before_frame(probe, stage, refused):
    """The refused libraries a client start opens before its first frame, with who opened them."""
    with tempfile.TemporaryDirectory() as home:
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        environment.update(QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software", LD_DEBUG="files",
                           XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                           XDG_RUNTIME_DIR=runtime)
        # One pipe for both streams keeps the loader's lines and "frame" in the order they were written.
        result = subprocess.run([probe, "client", stage], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=environment, text=True, errors="replace", timeout=120)
    lines = result.stdout.splitlines()
    if "frame" not in lines:
        raise SystemExit(f"{probe}: the client drew no frame (exit code {result.returncode}):\n"
                         + "\n".join(line for line in lines if "file=" not in line)[-4000:])
    found = []
    for line in lines[:lines.index("frame")]:
        match = LOADER_FILE.match(line)
        if match and refused_name(match.group(1), refused):
            found.append(f"{stage}: opens {match.group(1)} before the first frame, {match.group(2)} {match.group(3)}")
    return found


def main(arguments):
    expect_found = "--expect-found" in arguments
    arguments = [a for a in arguments if a != "--expect-found"]
    refused, files, start = [], [], None
    while arguments:
        argument = arguments.pop(0)
        if argument == "--refuse" and arguments:
            refused.append(arguments.pop(0))
        elif argument == "--start" and len(arguments) == 2:
            start = (arguments.pop(0), arguments.pop(0))
        else:
            files.append(argument)
    if not refused or bool(files) == bool(start):
        print(__doc__, file=sys.stderr)
        return 2
    checks = [(start[1], lambda: opened_before_frame(*start, refused))] if start else \
        [(path, lambda path=path: findings(path, refused)) for path in files]
    failed = False
    for path, check in checks:
        found = check()
        for line in found:
            print(line)
        if expect_found and not found:
            print(f"{path}: loads none of {', '.join(refused)}, though it should")
            failed = True
        failed = failed or (found and not expect_found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
