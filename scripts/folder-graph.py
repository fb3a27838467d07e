#!/usr/bin/env python3
"""Prints which folders of one package use which, and fails when they form a cycle.

    scripts/folder-graph.py [--library] packages/desktop-core/src/desktop
    scripts/folder-graph.py --library --order=names,run,recovery src/app/apply

A folder uses another when one of its files includes "<path>/<other>/...", where <path> is the
folder's include path (what follows the last "src" of the path given, else its last part). Tests
count too, unless --library is given. The test-support folder (testing or test_support) is a leaf
that tests at every level include, so it is left out of the graph and its own uses are listed
apart. A folder that holds folders of its own (src/app/apply) has its inner graph printed after
the outer one, with its cycles; what the files directly in it use is listed apart, since they
stand above its folders. Only the cycles of the folder given fail the run: to check an inner
graph, give its folder. With --order, a use that runs against the order given (each folder uses
only those before it) fails the run too.
"""
import os
import re
import sys

SUPPORT_FOLDERS = ('testing', 'test_support')


def include_path(root):
    parts = os.path.normpath(root).split(os.sep)
    if 'src' in parts[:-1]:
        last = len(parts) - 1 - parts[::-1].index('src')
        return '/'.join(parts[last + 1:])
    return parts[-1]


def is_source(name, library_only):
    if not name.endswith(('.h', '.cpp', '.c')):
        return False
    return not (library_only and name.endswith(('_test.cpp', '_fuzz.cpp')))


def uses_of(paths, include, own):
    uses = set()
    for path in paths:
        with open(path, errors='replace') as text:
            for line in text:
                match = include.match(line)
                if match and match.group(1) != own:
                    uses.add(match.group(1))
    return uses


def folder_graph(root, prefix, library_only):
    """The uses of each folder of root, and those of the files directly in it."""
    include = re.compile(r'\s*#\s*include\s+"' + re.escape(prefix) + r'/([A-Za-z0-9_]+)/')
    graph, top = {}, []
    for entry in sorted(os.listdir(root)):
        path = os.path.join(root, entry)
        if not os.path.isdir(path):
            if is_source(entry, library_only):
                top.append(path)
            continue
        files = [os.path.join(here, name) for here, _, names in os.walk(path)
                 for name in names if is_source(name, library_only)]
        graph[entry] = uses_of(files, include, entry)
    return graph, uses_of(top, include, None)


def find_cycles(graph):
    cycles, state = [], {}

    def visit(node, stack):
        state[node] = 'open'
        stack.append(node)
        for other in sorted(graph.get(node, ())):
            if state.get(other) == 'open':
                cycles.append(stack[stack.index(other):] + [other])
            elif other not in state:
                visit(other, stack)
        stack.pop()
        state[node] = 'done'

    for node in graph:
        if node not in state:
            visit(node, [])
    return cycles


def holds_folders(path):
    return any(os.path.isdir(os.path.join(path, entry)) and any(
        is_source(name, False) for _, _, names in os.walk(os.path.join(path, entry)) for name in names)
        for entry in os.listdir(path))


def wrong_way(graph, order):
    """The uses that run against `order`, lowest first: a folder uses only those before it."""
    rank = {name: i for i, name in enumerate(order)}
    return [(folder, other) for folder, uses in graph.items() for other in sorted(uses)
            if folder in rank and other in rank and rank[other] > rank[folder]]


def print_graph(root, prefix, library_only, nested, order=()):
    """Prints the graph of root and then of each folder in it that holds folders; the number of
    root's cycles and of its uses that run against `order`."""
    graph, top = folder_graph(root, prefix, library_only)
    support = {name: graph.pop(name) for name in SUPPORT_FOLDERS if name in graph}
    for uses in graph.values():
        uses.difference_update(SUPPORT_FOLDERS)
    if nested:
        print(f"\n{prefix}/:")
    for folder, uses in graph.items():
        print(f"{folder} -> {' '.join(sorted(uses))}")
    if nested or graph and top:
        print(f"(the files directly in {prefix}/ use {' '.join(sorted(top)) or 'none of its folders'})")
    for name, uses in support.items():
        print(f"({name} is test support; it uses {' '.join(sorted(uses)) or 'nothing'})")
    cycles = find_cycles(graph)
    for cycle in cycles:
        print('cycle: ' + ' -> '.join(cycle))
    against = wrong_way(graph, order)
    for folder, other in against:
        print(f"wrong way: {folder} -> {other} (the order is {' <- '.join(order)})")
    for folder in graph:
        path = os.path.join(root, folder)
        if holds_folders(path):
            print_graph(path, prefix + '/' + folder, library_only, True)
    return len(cycles) + len(against)


def main(argv):
    library_only = '--library' in argv
    order = ()
    roots = []
    for arg in argv:
        if arg.startswith('--order='):
            order = tuple(name for name in arg[len('--order='):].split(',') if name)
        elif arg != '--library':
            roots.append(arg)
    if len(roots) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    faults = print_graph(roots[0], include_path(roots[0]), library_only, False, order)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
