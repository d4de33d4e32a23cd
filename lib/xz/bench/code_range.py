#!/usr/bin/env python3
"""Address range of the code that a program took from given archive members, from the GNU
linker's map: the lowest and highest address of their code input sections (.text*).

usage: code_range.py MAP MEMBER...    prints "LO HI" in hexadecimal, HI exclusive

MEMBER is an object's name inside its archive (xz_dec_lzma2.cpp.obj,
liblzma_la-lzma_decoder.o). Fails when another object's code lies inside the range, which
would be counted with it, or when nothing was found.
"""
import re
import sys


def code_sections(map_path):
    """(start, size, source) of every code input section placed in the program."""
    with open(map_path) as f:
        text = f.read()
    # An input section line: " .text.NAME  0xADDR  0xSIZE  SOURCE", where a long name puts the
    # address, size and source on the next line.
    pattern = re.compile(r"^ (\.text\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", re.M)
    return [(int(m.group(2), 16), int(m.group(3), 16), m.group(4).strip())
            for m in pattern.finditer(re.sub(r"^( \.text\S*)\n\s+(?=0x)", r"\1 ", text,
                                             flags=re.M))]


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    members = sys.argv[2:]

    def ours(source):
        return any(source.endswith(f"({m})") or source.endswith(f"/{m}") for m in members)

    sections = [s for s in code_sections(sys.argv[1]) if s[1]]
    mine = [s for s in sections if ours(s[2])]
    if not mine:
        raise SystemExit(f"code_range: no code of {' '.join(members)} in {sys.argv[1]}")
    lo = min(s[0] for s in mine)
    hi = max(s[0] + s[1] for s in mine)
    foreign = [s for s in sections if not ours(s[2]) and s[0] < hi and s[0] + s[1] > lo]
    if foreign:
        raise SystemExit(f"code_range: {foreign[0][2]} lies inside [{lo:#x}, {hi:#x})")
    print(f"{lo:#x} {hi:#x}")


if __name__ == "__main__":
    main()
