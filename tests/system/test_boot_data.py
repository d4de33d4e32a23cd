"""Boot data other than a device tree, on QEMU's loader through the whole boot image: r2 = 0
and r2 pointing at an ATAG list. The RAM-start scan finds no tree and keeps its proposal (the
image's address rounded down to 128 MiB: the kernel at 0x40008000), and r2 reaches the kernel
unchanged. A debugger sets r2 at the image's first instruction, as such a loader would pass it.
"""

import os
import struct
import unittest

import boot_image
import harness
from make_probe import Expectations
from test_boot_image import BootImageCase, K

ATAG_ADDRESS = harness.RAM_BASE + 0x100
# ATAG_CORE (flags, page size, root device), ATAG_MEM (1 GiB at the RAM base), ATAG_NONE.
ATAGS = struct.pack("<5I4I2I", 5, 0x54410001, 0, 4096, 0,
                    4, 0x54410002, 1 << 30, harness.RAM_BASE, 0, 0)


class OtherBootData(BootImageCase):
    def boot_with_r2(self, r2, atags=None):
        expect = Expectations(mode="svc", r0=0, r1=harness.NO_MACHINE_NUMBER, r2=r2,
                              mmu_off=True, dcache_off=True, irq_fiq_masked=True, entry=K)
        name = f"r2-{r2:x}"
        kernel = self.make_kernel(name, 64 << 10, expect)
        image = boot_image.pack(kernel, os.path.join(self.work, f"{name}.bin"))
        entry = image.running("boot_entry", harness.entry_address("qemu"))

        def hand_over(gdb):
            if atags is not None:
                gdb.write_memory(ATAG_ADDRESS, atags)
            gdb.write_register(2, r2)

        result = harness.boot_stopping_at(image.path, entry, hand_over, road="qemu", timeout=30.0,
                                          case_name=self.case_name(name))
        self.assertBootPassed(result)
        self.assertEqual(harness.report_int(result.report, "r2"), r2)

    def test_no_boot_data(self):
        self.boot_with_r2(0)

    def test_atag_list(self):
        self.boot_with_r2(ATAG_ADDRESS, ATAGS)


if __name__ == "__main__":
    unittest.main()
