"""Constants of the probe image, read from tests/probe/probe_layout.h (the one place they are written)."""

import os
import re

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "probe",
                       "probe_layout.h")
_DEFINE = re.compile(r"^#define\s+(PROBE_\w+|PL011_\w+)\s+(0x[0-9A-Fa-f]+|\d+)\b")


def _load(path=_HEADER):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = _DEFINE.match(line)
            if m:
                values[m.group(1)] = int(m.group(2), 0)
    return values


_VALUES = _load()


def __getattr__(name):
    try:
        return _VALUES[name]
    except KeyError:
        raise AttributeError(name) from None


def all_values():
    return dict(_VALUES)
