"""The probe started by U-Boot's bootz, the environment in pflash."""

import unittest

import harness
from system_case import SystemCase


class UbootBootzHandover(SystemCase):
    def check(self, suffix, cpu="cortex-a15", hyp=False, machid=None,
              kernel_addr_r=harness.DEFAULT_KERNEL_ADDR_R):
        expect = harness.handover_expectations("uboot", hyp, machid, entry=kernel_addr_r)
        image = self.make_image(f"uboot-{suffix}", expect)
        result = self.boot(image, suffix, road="uboot", cpu=cpu, hyp=hyp, machid=machid,
                           kernel_addr_r=kernel_addr_r)
        self.assertBootPassed(result)
        self.assertIn("Starting kernel", result.serial)
        return result.report

    def test_contract(self):
        # r0 = 0, r1 = 0 (no machid in the environment), r2 = U-Boot's copy of the device tree.
        for cpu in harness.CPUS:
            for hyp in (False, True):
                mode = "hyp" if hyp else "svc"
                with self.subTest(cpu=cpu, mode=mode):
                    r = self.check(f"{cpu}-{mode}", cpu, hyp)
                    self.assertEqual(r["r0"], "0x00000000")
                    self.assertEqual(r["r1"], "0x00000000")
                    self.assertEqual(r["dtb"], "ok")
                    self.assertEqual(harness.report_int(r, "cpsr") & 0x1F, 0x1A if hyp else 0x13)
                    self.assertEqual((r["mmu"], r["dcache"]), ("off", "off"))

    def test_machid_and_load_address_from_the_environment(self):
        # 0x40008000 is where the boot image puts a kernel: the probe runs there too.
        for addr in (0x40008000, 0x41000000):
            with self.subTest(kernel_addr_r=hex(addr)):
                r = self.check(f"machid-{addr:x}", machid=0x8E0, kernel_addr_r=addr)
                self.assertEqual(r["r1"], "0x000008e0")
                self.assertEqual(harness.report_int(r, "entry"), addr)


if __name__ == "__main__":
    unittest.main()
