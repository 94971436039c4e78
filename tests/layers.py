#!/usr/bin/env python3
"""Checks that the folders of kvar/ stack as the README draws them.

Usage: layers.py TOP [FOLDER...]

The stack, bottom first, is the folders named at the start of the lines of
the README's "## Layout" section ("kvar/platform/ ..."), unless given as
arguments.  Every #include "..." of a file under TOP/kvar/ must name a file
of its own folder or of a folder below it, and no module (a header with the
source of the same name) may reach itself again through includes.  Prints
each offending include and each loop with the files that make it, and exits
with 1; says nothing and exits with 0 when the house stands."""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
README_FOLDER = re.compile(r'^\s*kvar/([A-Za-z0-9_]+)/')


def readme_stack(top):
    """The folders of the README's layout section, bottom first."""
    stack, inside = [], False
    with open(os.path.join(top, 'README.md'), encoding='utf-8') as f:
        for line in f:
            if line.startswith('## '):
                inside = line.strip() == '## Layout'
                continue
            m = README_FOLDER.match(line) if inside else None
            if m:
                stack.append(m.group(1))
    return stack


def check(top, stack):
    root = os.path.join(top, 'kvar')
    bad = []
    if not stack:
        return ['README.md: the layout section names no folder of kvar/']
    rank = {}
    for i, folder in enumerate(stack):
        if folder in rank:
            bad.append(f'{folder}/: named twice in the stack')
        rank.setdefault(folder, i)
    present = sorted(d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)))
    for folder in stack:
        if folder not in present:
            bad.append(f'{folder}/: in the stack, but kvar/ has no such folder')

    deps = {}   # module "folder/stem" -> {included module: "file:line"}
    files = {}  # module -> the files that make it
    for folder in present:
        if folder not in rank:
            bad.append(f'{folder}/: a folder that has no place in the stack')
            continue
        d = os.path.join(root, folder)
        for name in sorted(os.listdir(d)):
            if not name.endswith(('.h', '.cc')):
                continue
            unit = folder + '/' + name.rsplit('.', 1)[0]
            files.setdefault(unit, []).append(folder + '/' + name)
            edges = deps.setdefault(unit, {})
            with open(os.path.join(d, name), encoding='utf-8') as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if '/' not in target:
                        target = folder + '/' + target
                    where = f'{folder}/{name}:{n}'
                    tfolder = target.split('/')[0]
                    if tfolder not in rank:
                        bad.append(f'{where}: includes {target}, outside the stack')
                        continue
                    if rank[tfolder] > rank[folder]:
                        bad.append(f'{where}: includes {target}, which stands above it '
                                   f'({tfolder}/ over {folder}/)')
                    tunit = target.rsplit('.', 1)[0]
                    if tunit != unit:
                        edges.setdefault(tunit, where)

    # Loops between modules: every group of modules that reach each other
    # (a strongly connected component), with the includes inside it.
    index, low, on, stack_, counter, groups = {}, {}, set(), [], [0], []

    def connect(u):
        index[u] = low[u] = counter[0]
        counter[0] += 1
        stack_.append(u)
        on.add(u)
        for v in sorted(deps.get(u, {})):
            if v not in deps:
                continue
            if v not in index:
                connect(v)
                low[u] = min(low[u], low[v])
            elif v in on:
                low[u] = min(low[u], index[v])
        if low[u] == index[u]:
            group = []
            while True:
                v = stack_.pop()
                on.discard(v)
                group.append(v)
                if v == u:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for u in sorted(deps):
        if u not in index:
            connect(u)
    for group in sorted(groups):
        inside = set(group)
        steps = [f'{deps[a][b]} includes {b}' for a in group for b in sorted(deps[a])
                 if b in inside]
        bad.append('loop: ' + ', '.join(group) + '\n  ' + '\n  '.join(steps))
    return bad


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    top = argv[1]
    stack = argv[2:] or readme_stack(top)
    bad = check(top, stack)
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
