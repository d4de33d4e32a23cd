"""Constants read from the C headers that define them, for the tools and tests in Python.

    __getattr__ = header_constants.module_getattr(path, r"PREFIX_\w+")

in a module makes each matching "#define NAME NUMBER" of the header (hexadecimal or decimal)
an attribute of that module.
"""

import re


def read_defines(path, name_pattern):
    """{name: value} of the lines "#define NAME NUMBER" whose NAME matches name_pattern."""
    define = re.compile(r"^#define\s+(" + name_pattern + r")\s+(0x[0-9A-Fa-f]+|\d+)\b")
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = define.match(line)
            if m:
                values[m.group(1)] = int(m.group(2), 0)
    return values


def module_getattr(path, name_pattern):
    """A module-level __getattr__ that answers with the header's values."""
    values = read_defines(path, name_pattern)

    def getattr_(name):
        try:
            return values[name]
        except KeyError:
            raise AttributeError(name) from None

    return getattr_
