#!/usr/bin/env python3
"""Checks that every include runs down the layers and names the layer it reaches.

The application logic (app/) is built in layers; a layer includes only itself and the layers below
it, and a feature never includes another feature:

    base                 nothing of the application
    domain               base
    platforms            base, domain (the interfaces and their portable implementations)
    services             base, domain, platforms
    platforms/windows    the above and services (the Windows implementations)
    platforms/linux      the above and platforms/windows (stand-ins for the Windows facilities)
    platforms/factories  the above and platforms/linux (the choice between them)
    ui                   base, domain, platforms, services
    features/<name>      base, domain, platforms, services, ui
    main                 everything

An include of application code names its layer from app/ ("services/control/control_session.hpp");
the engine, host and update helper libraries are included as "tarvo/<library>/...". Outside app/,
each program may use only the libraries below it (the COMPONENTS table).

Usage: layer_check.py ROOT                  report every offending include; fails when there is one
       layer_check.py --samples FILE        fails unless every sample gets its stated verdict
       layer_check.py --expect FILE ROOT    fails unless the findings in ROOT lie exactly at the
                                            places FILE lists (the last two: the check's own tests)
"""

import pathlib
import posixpath
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".inc", ".cc", ".cxx", ".ipp"}
LAYER_ROOTS = ("base", "domain", "platforms", "services", "ui", "features", "main")

PLATFORM_IMPLEMENTATIONS = ("platforms/windows", "platforms/linux", "platforms/factories")
LOWER = {
    "base": set(),
    "domain": {"base"},
    "platforms": {"base", "domain"},
    "services": {"base", "domain", "platforms"},
    "platforms/windows": {"base", "domain", "platforms", "services"},
    "platforms/linux": {"base", "domain", "platforms", "services", "platforms/windows"},
    "platforms/factories": {"base", "domain", "platforms", "services", "platforms/windows",
                            "platforms/linux"},
    "ui": {"base", "domain", "platforms", "services"},
    "features": {"base", "domain", "platforms", "services", "ui"},
}

# What each program or library outside app/ may include besides itself; "app/<layer>" is a layer
# of the application logic.
ENGINE_LIBRARIES = {"engine/channel", "engine/capi", "engine/plugins", "engine/qt"}
COMPONENTS = {
    "engine/channel": set(),
    "engine/capi": {"engine/channel"},
    "engine/plugins": {"engine/channel", "engine/capi"},
    "engine/qt": {"engine/channel", "engine/capi", "engine/plugins"},
    "host/common": {"engine/channel", "engine/plugins"},
    "host/linux": ENGINE_LIBRARIES | {"host/common"},
    "host/windows": ENGINE_LIBRARIES | {"host/common"},
    "updater/contract": set(),
    "updater": {"updater/contract"},
    "tools/control-server": {"app/base"},
    "tools/stand-in-core": {"app/base"},
    # The application reaches the engine, the host's shared decisions and the update helper's
    # contract only through their libraries, never their programs.
    "app": ENGINE_LIBRARIES | {"host/common", "updater/contract"},
}
# Libraries outside app/ that the application's lowest layers may not use: base and domain stay
# free of the platform and its channels.
PLATFORM_FREE_LAYERS = {"base", "domain"}


def app_layer(path):
    """The layer of a path under app/ ("features/payment" for a feature), or None."""
    parts = path.split("/")
    if len(parts) < 3 or parts[0] != "app":
        return None
    top = parts[1]
    if top == "platforms" and "/".join(parts[1:3]) in PLATFORM_IMPLEMENTATIONS and len(parts) > 3:
        return "/".join(parts[1:3])
    if top == "features" and len(parts) > 3:
        return "features/" + parts[2]
    return top if top in LAYER_ROOTS else None


def component(path):
    """The program or library outside app/ that a path belongs to, "app" for app/, or None."""
    parts = path.split("/")
    if parts[0] == "app":
        return "app"
    if parts[0] in ("engine", "host", "tools") and len(parts) > 2:
        return "/".join(parts[:2])
    if parts[0] == "updater":
        return "updater/contract" if len(parts) > 2 and parts[1] == "contract" else "updater"
    return None


def layer_verdict(source_layer, target_layer):
    """None when a file of `source_layer` may include one of `target_layer`, else the reason."""
    if source_layer == "main" or source_layer == target_layer:
        return None
    if source_layer.startswith("features/"):
        if target_layer.startswith("features/"):
            return "a feature includes another feature"
        allowed = LOWER["features"]
    else:
        allowed = LOWER[source_layer]
    if target_layer in allowed:
        return None
    return f"{source_layer} includes the higher layer {target_layer}"


def component_verdict(source, target, source_layer):
    """None when `source` (a component) may include a file of `target`, else the reason."""
    if source == target:
        return None
    allowed = COMPONENTS.get(source)
    if allowed is None:
        return None
    if source == "app" and source_layer in PLATFORM_FREE_LAYERS:
        return f"{source_layer} includes {target}"
    if target in allowed:
        return None
    return f"{source} includes {target}"


