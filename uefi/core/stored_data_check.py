#!/usr/bin/env python3
"""Checks target objects of the UEFI side for what the image cannot have.

    stored_data_check.py LIBRARY.a MEMBER[,MEMBER...] [SYMBOL...]

The UEFI side runs before the start-up code has corrected its data addresses or cleared its
zero-initialised data, from wherever the firmware loaded the image, and the image carries no
relocations. So in the named members of the archive: no absolute or GOT relocation outside the
debug sections (every reference to code and data is PC-relative), no .bss, .data.rel or
.init_array contents, and each named symbol defined in the stored data (.data).
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "system"))
import elf_file  # noqa: E402

ALLOWED_RELOCATIONS = {
    "R_ARM_REL32", "R_ARM_PREL31", "R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_THM_CALL",
    "R_ARM_THM_JUMP24", "R_ARM_THM_JUMP19", "R_ARM_THM_JUMP11", "R_ARM_THM_JUMP8",
    "R_ARM_MOVW_PREL_NC", "R_ARM_MOVT_PREL", "R_ARM_THM_MOVW_PREL_NC", "R_ARM_THM_MOVT_PREL",
    "R_ARM_V4BX", "R_ARM_NONE",
}
FORBIDDEN_SECTIONS = re.compile(r"^\.(bss|data\.rel|init_array|fini_array|got)")


def main():
    library, members, symbols = sys.argv[1], sys.argv[2].split(","), sys.argv[3:]
    failures = []
    sections = elf_file.archive_sections(library)
    for member in members:
        if member not in {s.member for s in sections}:
            failures.append(f"{member}: not in {library}")
    for r in elf_file.archive_relocations(library):
        if r.member in members and not re.search(r"debug|\.ARM\.ex", r.section or ""):
            if r.type not in ALLOWED_RELOCATIONS:
                failures.append(f"{r.member}: {r.type} in {r.section} against {r.symbol}")
    for s in sections:
        if s.member in members and FORBIDDEN_SECTIONS.match(s.name) and s.size != 0:
            failures.append(f"{s.member}: section {s.name} holds {s.size} bytes")

    defined = {s.name: s.kind for s in elf_file.archive_symbols(library) if s.value is not None}
    for symbol in symbols:
        if defined.get(symbol) != "D":
            failures.append(f"{symbol}: {'not defined' if symbol not in defined else 'not in .data (nm type ' + defined[symbol] + ')'}")

    for failure in failures:
        print(failure)
    print(f"{len(members)} members, {len(symbols)} symbols checked: {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
