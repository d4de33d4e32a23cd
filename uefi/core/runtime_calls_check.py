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
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "system"))
import elf_file  # noqa: E402

ALLOWED = {"__aeabi_uidiv"}


def main():
    library, members = sys.argv[1], sys.argv[2].split(",")
    failures, seen = [], set()
    for symbol in elf_file.archive_symbols(library):
        if symbol.kind != "U" or symbol.member not in members:
            continue
        seen.add(symbol.member)
        if symbol.name.startswith("__") and symbol.name not in ALLOWED:
            failures.append(f"{symbol.member}: calls {symbol.name}")
    for member in members:
        if member not in seen:
            failures.append(f"{member}: not in {library} (or references nothing)")
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print(f"{len(members)} members call no run-time routine but {', '.join(sorted(ALLOWED))}")


if __name__ == "__main__":
    main()
