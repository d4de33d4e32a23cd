#!/usr/bin/env python3
"""Checks target objects of the UEFI side for what the image cannot have.

    stored_data_check.py --link-inputs LINK_INPUTS.txt [SYMBOL...]
    stored_data_check.py LIBRARY.a MEMBER[,MEMBER...] [SYMBOL...]

The UEFI side runs before the start-up code has corrected its data addresses or cleared its
zero-initialised data, from wherever the firmware loaded the image, and the image carries no
relocations. So in the named members of the archive: no absolute or GOT relocation outside the
debug sections (every reference to code and data is PC-relative), no .bss, .data.rel or
.init_array contents, and each named symbol defined in the stored data (.data).

With --link-inputs the same holds for every object and library member that the image links
(the list the target build writes for the packer), with two allowances that the image's own
link sets: zero-initialised data only in the sections its linker script places by name (the
decompression side's state), and absolute words only in hand-written assembly (the layout
words and the data-address table, which the start-up code corrects).
"""
import os
import re
import subprocess
import sys

import link_inputs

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


def check_unit(member, relocations, sections, failures, bss_allowed=(), relocations_checked=True):
    section = None
    if relocations_checked:
        for line in relocations:
            m = re.match(r"^Relocation section '([^']*)'", line)
            if m:
                section = m.group(1)
                continue
            fields = line.split()
            if len(fields) >= 3 and fields[2].startswith("R_ARM_") and not re.search(r"debug|\.ARM\.ex", section or ""):
                if fields[2] not in ALLOWED_RELOCATIONS:
                    failures.append(f"{member}: {fields[2]} in {section} against {' '.join(fields[4:])}")
    for line in sections:
        m = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+\S+\s+\S+\s+([0-9a-f]+)", line)
        if m and FORBIDDEN_SECTIONS.match(m.group(1)) and int(m.group(2), 16) != 0 and \
                m.group(1) not in bss_allowed:
            failures.append(f"{member}: section {m.group(1)} holds {int(m.group(2), 16)} bytes")


def check_symbols(files, symbols, failures):
    defined = {}
    for line in run(NM, "-A", *files).splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] != "U":
            defined[fields[2]] = fields[1]
    for symbol in symbols:
        if defined.get(symbol) != "D":
            failures.append(f"{symbol}: {'not defined' if symbol not in defined else 'not in .data (nm type ' + defined[symbol] + ')'}")


def main():
    failures = []
    if sys.argv[1] == "--link-inputs":
        script, objects, libraries = link_inputs.read(sys.argv[2])
        symbols = sys.argv[3:]
        files = objects + libraries
        relocations = link_inputs.by_unit(run(READELF, "-rW", *files))
        sections = link_inputs.by_unit(run(READELF, "-SW", *files))
        bss_allowed = link_inputs.listed_bss_sections(script)
        for unit in sections:
            check_unit(unit, relocations.get(unit, []), sections[unit], failures, bss_allowed,
                       relocations_checked=not link_inputs.is_assembly(unit))
        members = sections
    else:
        library, members, symbols = sys.argv[1], sys.argv[2].split(","), sys.argv[3:]
        files = [library]
        relocations = by_member(run(READELF, "-rW", library), library)
        sections = by_member(run(READELF, "-SW", library), library)
        for member in members:
            if member not in relocations:
                failures.append(f"{member}: not in {library}")
                continue
            check_unit(member, relocations[member], sections[member], failures)
    check_symbols(files, symbols, failures)

    for failure in failures:
        print(failure)
    print(f"{len(members)} objects, {len(symbols)} symbols checked: {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
