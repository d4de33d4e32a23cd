"""Filler for probe images: real ARM machine code, so that large probes compress like a kernel.

The corpus is the executable sections of the members of the toolchain's static C, maths and C++
libraries (every multilib variant under /usr/lib/arm-none-eabi/lib, in sorted path order, each
distinct section once), read straight from the ar archives and ELF objects. A filler of N bytes
is the corpus repeated and cut to N. The result depends only on the installed toolchain.

CLI: filler.py --corpus OUT [--depfile DEP]   writes the corpus file that the build keeps for
the tests and, in DEP, the archives it was read from (so that the build makes it again when the
toolchain's libraries change).
"""

import argparse
import glob
import hashlib
import os
import struct
import sys

LIB_ROOT = "/usr/lib/arm-none-eabi/lib"
LIBRARIES = ("libc.a", "libm.a", "libstdc++.a", "libsupc++.a")

SHT_PROGBITS = 1
SHF_EXECINSTR = 4


def archive_members(data):
    """(name, bytes) of each member of a System V ar archive."""
    if data[:8] != b"!<arch>\n":
        raise ValueError("not an ar archive")
    off = 8
    while off + 60 <= len(data):
        header = data[off:off + 60]
        name = header[:16].decode("ascii", "replace").strip()
        size = int(header[48:58].decode("ascii").strip())
        yield name, data[off + 60:off + 60 + size]
        off += 60 + size + (size & 1)


def elf_code_sections(obj):
    """Contents of the executable PROGBITS sections of a 32-bit little-endian ELF object."""
    if obj[:4] != b"\x7fELF" or obj[4] != 1 or obj[5] != 1:
        return []
    shoff, = struct.unpack_from("<I", obj, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", obj, 0x2E)
    out = []
    for i in range(shnum):
        _, sh_type, flags, _, off, size = struct.unpack_from("<IIIIII", obj, shoff + i * shentsize)
        if sh_type == SHT_PROGBITS and flags & SHF_EXECINSTR and size:
            out.append(obj[off:off + size])
    return out


def library_paths(root=LIB_ROOT):
    paths = []
    for path in glob.glob(os.path.join(root, "**", "lib*.a"), recursive=True):
        if os.path.basename(path) in LIBRARIES:
            paths.append(path)
    return sorted(paths, key=lambda p: (os.path.relpath(p, root).count(os.sep), p))


def distinct_sections(paths, sections):
    """What sections(member) gives for each member of the ar archives at paths, in order, each
    distinct section once, joined."""
    seen = set()
    parts = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        for _, member in archive_members(data):
            for code in sections(member):
                key = hashlib.sha1(code).digest()
                if key not in seen:
                    seen.add(key)
                    parts.append(code)
    return b"".join(parts)


def build_corpus(root=LIB_ROOT):
    corpus = distinct_sections(library_paths(root), elf_code_sections)
    if not corpus:
        raise RuntimeError(f"no ARM code found under {root}")
    return corpus


_corpus_cache = {}


def load_corpus(path=None):
    """The corpus from a file written by --corpus (ORVIK_FILLER_CORPUS), else built now."""
    path = path or os.environ.get("ORVIK_FILLER_CORPUS")
    key = path or LIB_ROOT
    if key not in _corpus_cache:
        if path and os.path.exists(path):
            with open(path, "rb") as f:
                _corpus_cache[key] = f.read()
        else:
            _corpus_cache[key] = build_corpus()
    return _corpus_cache[key]


def filler_bytes(size, corpus=None):
    if size <= 0:
        return b""
    corpus = corpus if corpus is not None else load_corpus()
    repeats = -(-size // len(corpus))
    return (corpus * repeats)[:size]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", required=True, help="write the filler corpus here")
    parser.add_argument("--depfile", help="write the archives read here, in make's syntax")
    parser.add_argument("--lib-root", default=LIB_ROOT)
    args = parser.parse_args(argv)
    corpus = build_corpus(args.lib_root)
    tmp = args.corpus + ".tmp"
    with open(tmp, "wb") as f:
        f.write(corpus)
    os.replace(tmp, args.corpus)
    if args.depfile:
        def escaped(path):
            return path.replace("\\", "\\\\").replace(" ", "\\ ").replace("$", "$$")
        inputs = [args.lib_root] + library_paths(args.lib_root)
        with open(args.depfile, "w") as f:
            f.write(f"{escaped(args.corpus)}: {' '.join(escaped(p) for p in inputs)}\n")
    print(f"filler corpus: {len(corpus)} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
