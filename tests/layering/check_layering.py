#!/usr/bin/env python3
"""Checks every #include "..." of the tree against the library graph.

A folder is a library and uses only the libraries below it. The table here
is the graph; each folder's CMakeLists.txt must name exactly the same direct
dependencies, and no source, test or benchmark may include a header of a
library outside what its own library reaches. Prints every offending line and
exits 1; exits 0 when the tree keeps to the graph.

Usage: check_layering.py [source-root]
"""
import os
import re
import sys

# folder -> the libraries it uses directly
GRAPH = {
    "platform/os": [],
    "platform/dataset": ["platform/os"],
    "platform/gui": ["platform/dataset"],
    "engine/base": ["platform/os"],
    "engine/crypto": ["engine/base"],
    "engine/streams": ["engine/crypto"],
    "engine/containers": ["engine/streams"],
    "engine/values": ["engine/streams", "platform/dataset"],
    "engine/schema": ["engine/containers", "engine/values"],
    "engine/contracts": ["engine/schema"],
    "engine/compression": ["engine/containers", "engine/crypto"],
    "engine/storage": ["engine/compression", "engine/schema"],
    "engine/btree": ["engine/storage", "engine/schema"],
    "engine/expressions": ["engine/contracts"],
    "engine/tables": ["engine/storage", "engine/btree", "engine/expressions", "engine/compression"],
    "engine/components": ["engine/tables", "platform/dataset"],
    "engine/sql": ["engine/components"],
    "engine/startup": ["engine/sql"],
    "app/vault": ["engine/startup", "platform/gui"],
    "app": ["app/vault"],
}

# Folders that hold programs, not a library: their CMakeLists.txt makes no
# qlv_library.
PROGRAM_FOLDERS = ("app",)

# What app/ may take from the engine, whatever the graph reaches.
APP_ENGINE_ALLOWED = ("engine/components/", "engine/startup/", "engine/containers/QLVWideStringList.h")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
CMAKE_LIB = re.compile(r"qlv_library\(\s*qlv_(\w+)([^)]*)\)", re.S)


def library_name(folder):
    return "qlv_" + folder.split("/")[-1]


def reach(folder, seen=None):
    """The folder and every library it uses, directly or through others."""
    seen = set() if seen is None else seen
    if folder in seen:
        return seen
    seen.add(folder)
    for dep in GRAPH[folder]:
        reach(dep, seen)
    return seen


def folder_of(path):
    """The library folder a header path names, or None (a system header)."""
    for folder in sorted(GRAPH, key=len, reverse=True):
        if path.startswith(folder + "/"):
            return folder
    return None


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def source_files(root, top):
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
        dirnames[:] = [d for d in dirnames if not d.startswith(".")]
        for name in sorted(filenames):
            if name.endswith((".h", ".hpp", ".cpp", ".cc")):
                yield os.path.join(dirpath, name)


def check_cmake(root, errors):
    by_name = {library_name(f): f for f in GRAPH}
    for folder, deps in GRAPH.items():
        cmake = os.path.join(root, folder, "CMakeLists.txt")
        if not os.path.exists(cmake):
            continue
        with open(cmake) as f:
            m = CMAKE_LIB.search(f.read())
        if not m:
            if folder in PROGRAM_FOLDERS:
                continue
            errors.append(f"{folder}/CMakeLists.txt: no qlv_library(...) call")
            continue
        named = sorted(by_name[w] for w in m.group(2).split() if w in by_name)
        if named != sorted(deps):
            errors.append(f"{folder}/CMakeLists.txt: uses {named}, the graph says {sorted(deps)}")


def check_library_sources(root, errors):
    for folder in GRAPH:
        allowed = reach(folder)
        for path in source_files(root, folder):
            rel = os.path.relpath(path, root)
            for number, inc in includes(path):
                target = folder_of(inc)
                if "/" not in inc:
                    continue  # a sibling in the same folder
                if target is None:
                    errors.append(f"{rel}:{number}: includes \"{inc}\", which is no library's header")
                elif target not in allowed:
                    errors.append(f"{rel}:{number}: {folder} may not include \"{inc}\" ({target})")
                elif folder.split("/")[0] == "app" and target.startswith("engine/") and not inc.startswith(APP_ENGINE_ALLOWED):
                    errors.append(f"{rel}:{number}: app may take from the engine only components, startup "
                                  f"and the wide-string list, not \"{inc}\"")


def support_closure(root, path, seen):
    """The library headers `path` reaches through the test support headers."""
    for number, inc in includes(path):
        if inc.startswith("support/"):
            sub = os.path.join(root, "tests", inc)
            if sub not in seen and os.path.exists(sub):
                seen.add(sub)
                yield from support_closure(root, sub, seen)
        else:
            yield path, number, inc


def check_programs(root, errors, top, library_of):
    """Tests and benchmarks: each program reaches only the library it is for."""
    base = os.path.join(root, top)
    if not os.path.isdir(base):
        return
    for path in source_files(root, top):
        rel = os.path.relpath(path, root)
        folder = library_of(os.path.relpath(path, base))
        if folder is None:
            continue
        allowed = reach(folder)
        for where, number, inc in support_closure(root, path, set()):
            target = folder_of(inc)
            if target is not None and target not in allowed:
                via = "" if where == path else f" through {os.path.relpath(where, root)}"
                errors.append(f"{rel}:{number}: a program of {folder} may not include \"{inc}\"{via}")


def folder_named(short):
    for folder in GRAPH:
        if folder.split("/")[-1] == short:
            return folder
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    errors = []
    check_cmake(root, errors)
    check_library_sources(root, errors)
    check_programs(root, errors, "tests", lambda rel: folder_named(rel.split(os.sep)[0]) if os.sep in rel else None)
    check_programs(root, errors, "bench", lambda rel: folder_named(rel.split("_")[0]))
    for e in errors:
        print(e)
    if errors:
        print(f"{len(errors)} include(s) leave the library graph")
        return 1
    print("every include keeps to the library graph")
    return 0


if __name__ == "__main__":
    sys.exit(main())
