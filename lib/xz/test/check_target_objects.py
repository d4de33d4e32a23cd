#!/usr/bin/env python3
"""Checks the freestanding rules on the decoder as built for the target (libxz.a):

- allocated sections: code, crc32_table (1 KiB of zero-initialised data) and at most a few
  bytes of constants; no other data, no constructors, no GOT;
- relocations in allocated sections are all PC-relative (position independence, no function
  or data addresses stored anywhere);
- the only outside symbols used are memcpy/memmove/memset/memcmp and the two heap hooks.

usage: check_target_objects.py LIBXZ.a
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tests", "system"))
import elf_file  # noqa: E402

ALLOWED_EXTERNAL = {"memcpy", "memmove", "memset", "memcmp", "boot_heap_alloc",
                    "boot_heap_release"}
PC_RELATIVE = {"R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_REL32", "R_ARM_PREL31", "R_ARM_V4BX",
               "R_ARM_MOVW_PREL_NC", "R_ARM_MOVT_PREL", "R_ARM_THM_CALL", "R_ARM_THM_JUMP24",
               "R_ARM_THM_JUMP19", "R_ARM_THM_JUMP11", "R_ARM_THM_JUMP8",
               "R_ARM_THM_MOVW_PREL_NC", "R_ARM_THM_MOVT_PREL"}
RODATA_LIMIT = 64


def main():
    lib = sys.argv[1]
    errors = []
    rodata = 0
    table = 0
    for section in elf_file.object_sections(lib):
        name, size = section.name, section.size
        if "A" not in section.flags or re.match(r"\.text(\.|$)", name):
            continue
        if name in (".data", ".bss") and size == 0:
            continue
        if name == ".bss.crc32_table":
            table += size
        elif name.startswith(".rodata"):
            rodata += size
        else:
            errors.append(f"{section.member}: section {name} ({size} bytes)")
    if table != 1024:
        errors.append(f"crc32_table takes {table} bytes, not 1024")
    if rodata > RODATA_LIMIT:
        errors.append(f"{rodata} bytes of constants (limit {RODATA_LIMIT})")

    for r in elf_file.object_relocations(lib):
        if not r.section.startswith(".rel.debug") and r.type not in PC_RELATIVE:
            errors.append(f"{r.section}: {r.type} to {r.symbol}")

    symbols = elf_file.object_symbols(lib)
    defined = {s.name for s in symbols if s.value is not None}
    used = {s.name for s in symbols if s.kind == "U"}
    for sym in sorted(used - defined - ALLOWED_EXTERNAL):
        errors.append(f"uses outside symbol {sym}")

    for e in errors:
        print("check_target_objects:", e)
    print(f"{lib}: {'FAILED' if errors else 'ok'} ({rodata} bytes of constants)")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
