"""Constants of the boot image's layout, read from include/boot_layout.h (the one place they are
written): KERNEL_IMAGE_OFFSET, RELOCATION_CODE_ROOM, BOOT_HEAP_SIZE, PAGE_TABLE_SIZE, ..."""

import os

import header_constants

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include",
                       "boot_layout.h")

__getattr__ = header_constants.module_getattr(_HEADER, r"\w+")
