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
import subprocess
import sys

READELF = os.environ.get("ARM_READELF", "arm-none-eabi-readelf")
NM = os.environ.get("ARM_NM", "arm-none-eabi-nm")

ALLOWED_RELOCATIONS = {
    "R_ARM_REL32", "R_ARM_PREL31", "R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_THM_CALL",
    "R_ARM_THM_JUMP24", "R_ARM_THM_JUMP19", "R_ARM_THM_JUMP11", "R_ARM_THM_JUMP8",
    "R_ARM_MOVW_PREL_NC", "R_ARM_MOVT_PREL", "R_ARM_THM_MOVW_PREL_NC", "R_ARM_THM_MOVT_PREL",
    "R_ARM_V4BX", "R_ARM_NONE",
}
FORBIDDEN_SECTIONS = re.compile(r"^\.(bss|data\.rel|init_array|fini_array|got)")


def run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, text=True, check=True).stdout


def by_member(text, library):
    """Splits readelf output of an archive into its members' parts."""
    parts, name = {}, None
    for line in text.splitlines():
        m = re.match(r"^File: " + re.escape(library) + r"\((.*)\)$", line)
        if m:
            name = m.group(1)
            parts[name] = []
        elif name is not None:
            parts[name].append(line)
    return parts


def main():
    library, members, symbols = sys.argv[1], sys.argv[2].split(","), sys.argv[3:]
    failures = []
    relocations = by_member(run(READELF, "-rW", library), library)
    sections = by_member(run(READELF, "-SW", library), library)
    for member in members:
        if member not in relocations:
            failures.append(f"{member}: not in {library}")
            continue
        section = None
        for line in relocations[member]:
            m = re.match(r"^Relocation section '([^']*)'", line)
            if m:
                section = m.group(1)
                continue
            fields = line.split()
            if len(fields) >= 3 and fields[2].startswith("R_ARM_") and not re.search(r"debug|\.ARM\.ex", section or ""):
                if fields[2] not in ALLOWED_RELOCATIONS:
                    failures.append(f"{member}: {fields[2]} in {section} against {' '.join(fields[4:])}")
        for line in sections[member]:
            m = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+\S+\s+\S+\s+([0-9a-f]+)", line)
            if m and FORBIDDEN_SECTIONS.match(m.group(1)) and int(m.group(2), 16) != 0:
                failures.append(f"{member}: section {m.group(1)} holds {int(m.group(2), 16)} bytes")

    defined = {}
    for line in run(NM, "-A", library).splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] != "U":
            defined[fields[2]] = fields[1]
    for symbol in symbols:
        if defined.get(symbol) != "D":
            failures.append(f"{symbol}: {'not defined' if symbol not in defined else 'not in .data (nm type ' + defined[symbol] + ')'}")

    for failure in failures:
        print(failure)
    print(f"{len(members)} members, {len(symbols)} symbols checked: {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
