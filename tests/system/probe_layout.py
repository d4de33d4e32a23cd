"""Constants of the probe image, read from tests/probe/probe_layout.h (the one place they are
written)."""

import os

import header_constants

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "probe",
                       "probe_layout.h")

__getattr__ = header_constants.module_getattr(_HEADER, r"PROBE_\w+|PL011_\w+")
