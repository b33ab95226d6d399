#!/usr/bin/env python3
"""Checks that the library's folders import one way.

The folders form layers, lowest first:

    include (the public interface) <- platform <- text <- dbclient <- rowstore
        <- classic/model <- classic/run <- classic/plan <- classic/syntax <- classic
        <- db (the SQL engine) <- servers

The row store sits above the database client: the client's update buffer reaches the stores that
keep its rows through functions the row store installs (dbclient/c_update_stores.h), its scans
and reference checks reach the SQL engine's statements through functions the engine installs
(dbclient/c_sql_statements.h), and the classic engine fills in the row store's hooks
(rowstore/rds_hooks.h). The classic
engine is four stage folders, each of which may include the ones below it: the records (model),
the run time (run), the planner (plan) and the compiler (syntax); the files left in classic/ are
the engine's statement interface over all of them. The SQL engine sits above the classic engine:
it dispatches a classic query through the classic engine's entry table (classic/qc_entries.h),
and the classic engine includes nothing of it.

A file may include files of its own layer and of the layers below it, never of a layer above
(a lower layer reaches a higher one only through a callback the higher one registers). Inside a
layer, the families named in FAMILIES (our driver's store, its SQL translation, its view server
...) must not include each other in a circle.

With --build DIR, the object files of a build are read as well (with nm): a call from an object
of one layer to a function that only a higher layer defines is reported like an include, since a
call through a public header shows in no include line.

Prints every edge between layers (with the count of include lines and calls) and every fault with
the file and line (or object and symbol) that makes it; exits 0 when there is none, 1 otherwise,
2 on a usage error.

With --known FILE, the faults that FILE lists (one a line, as the checker prints them without the
line number: "upward include: A (layer) includes B (layer)", "upward call: ...", "circle between
layers: a <-> b"; '#' starts a comment) are reported as known and do not fail the check: a new
upward import fails the day it is written, while the known ones are being taken apart. A circle
whose layers all lie in one known circle counts as known. A listed fault that is no longer found
is reported so that the list is shortened.

Usage: tools/check_layers.py [--root DIR] [--build DIR] [--known FILE] [--quiet]
"""

import argparse
import collections
import os
import re
import subprocess
import sys

# Layers, lowest first: (name, path prefixes below the source root). A path belongs to the first
# layer with a prefix of it, so a folder's subfolders are listed before it.
LAYERS = [
    ("include", ["include/"]),
    ("platform", ["platform/"]),
    ("text", ["text/"]),
    ("dbclient", ["dbclient/"]),
    ("rowstore", ["rowstore/"]),
    ("classic/model", ["classic/model/"]),
    ("classic/run", ["classic/run/"]),
    ("classic/plan", ["classic/plan/"]),
    ("classic/syntax", ["classic/syntax/"]),
    ("classic", ["classic/"]),
    ("db", ["db/"]),
    ("servers", ["servers/"]),
]

# Families of files inside a layer that must not include each other in a circle: (layer, family,
# path pattern). Only includes between two named families count.
FAMILIES = [
    ("servers", "driver store", r"servers/driver/driver_store[^/]*$"),
    ("servers", "driver SQL translation", r"servers/driver/driver_sql_[^/]*$"),
]

SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".hpp", ".y", ".inc")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    """The index in LAYERS of the layer holding `path` (relative to the root), or None."""
    for index, (_, prefixes) in enumerate(LAYERS):
        if any(path.startswith(p) for p in prefixes):
            return index
    return None


def family_of(path):
    """The FAMILIES name of `path`, or None."""
    for _, name, pattern in FAMILIES:
        if re.match(pattern, path):
            return name
    return None


def source_files(root):
    """Every source file below the layers' folders, relative to `root`, sorted."""
    found = []
    for _, prefixes in LAYERS:
        for prefix in prefixes:
            top = os.path.join(root, prefix)
            for folder, _, names in os.walk(top):
                for name in names:
                    if name.endswith(SOURCE_SUFFIXES):
                        found.append(os.path.relpath(os.path.join(folder, name), root))
    # A folder below another layer's folder is walked twice.
    return sorted(set(found))


def resolve(root, including, target):
    """The file an include line names, relative to `root`: beside the including file, then from
    the root, then in include/. None for a file outside the tree (a generated or system one)."""
    for candidate in (os.path.normpath(os.path.join(os.path.dirname(including), target)), target,
                      os.path.join("include", target)):
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def include_edges(root):
    """(including file, line number, included file) for every include of one tree file by
    another."""
    edges = []
    for path in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE_LINE.match(line)
                if match:
                    target = resolve(root, path, match.group(1))
                    if target is not None and target != path:
                        edges.append((path, number, target))
    return edges


def object_files(build):
    """(object file, the source path it was compiled from) for the objects of the layers' sources
    in a CMake build folder (generated sources count as their folder's)."""
    found = []
    for folder, _, names in os.walk(build):
        for name in names:
            if not name.endswith(".o"):
                continue
            full = os.path.join(folder, name)
            # <folder of the target's CMakeLists.txt>/CMakeFiles/<target>.dir/<path below it>.o
            parts = os.path.relpath(full, build).split(os.sep)
            for i in range(len(parts) - 1):
                if parts[i] == "CMakeFiles" and parts[i + 1].endswith(".dir"):
                    source = "/".join(parts[:i] + parts[i + 2:])[:-2]
                    if layer_of(source) is not None:
                        found.append((full, source))
                    break
    return found


def nm_symbols(path, *options):
    result = subprocess.run(["nm", "-P", *options, path], capture_output=True, text=True)
    return [line.split() for line in result.stdout.splitlines() if line.strip()]


