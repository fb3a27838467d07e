#!/usr/bin/env python3
"""Prints which folders of one package use which, and fails when they form a cycle.

    scripts/folder-graph.py [--library] packages/desktop-core/src/desktop

A folder uses another when one of its files includes "<package>/<other>/...". Tests count too,
unless --library is given. The test-support folder (testing or test_support) is a leaf that tests
at every level include, so it is left out of the graph and its own uses are listed apart.
"""
import os
import re
import sys

SUPPORT_FOLDERS = ('testing', 'test_support')


def folder_graph(root, library_only):
    prefix = os.path.basename(os.path.normpath(root))
    include = re.compile(r'\s*#\s*include\s+"' + re.escape(prefix) + r'/([A-Za-z0-9_]+)/')
    graph = {}
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        uses = set()
        for here, _, files in os.walk(path):
            for name in files:
                if not name.endswith(('.h', '.cpp', '.c')):
                    continue
                if library_only and name.endswith(('_test.cpp', '_fuzz.cpp')):
                    continue
                with open(os.path.join(here, name), errors='replace') as text:
                    for line in text:
                        match = include.match(line)
                        if match and match.group(1) != folder:
                            uses.add(match.group(1))
        graph[folder] = uses
    return graph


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


def main(argv):
    library_only = '--library' in argv
    roots = [a for a in argv if a != '--library']
    if len(roots) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    graph = folder_graph(roots[0], library_only)
    support = {name: graph.pop(name) for name in SUPPORT_FOLDERS if name in graph}
    for uses in graph.values():
        uses.difference_update(SUPPORT_FOLDERS)
    for folder, uses in graph.items():
        print(f"{folder} -> {' '.join(sorted(uses))}")
    for name, uses in support.items():
        print(f"({name} is test support; it uses {' '.join(sorted(uses)) or 'nothing'})")
    cycles = find_cycles(graph)
    for cycle in cycles:
        print('cycle: ' + ' -> '.join(cycle))
    return 1 if cycles else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
