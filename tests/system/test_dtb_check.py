"""The probe's device-tree check: QEMU's tree at r2, damaged in memory through the debugger
before the probe's first instruction, must be refused with the reason."""

import struct
import unittest

import harness
from make_probe import Expectations
import probe_layout as L
from system_case import SystemCase


def be32(data, off):
    return struct.unpack_from(">I", data, off)[0]


class DeviceTreeCheck(SystemCase):
    def run_with(self, suffix, damage, expectations=None):
        """Boots under the debugger; damage(gdb, r2, header) changes memory at the entry."""
        image = self.make_image(f"dtb-{suffix}", expectations or Expectations())
        entry = harness.QEMU_KERNEL_ADDR

        def damage_tree(gdb):
            r2 = gdb.read_register(2)
            damage(gdb, r2, gdb.read_memory(r2, 0x28))

        return harness.boot_stopping_at(image, entry, damage_tree,
                                        case_name=self.case_name(suffix), timeout=10)

    @staticmethod
    def put_be32(gdb, addr, value):
        gdb.write_memory(addr, struct.pack(">I", value))

    def test_damaged_trees_are_refused(self):
        def first_prop(gdb, r2, hdr):
            # The root node's first token and its empty name take 8 bytes; a property follows.
            at = r2 + be32(hdr, 0x08) + 8
            self.assertEqual(be32(gdb.read_memory(at, 4), 0), 3, "expected FDT_PROP after root")
            return at

        cases = {
            "token": lambda g, r2, h: self.put_be32(g, first_prop(g, r2, h), 7),
            "totalsize": lambda g, r2, h: self.put_be32(g, r2 + 0x04, 0x7FFFFFF0),
            "version": lambda g, r2, h: self.put_be32(g, r2 + 0x14, 16),
            "prop-name": lambda g, r2, h: self.put_be32(g, first_prop(g, r2, h) + 8, 0x00FFFFFF),
            "prop-value": lambda g, r2, h: self.put_be32(g, first_prop(g, r2, h) + 4, 0x00100000),
            # The last token, FDT_END, turned into FDT_NOP: the block ends without one.
            "no-fdt-end": lambda g, r2, h: self.put_be32(
                g, r2 + be32(h, 0x08) + be32(h, 0x24) - 4, 4),
            "struct-block": lambda g, r2, h: self.put_be32(g, r2 + 0x08, be32(h, 0x04) - 4),
            "early-fdt-end": lambda g, r2, h: self.put_be32(g, first_prop(g, r2, h), 9),
            "end-node": lambda g, r2, h: self.put_be32(g, r2 + be32(h, 0x08), 2),
        }
        for reason, damage in cases.items():
            with self.subTest(reason=reason):
                result = self.run_with(reason, damage)
                self.assertBootFailed(result, L.PROBE_FAIL_DTB, "dtb")
                self.assertEqual(result.report["dtb"], "bad")
                self.assertEqual(result.report["dtb.reason"], reason)

    def test_pointer_without_a_tree(self):
        # r2 moved to zeroed RAM: no tree is there. Fine unless the run asks for one.
        def move_r2(gdb, r2, hdr):
            gdb.write_register(2, 0x41000000)

        result = self.run_with("none", move_r2)
        self.assertBootPassed(result)
        self.assertEqual(result.report["dtb"], "none")
        result = self.run_with("none-required", move_r2, Expectations(r2="dtb"))
        self.assertBootFailed(result, L.PROBE_FAIL_EXPECTATION, "r2_dtb")


if __name__ == "__main__":
    unittest.main()
