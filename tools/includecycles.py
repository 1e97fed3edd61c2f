#!/usr/bin/python3
# Finds include cycles between the units of a source tree. A unit is a
# header and its implementation taken together (x.h and x.cpp in one folder);
# whatever either file includes with quotes is a dependency of the unit, so a
# .cpp that reaches back up for one declaration counts as much as a header.
# Prints every cycle found and exits 1 when there is one.
#
#   includecycles.py [FOLDER ...]   (folders of the tree; default: all of it)
#
# Only units inside the given folders are joined; includes that lead out of
# them are not followed.
import os
import re
import sys

TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = (".h", ".hpp", ".c", ".cc", ".cpp", ".S")
SKIP = {"build", ".git"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sourcefiles(folders):
    for folder in folders:
        for here, dirs, files in os.walk(folder):
            dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith("build"))
            for name in sorted(files):
                if name.endswith(SOURCES):
                    yield os.path.normpath(os.path.join(here, name))


def unitof(path):
    return os.path.relpath(os.path.splitext(path)[0], TREE)


def resolve(including, name):
    """The file a quoted include names: beside the includer, else from the tree's top."""
    for base in (os.path.dirname(including), TREE):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(path):
            return path
    return None


def graph(folders):
    """unit -> {unit it depends on: first 'file includes file' that says so}."""
    edges = {}
    for path in sourcefiles(folders):
        unit = unitof(path)
        edges.setdefault(unit, {})
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for name in INCLUDE.findall(text):
            target = resolve(path, name)
            if target is None:
                continue
            dep = unitof(target)
            if dep != unit:
                edges[unit].setdefault(dep, "%s -> %s" % (os.path.relpath(path, TREE), os.path.relpath(target, TREE)))
    for unit in edges:
        edges[unit] = {d: why for d, why in edges[unit].items() if d in edges}
    return edges


def components(edges):
    """Tarjan's strongly connected components, iteratively (no recursion limit)."""
    index, low, onstack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        onstack.add(start)
        while work:
            unit, deps = work[-1]
            advanced = False
            for dep in deps:
                if dep not in index:
                    index[dep] = low[dep] = counter
                    counter += 1
                    stack.append(dep)
                    onstack.add(dep)
                    work.append((dep, iter(sorted(edges[dep]))))
                    advanced = True
                    break
                if dep in onstack:
                    low[unit] = min(low[unit], index[dep])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[unit])
            if low[unit] == index[unit]:
                part = []
                while True:
                    top = stack.pop()
                    onstack.discard(top)
                    part.append(top)
                    if top == unit:
                        break
                if len(part) > 1:
                    found.append(sorted(part))
    return sorted(found)


def onecycle(edges, part):
    """A shortest way from the component's first unit back to itself, inside it."""
    members = set(part)
    start = part[0]
    came = {start: None}
    queue = [start]
    for unit in queue:
        for dep in sorted(edges[unit]):
            if dep == start:
                way = [unit]
                while came[way[-1]] is not None:
                    way.append(came[way[-1]])
                way.reverse()
                return way + [start]
            if dep in members and dep not in came:
                came[dep] = unit
                queue.append(dep)
    return [start]


def main(argv):
    folders = [os.path.abspath(a) for a in argv] or [TREE]
    for folder in folders:
        if not os.path.isdir(folder):
            print("includecycles: no folder %s" % folder)
            return 2
    edges = graph(folders)
    parts = components(edges)
    for part in parts:
        print("include cycle among %d units: %s" % (len(part), " ".join(part)))
        way = onecycle(edges, part)
        for a, b in zip(way, way[1:]):
            print("    %s" % edges[a][b])
    return 1 if parts else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
