#!/usr/bin/env python3
"""Checks the freestanding rules on the decoder as built for the target (libxz.a):

- allocated sections: code, crc32_table (1 KiB of zero-initialised data) and at most a few
  bytes of constants; no other data, no constructors, no GOT;
- relocations in allocated sections are all PC-relative (position independence, no function
  or data addresses stored anywhere);
- the only outside symbols used are memcpy/memmove/memset/memcmp and the two heap hooks.

usage: check_target_objects.py LIBXZ.a
"""
import re
import subprocess
import sys

ALLOWED_EXTERNAL = {"memcpy", "memmove", "memset", "memcmp", "boot_heap_alloc",
                    "boot_heap_release"}
PC_RELATIVE = {"R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_REL32", "R_ARM_PREL31", "R_ARM_V4BX",
               "R_ARM_MOVW_PREL_NC", "R_ARM_MOVT_PREL", "R_ARM_THM_CALL", "R_ARM_THM_JUMP24",
               "R_ARM_THM_JUMP19", "R_ARM_THM_JUMP11", "R_ARM_THM_JUMP8",
               "R_ARM_THM_MOVW_PREL_NC", "R_ARM_THM_MOVT_PREL"}
RODATA_LIMIT = 64


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def main():
    lib = sys.argv[1]
    errors = []
    rodata = 0
    table = 0
    obj = None
    for line in run("arm-none-eabi-readelf", "-SW", lib).splitlines():
        m = re.match(r"File: .*\((.*)\)", line)
        if m:
            obj = m.group(1)
            continue
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+\S+\s+\S+\s+([0-9a-f]+)\s+\S+\s+(\S*)", line)
        if not m or "A" not in m.group(4):
            continue
        name, size = m.group(1), int(m.group(3), 16)
        if re.match(r"\.text(\.|$)", name):
            continue
        if name in (".data", ".bss") and size == 0:
            continue
        if name == ".bss.crc32_table":
            table += size
        elif name.startswith(".rodata"):
            rodata += size
        else:
            errors.append(f"{obj}: section {name} ({size} bytes)")
    if table != 1024:
        errors.append(f"crc32_table takes {table} bytes, not 1024")
    if rodata > RODATA_LIMIT:
        errors.append(f"{rodata} bytes of constants (limit {RODATA_LIMIT})")

    section = None
    for line in run("arm-none-eabi-readelf", "-rW", lib).splitlines():
        m = re.match(r"Relocation section '(\S+)'", line)
        if m:
            section = m.group(1)
            continue
        fields = line.split()
        if len(fields) >= 3 and fields[2].startswith("R_ARM_") and not section.startswith(".rel.debug"):
            if fields[2] not in PC_RELATIVE:
                errors.append(f"{section}: {fields[2]} to {fields[-1]}")

    defined, used = set(), set()
    for line in run("arm-none-eabi-nm", lib).splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] == "U":
            used.add(fields[1])
        elif len(fields) == 3:
            defined.add(fields[2])
    for sym in sorted(used - defined - ALLOWED_EXTERNAL):
        errors.append(f"uses outside symbol {sym}")

    for e in errors:
        print("check_target_objects:", e)
    print(f"{lib}: {'FAILED' if errors else 'ok'} ({rodata} bytes of constants)")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
