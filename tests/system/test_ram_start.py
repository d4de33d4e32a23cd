"""RAM start on the boot-loader road, from the memory nodes of the device tree the loader
passes: the kernel lands at RAM start + 0x8000, where RAM start is the proposal (the image's
address rounded down to 128 MiB) when it lies in usable memory, else the lowest usable base
rounded up to 2 MiB.

QEMU rebuilds the memory nodes of any tree it is given (-dtb), and U-Boot hands on QEMU's, so
no file can carry usable memory through either loader. The test therefore takes the tree the
loader passed, at the image's first instruction (a debugger reads it at r2), adds usable
memory with fdtput and writes it back in place; r2 must then reach the kernel unchanged.
"""

import os
import struct
import subprocess
import unittest

import boot_image
import harness
from make_probe import Expectations
from test_boot_image import BootImageCase

RAM_SIZE = 1 << 30


class RamStartFromTheTree(BootImageCase):
    def boot_with_usable_memory(self, image, road, usable_start, name):
        """Boots, replacing the loader's tree by itself plus usable memory from usable_start to
        the end of RAM (when given). Returns (r2 at the image's entry, result)."""
        load = harness.entry_address(road)
        entry = image.running("boot_entry", load)
        trees = []

        def replace_tree(gdb):
            tree = gdb.read_registers()["r2"]
            trees.append(tree)
            if usable_start is not None:
                # The blob up to the end of its strings block (QEMU pads its tree to 1 MiB).
                header = gdb.read_memory(tree, 40)
                strings_offset, strings_size = struct.unpack_from(">I", header, 12)[0], \
                    struct.unpack_from(">I", header, 32)[0]
                used = strings_offset + strings_size
                blob = bytearray(gdb.read_memory(tree, used))
                struct.pack_into(">I", blob, 4, used)  # totalsize: what was read
                path = os.path.join(self.work, f"{name}.dtb")
                with open(path, "wb") as f:
                    f.write(blob)
                subprocess.run(["fdtput", "-t", "x", path, "/memory@40000000",
                                "orvik,usable-memory", "0", f"{usable_start:x}", "0",
                                f"{harness.RAM_BASE + RAM_SIZE - usable_start:x}"], check=True)
                with open(path, "rb") as f:
                    gdb.write_memory(tree, f.read())

        result = harness.boot_stopping_at(image.path, entry, replace_tree, road=road,
                                          timeout=30.0, case_name=self.case_name(name))
        return trees[0], result

    def check(self, road, usable_start, kernel_addr):
        name = f"{road}-{usable_start or 0:x}"
        expect = Expectations(mode="svc", r0=0, r2="dtb", mmu_off=True, dcache_off=True,
                              irq_fiq_masked=True, entry=kernel_addr)
        kernel = self.make_kernel(name, 0, expect)
        image = boot_image.pack(kernel, os.path.join(self.work, f"{name}.bin"))
        tree, result = self.boot_with_usable_memory(image, road, usable_start, name)
        self.assertBootPassed(result)
        self.assertEqual(harness.report_int(result.report, "entry"), kernel_addr)
        self.assertEqual(harness.report_int(result.report, "r2"), tree)

    def test_tree_that_keeps_the_proposal(self):
        for road in harness.ROADS:
            with self.subTest(road=road):
                self.check(road, None, 0x40008000)

    def test_usable_memory_above_the_proposal(self):
        # 2 MiB into RAM: RAM start 0x40200000. 3 MiB: rounded up to 0x40400000, which on
        # U-Boot is where the image itself was loaded (deferred caches and a relocation).
        for road in harness.ROADS:
            for usable, kernel_addr in ((0x40200000, 0x40208000), (0x40300000, 0x40408000)):
                with self.subTest(road=road, usable=hex(usable)):
                    self.check(road, usable, kernel_addr)


if __name__ == "__main__":
    unittest.main()
