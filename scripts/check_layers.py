#!/usr/bin/env python3
"""Checks that every file under src/ includes only its own layer and the layers below it.

The folders of src/ are the layers, from the bottom up; this table is the one place that orders
them. Folders on one line form one layer. An include names a path below src/ (or the public
header, velnorath/..., which every layer may use), and the first folder of that path gives the
layer it belongs to.

Usage: check_layers.py [--root DIR]   (DIR holds src/; default: the repository of this script)
Prints one "file:line: ..." message per offending include and exits with 1 when there is any.
"""

import argparse
import os
import re
import sys

LAYERS = [
    ("platform",),
    ("image",),
    ("runtime",),
    ("kernels", "codecs", "pattern"),
    ("graph",),
    ("engine",),
    ("api",),
]

# Headers written into the build tree by CMake, and the folder whose sources use them.
GENERATED = {"velnorath_build_info.h": "api"}

PUBLIC_PREFIX = "velnorath/"
SOURCE_SUFFIXES = (".h", ".cpp", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}


def layer_name(rank):
    return "/".join(LAYERS[rank])


def check_file(root, relative, problems):
    """Appends a message for each include of `relative` (a path below src/) that breaks the order."""
    folder = relative.split("/", 1)[0]
    shown = "src/" + relative
    if folder not in RANK:
        problems.append(f"{shown}:1: lies in no layer (folder {folder}/ is not in the layer table)")
        return
    own = RANK[folder]
    with open(os.path.join(root, "src", relative), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, start=1):
            match = INCLUDE.match(line)
            if match is None:
                continue
            path = match.group(1)
            if path.startswith(PUBLIC_PREFIX):
                continue
            target = GENERATED.get(path, path.split("/", 1)[0] if "/" in path else None)
            if target is None or target not in RANK:
                problems.append(f"{shown}:{number}: includes \"{path}\", which lies in no layer")
            elif RANK[target] > own:
                problems.append(f"{shown}:{number}: includes higher layer {layer_name(RANK[target])} (\"{path}\")")


def check_tree(root):
    problems = []
    source_root = os.path.join(root, "src")
    for directory, folders, files in os.walk(source_root):
        folders.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                relative = os.path.relpath(os.path.join(directory, name), source_root).replace(os.sep, "/")
                check_file(root, relative, problems)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    root = parser.parse_args().root
    if not os.path.isdir(os.path.join(root, "src")):
        print(f"{root}: no src/ folder", file=sys.stderr)
        return 2
    problems = check_tree(root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