class Tree:
    def __init__(self, root):
        self.root = root
        self.files = {str(p.relative_to(root)) for p in root.rglob("*")
                      if p.suffix in SOURCE_SUFFIXES and p.is_file()
                      and p.relative_to(root).parts[0] not in ("build", ".deps", ".git")}
        # A bare name that is a file of app/ reaches it through an extra include folder (the ones
        # Qt's generated type registration needs), not as the check can see.
        self.app_file_names = {f.rsplit("/", 1)[-1] for f in self.files if f.startswith("app/")}
        # The public include folders of the libraries outside app/ ("tarvo/<library>/...", and
        # the engine's C interface).
        self.library_roots = sorted({f.split("/include/")[0] + "/include" for f in self.files
                                     if "/include/" in f and component(f)})

    def resolve(self, source, include):
        """The file an include reaches: next to the source, from app/ or from a library's
        include folder; None for generated and outside files."""
        here = posixpath.normpath(str(pathlib.PurePosixPath(source).parent / include))
        candidates = [here]
        if include.split("/")[0] in LAYER_ROOTS:
            candidates.append(posixpath.normpath("app/" + include))
        candidates += [posixpath.normpath(f"{r}/{include}") for r in self.library_roots]
        for candidate in candidates:
            if candidate in self.files:
                return candidate
        return None


def check_include(tree, source, include, bracketed=False):
    """The reason an include is refused, or None. A bracketed include of a file outside the
    project (a system or library header) is not the check's business."""
    if "\\" in include:
        return "writes a backslash (write the path with /)"
    target = tree.resolve(source, include)
    if bracketed and target is None:
        return None
    source_layer = app_layer(source)
    if source.startswith("app/"):
        if target is None:
            if "/" in include and not include.startswith("tarvo/"):
                return "names no layer of app/"
            if include in tree.app_file_names:
                return "reaches a file of app/ through an extra include folder (name its layer)"
            return None  # generated beside the source
        if target.startswith("app/") and (include.split("/")[0] not in LAYER_ROOTS or ".." in include.split("/")):
            return "does not name its layer (write it from app/)"
    if target is None:
        return None
    target_layer = app_layer(target)
    if source_layer and target_layer:
        return layer_verdict(source_layer, target_layer)
    source_component = component(source)
    target_component = component(target)
    if source_component and target_component:
        if target_component == "app" and source_component != "app":
            target_component = "app/" + (target_layer or "?").split("/")[0]
        return component_verdict(source_component, target_component, source_layer)
    return None


def check_tree(root):
    tree = Tree(root)
    findings = []
    for source in sorted(tree.files):
        if component(source) is None:
            continue  # tests, benchmarks and fuzz targets use what they test
        if component(source) not in COMPONENTS or (source.startswith("app/") and app_layer(source) is None):
            findings.append(f"{source}: lies in no layer or component of the check's tables")
            continue
        lines = (root / source).read_text(encoding="utf-8-sig", errors="replace").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if match:
                reason = check_include(tree, source, match.group(2), match.group(1) == "<")
                if reason:
                    findings.append(f"{source}:{number}: {line.strip()}  -- {reason}")
    return findings


def check_samples(path):
    """Each sample line: SOURCE INCLUDE allowed|refused, the include in <> when bracketed. The
    rules alone decide: a quoted include is taken to exist at the path its spelling names, a
    bracketed one outside the layers to be a system header."""
    failures = []
    for number, line in enumerate(pathlib.Path(path).read_text(encoding="utf-8").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        source, include, expected = line.split()
        bracketed = include.startswith("<")
        include = include.strip("<>")

        class SampleTree(Tree):
            def __init__(self):
                self.files = {source}
                self.library_roots = ["engine/channel/include", "engine/plugins/include",
                                      "host/common/include", "updater/contract/include"]

            def resolve(self, source_, include_):
                if include_.split("/")[0] in LAYER_ROOTS:
                    return "app/" + include_
                if include_.startswith("tarvo/"):
                    library = {"channel": "engine/channel", "plugins": "engine/plugins",
                               "host": "host/common", "update": "updater/contract",
                               "engine": "engine/qt", "updater": "updater"}[include_.split("/")[1]]
                    return f"{library}/include/{include_}"
                if bracketed:
                    return None  # a system or library header
                return str(pathlib.PurePosixPath(source_).parent / include_)

        reason = check_include(SampleTree(), source, include, bracketed)
        verdict = "refused" if reason else "allowed"
        if verdict != expected:
            failures.append(f"{path}:{number}: {source} -> {include}: {verdict}, expected {expected}"
                            + (f" ({reason})" if reason else ""))
    return failures


def check_expected(path, root):
    """The findings' places (file:line, or file: for a file outside the tables) against a list."""
    expected = {line.strip() for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines()
                if line.strip() and not line.startswith("#")}
    found = {re.match(r"^([^:]+:\d*)", finding).group(1) for finding in check_tree(pathlib.Path(root))}
    return ([f"missed: {place}" for place in sorted(expected - found)]
            + [f"found where nothing offends: {place}" for place in sorted(found - expected)])


def main(argv):
    if len(argv) == 4 and argv[1] == "--expect":
        failures = check_expected(argv[2], argv[3])
        for failure in failures:
            print(failure)
        return 1 if failures else 0
    if len(argv) == 3 and argv[1] == "--samples":
        failures = check_samples(argv[2])
        for failure in failures:
            print(failure)
        return 1 if failures else 0
    if len(argv) != 2:
        print(__doc__)
        return 2
    findings = check_tree(pathlib.Path(argv[1]))
    for finding in findings:
        print(finding)
    if findings:
        print(f"{len(findings)} include(s) run against the layers")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
