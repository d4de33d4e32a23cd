#!/usr/bin/env python3
"""Deepest stack of the decoder's entry points, from GCC's -fcallgraph-info=su files and the
contracts of the assembly routines.

usage: stack_depth.py DIR [SOURCES]    (DIR searched for *.ci, SOURCES for *.S)
An assembly routine counts with the "Stack: N bytes" of its contract comment (everything it
and its own callees use), taken from the comment block before its label. Other functions
outside the compiled decoder (memcpy, the heap hooks) count as 0 bytes and are named.
"""
import pathlib
import re
import sys
from functools import lru_cache

ROOTS = ["xz_dec_run", "xz_dec_init", "xz_dec_end", "xz_crc32_init"]

nodes = {}    # title -> (name, bytes or None)
edges = {}    # title -> set of titles
for ci in sorted(pathlib.Path(sys.argv[1]).rglob("*.ci")):
    for line in ci.read_text().splitlines():
        m = re.match(r'node: \{ title: "([^"]+)" label: "([^"\\]+)(?:\\n[^"]*?)?(?:\\n(\d+) bytes[^"]*)?"', line)
        if m:
            title, name, size = m.group(1), m.group(2), m.group(3)
            if size is not None or title not in nodes:
                nodes[title] = (name, int(size) if size is not None else None)
            continue
        m = re.match(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"', line)
        if m:
            edges.setdefault(m.group(1), set()).add(m.group(2))


# Assembly routines: "Stack: N bytes" in a comment block, then the routine's label.
if len(sys.argv) > 2:
    for asm in sorted(pathlib.Path(sys.argv[2]).rglob("*.S")):
        text = asm.read_text()
        for m in re.finditer(r"Stack: (\d+) bytes[^\n]*\n(?://[^\n]*\n|\s*\.[^\n]*\n)*(\w+):", text):
            nodes[m.group(2)] = (m.group(2) + " (assembly)", int(m.group(1)))


@lru_cache(maxsize=None)
def deepest(title, depth=0):
    if depth > 50:
        raise SystemExit(f"recursion through {title}")
    own = nodes.get(title, (title, None))[1] or 0
    best = (0, [])
    for callee in edges.get(title, ()):
        d = deepest(callee, depth + 1)
        if d[0] > best[0] or (d[0] == best[0] and len(d[1]) > len(best[1])):
            best = d
    return own + best[0], [title] + best[1]


for root in ROOTS:
    total, path = deepest(root)
    steps = []
    for t in path:
        name, size = nodes.get(t, (t, None))
        short = re.sub(r"\(.*", "", name).split(" ")[-1] if "(assembly)" not in name else name
        steps.append(f"{short} {size if size is not None else '(outside)'}")
    print(f"  {root:14s} {total:4d} bytes: " + " > ".join(steps))
