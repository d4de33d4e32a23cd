#!/usr/bin/env python3
"""Checks that target objects call no compiler run-time routine but the image's division.

    runtime_calls_check.py LIBRARY.a MEMBER[,MEMBER...]

The image links no compiler run-time library: its one such routine is __aeabi_uidiv, the
unsigned 32-bit division. 64-bit arithmetic in the named members must therefore be open-coded
(additions, comparisons, shifts by constants), never a call of __aeabi_uldivmod, __aeabi_llsl,
__aeabi_lmul and the like. Every undefined symbol that begins with "__" other than
__aeabi_uidiv is reported.
"""
import os
import re
import subprocess
import sys

NM = os.environ.get("ARM_NM", "arm-none-eabi-nm")
AR = os.environ.get("ARM_AR", "arm-none-eabi-ar")
ALLOWED = {"__aeabi_uidiv"}


def main():
    library, members = sys.argv[1], sys.argv[2].split(",")
    text = subprocess.run([NM, "-A", "-u", library], stdout=subprocess.PIPE, text=True, check=True).stdout
    failures = []
    for line in text.splitlines():
        # "library.a:member.obj:         U symbol"
        m = re.match(r"^.*:([^:]+):\s+U\s+(\S+)$", line)
        if not m or m.group(1) not in members:
            continue
        member, symbol = m.groups()
        if symbol.startswith("__") and symbol not in ALLOWED:
            failures.append(f"{member}: calls {symbol}")
    present = set(subprocess.run([AR, "t", library], stdout=subprocess.PIPE, text=True,
                                 check=True).stdout.split())
    for member in members:
        if member not in present:
            failures.append(f"{member}: not in {library}")
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print(f"{len(members)} members call no run-time routine but {', '.join(sorted(ALLOWED))}")


if __name__ == "__main__":
    main()