def call_edges(build):
    """(calling source, symbol, defining source) for every call from one layer's object to a
    function or variable defined strongly only in another layer's objects."""
    objects = object_files(build)
    defined = collections.defaultdict(set)  # symbol -> layers that define it strongly
    where = {}
    undefined = {}
    for path, source in objects:
        for fields in nm_symbols(path, "--defined-only"):
            if len(fields) >= 2 and fields[1] in "TDBR":
                defined[fields[0]].add(layer_of(source))
                where.setdefault(fields[0], source)
        undefined[source] = [f[0] for f in nm_symbols(path, "--undefined-only") if f]
    edges = []
    for source, symbols in sorted(undefined.items()):
        layer = layer_of(source)
        for symbol in symbols:
            layers = defined.get(symbol)
            if layers and layer not in layers:
                edges.append((source, symbol, where[symbol]))
    return edges


def demangle(symbols):
    if not symbols:
        return {}
    result = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True)
    names = result.stdout.splitlines()
    return dict(zip(symbols, names)) if len(names) == len(symbols) else {s: s for s in symbols}


def circles(graph):
    """The strongly connected components of more than one node in `graph` (node -> set of
    nodes), each sorted; Tarjan's algorithm without recursion."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def read_known(path):
    """The faults listed in the file at `path`: its lines without comments and blanks."""
    with open(path, encoding="utf-8") as f:
        lines = (line.split("#", 1)[0].strip() for line in f)
        return [line for line in lines if line]


def known_match(key, known):
    """The entry of `known` that covers the fault `key`, or None: the same text, or for a circle
    between layers a listed circle that holds every one of its layers."""
    if key in known:
        return key
    prefix = "circle between layers: "
    if key.startswith(prefix):
        layers = set(key[len(prefix):].split(" <-> "))
        for entry in known:
            if entry.startswith(prefix) and layers <= set(entry[len(prefix):].split(" <-> ")):
                return entry
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."),
                        help="the source tree (default: this script's checkout)")
    parser.add_argument("--build", help="a build folder whose object files are checked too")
    parser.add_argument("--known", help="a file listing the faults that do not fail the check")
    parser.add_argument("--quiet", action="store_true", help="print only the new faults")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if not os.path.isdir(root) or (args.build and not os.path.isdir(args.build)) or (
            args.known and not os.path.isfile(args.known)):
        print("check_layers: no such folder or file", file=sys.stderr)
        return 2

    faults = []
    layer_graph = collections.defaultdict(set)
    family_graph = collections.defaultdict(set)
    family_lines = collections.defaultdict(list)
    counts = collections.Counter()
    for path, number, target in include_edges(root):
        a, b = layer_of(path), layer_of(target)
        if a is None or b is None:
            continue
        if a != b:
            layer_graph[a].add(b)
            counts[(a, b, "includes")] += 1
            if b > a:
                faults.append((f"upward include: {path} ({LAYERS[a][0]}) includes {target} "
                               f"({LAYERS[b][0]})", f":{number}", len(path) + 16))
        else:
            fa, fb = family_of(path), family_of(target)
            if fa is not None and fb is not None and fa != fb:
                family_graph[(a, fa)].add((a, fb))
                family_lines[(fa, fb)].append(f"{path}:{number}")
    if args.build:
        calls = call_edges(args.build)
        names = demangle(sorted({symbol for _, symbol, _ in calls}))
        for source, symbol, definer in calls:
            a, b = layer_of(source), layer_of(definer)
            if a == b:
                continue
            layer_graph[a].add(b)
            counts[(a, b, "calls")] += 1
            if b > a:
                faults.append((f"upward call: {source} ({LAYERS[a][0]}) calls "
                               f"{names.get(symbol, symbol)} of {definer} ({LAYERS[b][0]})", "",
                               0))

    for component in circles(layer_graph):
        faults.append(("circle between layers: " + " <-> ".join(LAYERS[i][0] for i in component),
                       "", 0))
    for component in circles(family_graph):
        names = [family for _, family in component]
        lines = [line for fa in names for fb in names if fa != fb
                 for line in family_lines[(fa, fb)][:3]]
        faults.append(("circle between families: " + " <-> ".join(names), " (" +
                       ", ".join(lines) + ")", -1))

    if not args.quiet:
        print("layers, lowest first: " + " <- ".join(name for name, _ in LAYERS))
        for a in range(len(LAYERS)):
            for b in sorted(layer_graph.get(a, ())):
                kinds = ", ".join(f"{counts[(a, b, k)]} {k}" for k in ("includes", "calls")
                                  if counts[(a, b, k)])
                print(f"  {LAYERS[a][0]} -> {LAYERS[b][0]}: {kinds}")
    known = read_known(args.known) if args.known else []
    new, seen = [], set()
    for key, detail, at in faults:
        # The detail (a line number, the lines of a family circle) is shown, not compared.
        shown = key[:at] + detail + key[at:] if at >= 0 else key + detail
        match = known_match(key, known)
        if match is None:
            new.append(shown)
        else:
            seen.add(match)
            if not args.quiet:
                print("known: " + shown)
    for fault in new:
        print(fault)
    for entry in known:
        if entry not in seen:
            print("no longer found (remove it from the list): " + entry)
    if new:
        print(f"check_layers: {len(new)} fault(s)" +
              (f", {len(faults) - len(new)} known" if known else ""))
    elif faults:
        print(f"check_layers: no new fault ({len(faults)} known)")
    else:
        print("check_layers: no fault")
    return 1 if new else 0


if __name__ == "__main__":
    sys.exit(main())
