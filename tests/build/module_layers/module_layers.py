#!/usr/bin/env python3
"""Checks that no arrow between the program's modules runs back up.

    module_layers.py <layers file> <module graph> <source folder>

The layers file lists the layers from the bottom up (app/src/module_layers.txt
says what they are and why). The module graph is written by the build's
configuration (cmake/ModuleGraph.cmake): one line per module library, its
target, its folder under the source folder, then the module libraries it
links. The includes are read from the sources themselves.

Fails, naming each place, when a module links or includes a module of a
layer above its own, when modules include or link one another in a circle,
when a module is in no layer, and when the layers name a folder that holds
no module. A module's tests (*_test.cpp) may use modules of any layer its
test program links, and they make no circle: they are not read.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "graph"))
from strong_groups import strong_groups  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_layers(path):
    layers = {}
    number = 0
    for line in open(path, encoding="utf-8"):
        folders = line.split("#", 1)[0].split()
        if not folders:
            continue
        number += 1
        for folder in folders:
            layers[folder.strip("/")] = number
    return layers


def read_graph(path):
    modules = {}  # target -> (folder, [linked targets])
    for line in open(path, encoding="utf-8"):
        words = line.split()
        if len(words) >= 2:
            modules[words[0]] = (words[1].strip("/"), words[2:])
    return modules


def owner(path, folders):
    """The module folder holding `path`: the longest folder that contains it."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def layer_of(folder, layers):
    named = owner(folder, layers.keys())
    return (named, layers[named]) if named is not None else (None, None)


def module_sources(root, folder, folders):
    """The module's own files: those of its folder and of sub-folders that are no module of their own."""
    for directory, subdirs, files in os.walk(os.path.join(root, folder)):
        relative = os.path.relpath(directory, root)
        subdirs[:] = sorted(d for d in subdirs if os.path.join(relative, d) not in folders)
        for name in sorted(files):
            if name.endswith((".h", ".hpp", ".cpp")) and not name.endswith("_test.cpp"):
                yield os.path.join(relative, name)


def includes(root, source, folders):
    """(line, included path, module folder) for each include of another module's file."""
    text = open(os.path.join(root, source), encoding="utf-8", errors="replace").read()
    for match in INCLUDE.finditer(text):
        included = match.group(1)
        beside = os.path.normpath(os.path.join(os.path.dirname(source), included))
        path = beside if os.path.exists(os.path.join(root, beside)) else os.path.normpath(included)
        if not os.path.exists(os.path.join(root, path)):
            continue
        module = owner(path, folders)
        if module is not None:
            yield text.count("\n", 0, match.start()) + 1, included, module


def circles(arrows):
    """The strongly connected groups of more than one module."""
    return [sorted(group) for group in strong_groups(arrows) if len(group) > 1]


def shortest_circle(group, arrows):
    """The shortest path from a module of the group back to itself, as a list of modules."""
    members = set(group)
    best = None
    for start in group:
        previous = {}
        frontier = [start]
        while frontier and start not in previous:
            following = []
            for node in frontier:
                for other in sorted(arrows.get(node, ())):
                    if other in members and other not in previous:
                        previous[other] = node
                        following.append(other)
            frontier = following
        if start not in previous:
            continue
        path = [start]
        node = previous[start]
        while node != start:
            path.append(node)
            node = previous[node]
        path.append(start)
        path.reverse()
        if best is None or len(path) < len(best):
            best = path
    return best


def check(layers_file, graph_file, root):
    layers = read_layers(layers_file)
    modules = read_graph(graph_file)
    folder_of = {target: folder for target, (folder, _) in modules.items()}
    folders = set(folder_of.values())
    problems = []

    for folder in sorted(layers):
        if not any(f == folder or f.startswith(folder + "/") for f in folders):
            problems.append(f"the layers name {folder}, which holds no module")
    placed = {}
    for folder in sorted(folders):
        named, layer = layer_of(folder, layers)
        if layer is None:
            problems.append(f"{folder} is in no layer")
        placed[folder] = layer

    def above(module, other):
        return placed[module] is not None and placed[other] is not None and placed[other] > placed[module]

    arrows = {}  # module folder -> {module folder: why}
    for target, (folder, linked) in sorted(modules.items()):
        for dependency in linked:
            other = folder_of.get(dependency)
            if other is None or other == folder:
                continue
            arrows.setdefault(folder, {}).setdefault(other, f"{folder} links {other}")
            if above(folder, other):
                problems.append(f"{folder} (layer {placed[folder]}) links {other} (layer {placed[other]}), "
                                f"a layer above it")
        for source in module_sources(root, folder, folders):
            for line, included, other in includes(root, source, folders):
                if other == folder:
                    continue
                arrows.setdefault(folder, {}).setdefault(other, f"{source}:{line} includes {included}")
                if above(folder, other):
                    problems.append(f"{source}:{line} includes {included}: {folder} (layer {placed[folder]}) "
                                    f"uses {other} (layer {placed[other]}), a layer above it")

    for group in circles({module: set(targets) for module, targets in arrows.items()}):
        path = shortest_circle(group, arrows)
        reasons = [arrows[a][b] for a, b in zip(path, path[1:])]
        others = sorted(set(group) - set(path))
        tail = f"\n    (the same tangle also holds {', '.join(others)})" if others else ""
        problems.append("a circle: " + " -> ".join(path) + "\n    " + "\n    ".join(reasons) + tail)

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} arrow(s) between modules break the layers of {layers_file}", file=sys.stderr)
        return 1
    print(f"{len(folders)} modules in {len(set(layers.values()))} layers; no arrow runs back up and none closes a circle")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1], sys.argv[2], sys.argv[3]))
