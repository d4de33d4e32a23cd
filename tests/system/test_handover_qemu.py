"""The probe started directly by QEMU's own loader: the hand-over it reports and checks."""

import unittest

import harness
from system_case import SystemCase


class QemuLoaderHandover(SystemCase):
    def test_contract(self):
        # r0 = 0, r1 = all ones (virt has no machine number), r2 = QEMU's device tree, SVC or
        # HYP, IRQ and FIQ masked, MMU and data cache off, entered at RAM base + 0x10000.
        for cpu in harness.CPUS:
            for hyp in (False, True):
                mode = "hyp" if hyp else "svc"
                with self.subTest(cpu=cpu, mode=mode):
                    expect = harness.handover_expectations("qemu", hyp,
                                                           entry=harness.QEMU_KERNEL_ADDR)
                    image = self.make_image(f"qemu-{cpu}-{mode}", expect)
                    result = self.boot(image, f"{cpu}-{mode}", road="qemu", cpu=cpu, hyp=hyp)
                    self.assertBootPassed(result)
                    r = result.report
                    self.assertEqual(r["r0"], "0x00000000")
                    self.assertEqual(r["r1"], "0xffffffff")
                    self.assertEqual(r["dtb"], "ok")
                    self.assertEqual(harness.report_int(r, "r2"), 0x48000000)
                    self.assertEqual(harness.report_int(r, "cpsr") & 0x1F, 0x1A if hyp else 0x13)
                    self.assertEqual(r["mode"], mode)
                    self.assertEqual((r["mmu"], r["dcache"]), ("off", "off"))
                    self.assertEqual(harness.report_int(r, "entry"), harness.QEMU_KERNEL_ADDR)
                    self.assertEqual(r["digest"], "ok")
                    # The processor asked for is the one that ran (MIDR part number).
                    part = (harness.report_int(r, "midr") >> 4) & 0xFFF
                    self.assertEqual(part, {"cortex-a15": 0xC0F, "cortex-a7": 0xC07}[cpu])
                    self.assertEqual("hsctlr" in r, hyp)


if __name__ == "__main__":
    unittest.main()
