#!/usr/bin/env python3
"""Check that the sources under src/ include only their own layer and those below.

Usage: check-includes.py SRCDIR LAYER...    (layers bottom first, as the build lists them)

Each folder of SRCDIR is one layer. A file's include path holds only its own layer and
those below, but a quoted include is first looked up beside the including file, so
"../view/HexLayout.h" would reach a layer above without the include path. This check
refuses every include that climbs out of its folder ("..") or names an absolute path,
and every include whose first folder is a layer above the including file's.

Prints every problem found as "PATH:LINE: message" and exits with status 1 when there is
one, 0 when every include keeps to the layers. Standard library only.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx", ".c", ".inl", ".ipp")

# #include "x", #include <x>, with any spacing; a macro include is not resolved here.
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]*)[>"]')


def include_problem(target, own_index, layers):
    """Why `target`, included from a file of layers[own_index], breaks the layers, or None."""
    if target.startswith("/") or target.startswith("\\"):
        return "absolute include path"
    parts = re.split(r"[/\\]+", target)
    if ".." in parts:
        return "include climbs out of its folder with '..'"
    first = next((part for part in parts if part not in ("", ".")), "")
    if first in layers and layers.index(first) > own_index:
        return "includes the %s layer, above %s" % (first, layers[own_index])
    return None


def check_file(path, rel, own_index, layers, problems):
    try:
        with open(path, encoding="utf-8", errors="replace") as source:
            lines = source.read().splitlines()
    except OSError as error:
        problems.append("%s: cannot read: %s" % (rel, error.strerror))
        return
    for number, line in enumerate(lines, 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        problem = include_problem(match.group(2).strip(), own_index, layers)
        if problem:
            problems.append("%s:%d: %s: %s" % (rel, number, problem, line.strip()))


def main(argv):
    if len(argv) < 3 or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(argv) == 2 else 2
    root = os.path.normpath(argv[1])
    layers = argv[2:]
    if not os.path.isdir(root):
        print("check-includes: %s is not a folder" % root, file=sys.stderr)
        return 2
    problems = []
    for entry in sorted(os.listdir(root)):
        folder = os.path.join(root, entry)
        if not os.path.isdir(folder):
            continue
        if entry not in layers:
            problems.append("%s: folder is not one of the layers %s" % (entry, " ".join(layers)))
            continue
        own_index = layers.index(entry)
        for dirpath, dirnames, filenames in os.walk(folder):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(dirpath, name)
                    check_file(path, os.path.relpath(path, root), own_index, layers, problems)
    if problems:
        for item in problems:
            print("check-includes: " + item, file=sys.stderr)
        print("check-includes: %d problem(s) in %s" % (len(problems), root), file=sys.stderr)
        return 1
    print("check-includes: every include in %s keeps to its layer" % root)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
