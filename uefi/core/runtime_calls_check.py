#!/usr/bin/env python3
"""Checks that target objects call no compiler run-time routine but the image's division.

    runtime_calls_check.py --link-inputs LINK_INPUTS.txt
    runtime_calls_check.py LIBRARY.a MEMBER[,MEMBER...]

The image links no compiler run-time library: its one such routine is __aeabi_uidiv, the
unsigned 32-bit division. 64-bit arithmetic in the named members must therefore be open-coded
(additions, comparisons, shifts by constants), never a call of __aeabi_uldivmod, __aeabi_llsl,
__aeabi_lmul and the like. Every undefined symbol that begins with "__" other than
__aeabi_uidiv is reported. With --link-inputs every object and library member that the image
links is checked (the list the target build writes for the packer).
"""
import os
import re
import subprocess
import sys

import link_inputs

NM = os.environ.get("ARM_NM", "arm-none-eabi-nm")
ALLOWED = {"__aeabi_uidiv"}


def main():
    whole_link = sys.argv[1] == "--link-inputs"
    if whole_link:
        _, objects, libraries = link_inputs.read(sys.argv[2])
        files = objects + libraries
        members = [link_inputs.unit_name(u)
                   for u in link_inputs.by_unit(link_inputs.run("arm-none-eabi-readelf", "-hW", *files))]
    else:
        files, members = [sys.argv[1]], sys.argv[2].split(",")
    text = subprocess.run([NM, "-A", "-u", *files], stdout=subprocess.PIPE, text=True, check=True).stdout
    failures, seen = [], set()
    for line in text.splitlines():
        # "library.a:member.obj:         U symbol", or "object.obj:         U symbol"
        m = re.match(r"^(?:.*:)?([^:]+):\s+U\s+(\S+)$", line)
        if not m:
            continue
        member, symbol = link_inputs.unit_name(m.group(1)), m.group(2)
        if member not in members:
            continue
        seen.add(member)
        if symbol.startswith("__") and symbol not in ALLOWED:
            failures.append(f"{member}: calls {symbol}")
    for member in members:
        if member not in seen and not whole_link:
            failures.append(f"{member}: not in {files[0]} (or references nothing)")
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print(f"{len(members)} members call no run-time routine but {', '.join(sorted(ALLOWED))}")


if __name__ == "__main__":
    main()
