"""The boot image in system tests: packing a kernel (tools/pack_image.py over the build's
link inputs), the image's symbols, and where an image symbol runs at a given point of a boot.

Running addresses: an image loaded at L runs its code at L + link address. When it relocates,
the copy made of [P, ...), P = L + overlap_check rounded down to 32 bytes, goes to
D = (K + S + RELOCATION_CODE_ROOM) rounded down to 256, so a symbol X of the copy runs at
D + L + X - P.
"""

import dataclasses
import os
import subprocess
import sys

import boot_layout
import elf_file
import harness

PACKER = os.path.join(harness.REPO, "tools", "pack_image.py")


def manifest():
    return os.path.join(harness.build_dir(), "target-build", "image", "link_inputs.txt")


@dataclasses.dataclass
class BootImage:
    path: str
    elf: str
    symbols: dict
    kernel_size: int

    def sym(self, name):
        """Link address of a code symbol, Thumb bit cleared (for breakpoints)."""
        return self.symbols[name] & ~1

    def destination(self, kernel_addr):
        """D, where the image copies itself when the kernel at kernel_addr overlaps it."""
        return (kernel_addr + self.kernel_size + boot_layout.RELOCATION_CODE_ROOM) & ~0xFF

    def copy_base(self, load, kernel_addr):
        """Where link address 0 runs in the copy: the copy starts at D with the loaded image's
        byte P, overlap_check's running address rounded down to 32 bytes."""
        p = (load + self.sym("overlap_check")) & ~31
        return self.destination(kernel_addr) + load - p

    def running(self, name, load, kernel_addr=None):
        """Running address of a symbol: in the loaded image, or (kernel_addr given) in the
        copy that a relocation made."""
        if kernel_addr is None:
            return load + self.sym(name)
        return self.copy_base(load, kernel_addr) + self.sym(name)


def pack(kernel, image, payload_stream=None, size_word=None):
    cmd = [sys.executable, PACKER, "--kernel", kernel, "-o", image, "--manifest", manifest()]
    if payload_stream is not None:
        cmd += ["--payload-stream", payload_stream]
    if size_word is not None:
        cmd += ["--size-word", str(size_word)]
    subprocess.run(cmd, check=True)
    elf = os.path.splitext(image)[0] + ".elf"
    size = os.path.getsize(kernel) if size_word is None else size_word
    return BootImage(image, elf, elf_file.symbol_values(elf), size)


def xz_stream(kernel, *options):
    """The kernel compressed by xz with the given options (tests of damaged payloads)."""
    with open(kernel, "rb") as f:
        return subprocess.run(["xz", "--format=xz", "--threads=1", "--stdout", *options],
                              stdin=f, stdout=subprocess.PIPE, check=True).stdout


def read_c_string(gdb, addr, limit=256):
    data = gdb.read_memory(addr, limit)
    return data.split(b"\0", 1)[0].decode("latin-1")
