"""The UEFI road on EDK2 (AAVMF32) through -kernel, -append and -initrd: the probe, packed into
the boot image, checks what the kernel receives; with ramfb, virtio-rng and a TPM (swtpm)
the display, seed and TPM-log tables, without them none of the three.
"""

import hashlib
import unittest

import harness
from uefi_case import SEED_LEN, UefiCase, uefi_expectations
from uefi_firmware import UefiSetup

# 300 KiB that no firmware or loader would make up.
INITRD = b"".join(hashlib.sha256(i.to_bytes(4, "little")).digest() for i in range(9600))
# ramfb's current mode under EDK2: 800 x 600, 32-bit blue-green-red.
RAMFB_MODE = (800, 600)


class Edk2KernelRoad(UefiCase):
    def test_append_initrd_and_devices(self):
        setup = UefiSetup(options="console=ttyAMA0 orvik.probe=edk2", initrd=INITRD, ramfb=True,
                          rng=True, tpm=True)
        expect = uefi_expectations(setup, display=RAMFB_MODE, seed=SEED_LEN, tpm_log=True)
        result, _ = self.boot_uefi("devices", setup, expect)
        messages = self.assertUefiBoot(result)
        r = result.report
        # The firmware appends " initrd=initrd" to the -append text; the probe compared
        # "bootargs" with both together.
        self.assertEqual(r["bootargs_text"], "console=ttyAMA0")
        self.assertIn("Loaded initrd from ORVIK_EFI_INITRD_MEDIA_GUID device path", messages)
        self.assertIn("Using DTB from configuration table", messages)
        self.assertIn("Entering in SVC mode with MMU enabled", messages)
        self.assertIn("Booting Orvik Kernel...", messages)
        # The display table describes the firmware's mode: 32-bit BGR, 4 bytes a pixel.
        self.assertEqual((r["display.depth"], r["display.line_bytes"]), ("32", "3200"))
        self.assertEqual((r["display.red"], r["display.green"], r["display.blue"],
                          r["display.pad"]), ("8@16", "8@8", "8@0", "8@24"))
        self.assertEqual(harness.report_int(r, "display.caps"), 1)
        self.assertGreater(int(r["tpm_log"]), 0)
        # Entered in SVC with the MMU on; after the exit still SVC with the MMU on.
        entry_sctlr = harness.report_int(r, "cpu_state.entry_sctlr")
        exit_sctlr = harness.report_int(r, "cpu_state.exit_sctlr")
        self.assertEqual((entry_sctlr & 1, exit_sctlr & 1), (1, 1))
        # EDK2 publishes no runtime-services properties table: every service counts as
        # supported, and SetVirtualAddressMap took effect (the system table's runtime-services
        # pointer is one of the virtual addresses); runtime regions exist to check.
        self.assertNotIn("rt_properties", r)
        self.assertEqual(r["uefi_system_table.rt_virtual"], "yes")
        self.assertGreater(int(r["runtime_map.regions"]), 0)

    def test_no_devices_no_initrd(self):
        setup = UefiSetup(options="orvik.probe=bare")
        expect = uefi_expectations(setup, initrd=False, display=False, seed=False, tpm_log=False)
        result, _ = self.boot_uefi("bare", setup, expect)
        messages = self.assertUefiBoot(result)
        self.assertNotIn("Loaded initrd from ORVIK_EFI_INITRD_MEDIA_GUID device path", messages)
        self.assertEqual(result.report["bootargs_text"], "orvik.probe=bare")


if __name__ == "__main__":
    unittest.main()
