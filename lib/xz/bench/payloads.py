#!/usr/bin/env python3
"""The decoder benchmarks' payload classes, deterministic for one installed toolchain.

- ARM code: the code sections of the ARM-state multilibs (ARMv4T, ARMv5TE soft-float and
  hard-float) of the arm-none-eabi toolchain's static C, maths and compiler-support libraries
  (libc.a, libc_nano.a, libm.a, libgcc.a), multilib by multilib, each distinct section once:
  about 1.2 MB. A section counts as ARM-state code when its ELF mapping symbols
  mark no Thumb code ($t); the literal pools ($d) inside ARM code are kept, as a kernel holds
  them. Thumb sections are left out, so that the branch converter sees what an ARM kernel
  holds.
- Text: the C++ library headers of the host compiler (/usr/include/c++/VERSION, the highest
  version), every file in sorted path order.

A payload of a class is its corpus cut to the size asked for, or repeated and cut when the
corpus is shorter: `arm` and `text` at 0 bytes are the corpus once.

usage: payloads.py CLASS SIZE OUTPUT    CLASS arm or text; SIZE in bytes, 0 for the corpus once
Also imported by tools/bench_boot_image.py for the probe kernel's filler.
"""
import glob
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tests", "system"))
import filler  # noqa: E402  (its archive reader and the corpus's repetition)

NEWLIB_ROOT = "/usr/lib/arm-none-eabi/lib"
NEWLIB_LIBS = ["libc.a", "libc_nano.a", "libm.a"]
GCC_LIB_ROOT = "/usr/lib/gcc/arm-none-eabi"
MULTILIBS = ["", "arm/v5te/softfp", "arm/v5te/hard"]

SHT_PROGBITS = 1
SHT_SYMTAB = 2
SHF_EXECINSTR = 4


def arm_state_sections(elf):
    """Contents of the code sections of an ARM ELF object that hold no Thumb code."""
    if elf[:4] != b"\x7fELF" or elf[4] != 1 or elf[5] != 1:
        return
    shoff, = struct.unpack_from("<I", elf, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", elf, 0x2E)
    sections = [struct.unpack_from("<10I", elf, shoff + i * shentsize) for i in range(shnum)]
    thumb = set()
    for _name, kind, _flags, _addr, off, size, link, _info, _align, entsize in sections:
        if kind != SHT_SYMTAB:
            continue
        strtab = sections[link][4]
        for s in range(off, off + size, entsize):
            name_off, _value, _size, _info, _other, shndx = struct.unpack_from("<IIIBBH", elf, s)
            name = elf[strtab + name_off:elf.index(b"\0", strtab + name_off)]
            if re.fullmatch(rb"\$t(\..*)?", name):
                thumb.add(shndx)
    for i, (_name, kind, flags, _addr, off, size, *_rest) in enumerate(sections):
        if kind == SHT_PROGBITS and flags & SHF_EXECINSTR and size and i not in thumb:
            yield elf[off:off + size]


def library_paths():
    versions = sorted(glob.glob(f"{GCC_LIB_ROOT}/*/libgcc.a"))
    if not versions:
        raise SystemExit(f"no libgcc.a under {GCC_LIB_ROOT}")
    gcc_root = os.path.dirname(versions[-1])
    paths = []
    for m in MULTILIBS:
        paths += [os.path.join(NEWLIB_ROOT, m, lib) for lib in NEWLIB_LIBS]
        paths.append(os.path.join(gcc_root, m, "libgcc.a"))
    return paths


def arm_corpus():
    corpus = filler.distinct_sections(library_paths(), arm_state_sections)
    if not corpus:
        raise SystemExit("no ARM-state code found in the arm-none-eabi libraries")
    return corpus


def text_corpus():
    roots = sorted(glob.glob("/usr/include/c++/*/"),
                   key=lambda p: [int(x) for x in re.findall(r"\d+", os.path.basename(p[:-1]))])
    if not roots:
        raise SystemExit("no C++ library headers under /usr/include/c++")
    files = []
    for dirpath, dirnames, filenames in os.walk(roots[-1]):
        dirnames.sort()
        files += [os.path.join(dirpath, f) for f in sorted(filenames)]
    text = bytearray()
    for path in files:
        if not os.path.islink(path):
            with open(path, "rb") as f:
                text += f.read()
    return bytes(text)


CORPORA = {"arm": arm_corpus, "text": text_corpus}


def payload(kind, size):
    corpus = CORPORA[kind]()
    return corpus if size == 0 else filler.filler_bytes(size, corpus)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CORPORA:
        raise SystemExit(__doc__)
    kind, size, out_path = sys.argv[1], int(sys.argv[2], 0), sys.argv[3]
    data = payload(kind, size)
    with open(out_path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(out_path + ".tmp", out_path)
    print(f"{out_path}: {len(data)} bytes of {kind}")


if __name__ == "__main__":
    main()
