#!/usr/bin/env python3
"""Checks the image's target objects for what the image cannot have.

    object_checks.py stored-data --link-inputs LINK_INPUTS.txt [--symbols SYMBOL...]
    object_checks.py runtime-calls --link-inputs LINK_INPUTS.txt
    object_checks.py stored-data LIBRARY.a [--objects SOURCE...] [--symbols SYMBOL...]
    object_checks.py runtime-calls LIBRARY.a --objects SOURCE...

stored-data: the UEFI side runs before the start-up code has corrected its data addresses or
cleared its zero-initialised data, from wherever the firmware loaded the image, and the image
carries no relocations. So in every object checked: no absolute or GOT relocation outside the
debug sections (every reference to code and data is PC-relative), no .bss, .data.rel or
.init_array contents; and each named symbol is defined in the library's stored data (.data).

runtime-calls: the image links no compiler run-time library; its one such routine is
__aeabi_uidiv, the unsigned 32-bit division. 64-bit arithmetic must therefore be open-coded
(additions, comparisons, shifts by constants), never a call of __aeabi_uldivmod, __aeabi_llsl,
__aeabi_lmul and the like: every undefined symbol that begins with "__" other than
__aeabi_uidiv is reported.

With --link-inputs every object and library member that the image links is checked (the list
the target build writes for the packer, read through the packer's own reader), with two
allowances that the image's own link sets: zero-initialised data in the sections its linker
script places by name (the decompression side's state), and absolute words in hand-written
assembly (the layout words and the data-address table, which the start-up code corrects).
With LIBRARY.a the objects compiled from the named sources are checked on their own, without
those allowances.
"""
import argparse
import os
import re
import sys

import elf_file

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import pack_image  # noqa: E402

PC_RELATIVE = {
    "R_ARM_REL32", "R_ARM_PREL31", "R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_THM_CALL",
    "R_ARM_THM_JUMP24", "R_ARM_THM_JUMP19", "R_ARM_THM_JUMP11", "R_ARM_THM_JUMP8",
    "R_ARM_MOVW_PREL_NC", "R_ARM_MOVT_PREL", "R_ARM_THM_MOVW_PREL_NC", "R_ARM_THM_MOVT_PREL",
    "R_ARM_V4BX", "R_ARM_NONE",
}
FORBIDDEN_SECTIONS = re.compile(r"^\.(bss|data\.rel|init_array|fini_array|got)")
RUNTIME_ALLOWED = {"__aeabi_uidiv"}


def is_assembly(member):
    """Hand-written assembly (its layout words may hold link-time addresses by design)."""
    return re.search(r"\.[sS]\.(obj|o)$", member) is not None


def listed_bss_sections(script):
    """The zero-initialised sections the linker script places by name: KEEP(*(.bss.NAME))."""
    with open(script) as f:
        return set(re.findall(r"KEEP\(\*\((\.bss\.[\w.]+)\)\)", f.read()))


def compiled_from(member, sources):
    """Whether the object member was compiled from one of the sources ("x.cpp" for x.cpp.obj)."""
    return re.sub(r"\.(obj|o)$", "", member) in sources


class Selection:
    """The objects checked: every object of the files, or those compiled from the sources."""

    def __init__(self, files, sources=None):
        self.files = files
        self.sections = elf_file.object_sections(*files)
        # {unit: the name reports give it}: the member's own name within one library, else
        # readelf's (the path, or "LIBRARY.a(MEMBER)").
        units = {}
        for s in self.sections:
            if sources is None or compiled_from(s.member, sources):
                units.setdefault(s.unit, s.member if len(files) == 1 else s.unit)
        self.units = units
        self.failures = []
        if sources is not None:
            for source in sources:
                if not any(compiled_from(m, [source]) for m in units.values()):
                    self.failures.append(f"{source}: no object of it in {', '.join(files)}")


def stored_data(selection, symbols, bss_allowed=(), assembly_exempt=False):
    failures = selection.failures
    for r in elf_file.object_relocations(*selection.files):
        if r.unit not in selection.units or re.search(r"debug|\.ARM\.ex", r.section or ""):
            continue
        if assembly_exempt and is_assembly(r.member):
            continue
        if r.type not in PC_RELATIVE:
            failures.append(f"{selection.units[r.unit]}: {r.type} in {r.section} against {r.symbol}")
    for s in selection.sections:
        if s.unit in selection.units and FORBIDDEN_SECTIONS.match(s.name) and s.size != 0 and \
                s.name not in bss_allowed:
            failures.append(f"{selection.units[s.unit]}: section {s.name} holds {s.size} bytes")
    defined = {s.name: s.kind for s in elf_file.object_symbols(*selection.files)
               if s.value is not None}
    for symbol in symbols:
        if symbol not in defined:
            failures.append(f"{symbol}: not defined")
        elif defined[symbol] != "D":
            failures.append(f"{symbol}: not in .data (nm type {defined[symbol]})")
    for failure in failures:
        print(failure)
    print(f"{len(selection.units)} objects, {len(symbols)} symbols checked: "
          f"{len(failures)} problems")
    return failures


def runtime_calls(selection):
    failures = selection.failures
    for s in elf_file.object_symbols(*selection.files):
        if s.unit in selection.units and s.kind == "U" and s.name.startswith("__") and \
                s.name not in RUNTIME_ALLOWED:
            failures.append(f"{selection.units[s.unit]}: calls {s.name}")
    for failure in failures:
        print(failure)
    if not failures:
        print(f"{len(selection.units)} objects call no run-time routine but "
              f"{', '.join(sorted(RUNTIME_ALLOWED))}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("check", choices=("stored-data", "runtime-calls"))
    parser.add_argument("library", nargs="?", help="static library of the target tree")
    parser.add_argument("--link-inputs", help="the image's link_inputs.txt")
    parser.add_argument("--objects", nargs="+", metavar="SOURCE",
                        help="sources whose objects in LIBRARY are checked")
    parser.add_argument("--symbols", nargs="+", default=[],
                        help="globals that must be defined in .data")
    args = parser.parse_args()
    if (args.link_inputs is None) == (args.library is None):
        parser.error("give either --link-inputs or a library")

    if args.link_inputs:
        script, objects, libraries = pack_image.read_manifest(args.link_inputs)
        selection = Selection(objects + libraries)
        if args.check == "stored-data":
            failures = stored_data(selection, args.symbols, listed_bss_sections(script),
                                   assembly_exempt=True)
        else:
            failures = runtime_calls(selection)
    else:
        selection = Selection([args.library], args.objects or [])
        if args.check == "stored-data":
            failures = stored_data(selection, args.symbols)
        else:
            failures = runtime_calls(selection)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
