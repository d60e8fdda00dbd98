#!/usr/bin/env python3
"""Lists every front-end file over the line limit and every import circle.

    front_end_shape.py [--max-lines N] [--skip PATH]... FOLDER...

A front end is read as its sources: scripts, stylesheets and pages under the
folders given, without installed packages. A circle is followed through
static imports, re-exports and dynamic imports of a written-out address,
resolved beside the importing file; an address that names no file there (a
bundle's neighbour once served, an absolute path of the program, a package)
is no edge. Type imports in comments are not imports. Prints one line per
finding and fails when there is any.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "graph"))
from strong_groups import strong_groups  # noqa: E402

SOURCES = ('.js', '.mjs', '.css', '.html')
SCRIPTS = ('.js', '.mjs')

# `import ... from 'x'`, `export ... from 'x'`, `import 'x'`: a statement that
# starts its line, read up to the address (a braced list may span lines).
STATIC = re.compile(r"^[ \t]*(?:import|export)\b[^;'\"]*?(?:\bfrom[ \t]*)?(['\"])([^'\"\n]+)\1", re.M)
DYNAMIC = re.compile(r"\bimport\(\s*(['\"])([^'\"\n]+)\1\s*\)")
# Comments go before a dynamic import is looked for: JSDoc names types as import('x').
BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.S)
LINE_COMMENT = re.compile(r"^[ \t]*//.*$", re.M)


def sources(folders):
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            dirs[:] = sorted(d for d in dirs if d != 'node_modules' and not d.startswith('.'))
            for name in sorted(files):
                if name.endswith(SOURCES) and not name.startswith('.'):
                    yield os.path.normpath(os.path.join(root, name))


def imports(path):
    with open(path, encoding='utf-8') as file:
        text = file.read()
    addresses = [m.group(2) for m in STATIC.finditer(text)]
    code = LINE_COMMENT.sub('', BLOCK_COMMENT.sub('', text))
    addresses += [m.group(2) for m in DYNAMIC.finditer(code)]
    for address in addresses:
        if not address.startswith(('./', '../')):
            continue
        target = os.path.normpath(os.path.join(os.path.dirname(path), address.split('?')[0]))
        if os.path.isfile(target):
            yield target


def line_count(path):
    with open(path, 'rb') as file:
        return sum(1 for _ in file)


def circles(graph):
    """Each strongly connected group of more than one file (or a file that
    imports itself), as one circle through it."""
    return [path_through(graph, set(group)) for group in strong_groups(graph)
            if len(group) > 1 or group[0] in graph.get(group[0], ())]


def path_through(graph, group):
    """A shortest way from the group's first file back to itself."""
    first = min(group)
    previous = {first: None}
    queue = [first]
    for node in queue:
        for target in sorted(graph.get(node, ())):
            if target == first:
                way = [first]
                while node is not None:
                    way.append(node)
                    node = previous[node]
                return list(reversed(way))
            if target in group and target not in previous:
                previous[target] = node
                queue.append(target)
    raise AssertionError('a strongly connected group has a way back')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--max-lines', type=int, default=600)
    parser.add_argument('--skip', action='append', default=[],
                        help='a file left out of the size check while it is over the limit')
    parser.add_argument('folders', nargs='+')
    args = parser.parse_args()
    skipped = {os.path.normpath(path) for path in args.skip}

    files = list(sources(args.folders))
    findings = []
    for path in files:
        lines = line_count(path)
        if lines > args.max_lines and path not in skipped:
            findings.append(f'{path}: {lines} lines, over {args.max_lines}')
        if lines <= args.max_lines and path in skipped:
            findings.append(f'{path}: {lines} lines, no longer over {args.max_lines}: it need not be skipped')
    for path in sorted(skipped - set(files)):
        findings.append(f'{path}: skipped, but no such front-end file')
    graph = {path: set(imports(path)) for path in files if path.endswith(SCRIPTS)}
    for circle in circles(graph):
        findings.append('import circle: ' + ' -> '.join(circle))
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
