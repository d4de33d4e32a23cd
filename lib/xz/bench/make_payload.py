#!/usr/bin/env python3
"""Writes the benchmark payload: ARM-state machine code from the toolchain's static libraries.

The code sections (.text and the per-function .text.* sections, which most of libstdc++ and
libm use) of every member of libc.a, libm.a and libstdc++.a of the ARM-state multilibs of
arm-none-eabi, in a fixed order, concatenated. The bytes of a section are what
arm-none-eabi-objcopy -O binary -j SECTION writes for it; they are read straight from the
ELF section table, which takes a second instead of one objcopy run per section.

usage: make_payload.py OUTPUT SIZE    SIZE in bytes, or 0 for the code once, unrepeated
"""
import struct
import sys

LIB_DIRS = ["/usr/lib/arm-none-eabi/lib",
            "/usr/lib/arm-none-eabi/lib/arm/v5te/softfp",
            "/usr/lib/arm-none-eabi/lib/arm/v5te/hard"]
LIBS = ["libc.a", "libm.a", "libstdc++.a"]

SHT_PROGBITS = 1
SHF_EXECINSTR = 4


def archive_members(path):
    data = open(path, "rb").read()
    if data[:8] != b"!<arch>\n":
        raise SystemExit(f"{path}: not an archive")
    off = 8
    while off + 60 <= len(data):
        header = data[off:off + 60]
        name = header[:16].decode().strip()
        size = int(header[48:58])
        body = data[off + 60:off + 60 + size]
        off += 60 + size + (size & 1)
        if name not in ("/", "//", "/SYM64/"):
            yield body


def code_sections(elf):
    if elf[:4] != b"\x7fELF" or elf[4] != 1 or elf[5] != 1:
        return
    shoff, = struct.unpack_from("<I", elf, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x2E)
    sections = [struct.unpack_from("<10I", elf, shoff + i * shentsize) for i in range(shnum)]
    names = sections[shstrndx][4]
    for name_off, kind, flags, _addr, off, size, *_ in sections:
        name = elf[names + name_off:elf.index(b"\0", names + name_off)]
        if kind == SHT_PROGBITS and flags & SHF_EXECINSTR and name.startswith(b".text"):
            yield elf[off:off + size]


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    out_path, size = sys.argv[1], int(sys.argv[2], 0)
    code = bytearray()
    for d in LIB_DIRS:
        for lib in LIBS:
            for member in archive_members(f"{d}/{lib}"):
                for section in code_sections(member):
                    code += section
    if size == 0:
        payload = code
    else:
        payload = (code * (size // len(code) + 1))[:size]
    with open(out_path, "wb") as f:
        f.write(payload)
    print(f"{out_path}: {len(payload)} bytes ({len(code)} bytes of distinct code)")


if __name__ == "__main__":
    main()
