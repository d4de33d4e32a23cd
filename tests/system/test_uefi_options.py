"""The boot options on real firmware (EDK2 through -kernel): quiet, noinitrd, efi=novamap,
efi=debug, video=efifb: with a mode that ramfb offers, efi=disable_early_pci_dma with PCI
devices behind a bridge.
"""

import re
import struct
import unittest

import harness
from test_uefi_edk2 import INITRD, RAMFB_MODE
from uefi_case import RESERVATION_HEAD, UefiCase, uefi_expectations
from uefi_firmware import UefiSetup

# A PCI-to-PCI bridge at 00:02.0 with a device behind it at 01:01.0 whose firmware driver
# turns bus mastering on (for the bridge too).
PCI_DEVICES = ("pci-bridge,id=bridge1,chassis_nr=1,bus=pcie.0,addr=0x2",
               "virtio-rng-pci,bus=bridge1,addr=0x1")
ECAM_BASE = 0x3F000000          # virt's PCIe configuration space for 32-bit guests
BRIDGE = (0, 2, 0)
BEHIND_BRIDGE = (1, 1, 0)
PCI_COMMAND = 0x04
BUS_MASTER = 0x4


def ecam(bus, dev, fn, reg):
    return ECAM_BASE + (bus << 20 | dev << 15 | fn << 12) + reg


class BootOptions(UefiCase):
    def test_quiet_hides_information_but_not_the_mode_line(self):
        setup = UefiSetup(options="quiet")
        result, _ = self.boot_uefi("quiet", setup)
        messages = self.assertUefiBoot(result)
        # The processor-mode line comes before the options are parsed; after them only
        # errors would be shown.
        self.assertEqual(messages, ["Entering in SVC mode with MMU enabled"])

    def test_noinitrd_loads_none(self):
        setup = UefiSetup(options="noinitrd", initrd=INITRD)
        result, _ = self.boot_uefi("noinitrd", setup, uefi_expectations(setup, initrd=False))
        messages = self.assertUefiBoot(result)
        self.assertFalse(any("initrd" in m for m in messages), messages)

    def test_novamap_keeps_runtime_regions_physical(self):
        setup = UefiSetup(options="efi=novamap")
        result, _ = self.boot_uefi("novamap", setup,
                                   uefi_expectations(setup, runtime_map="identity"))
        self.assertUefiBoot(result)
        r = result.report
        # SetVirtualAddressMap was not called: the runtime-services pointer stays physical.
        self.assertEqual(r["uefi_system_table.rt_virtual"], "no")
        self.assertGreater(int(r["runtime_map.regions"]), 0)

    def test_debug_shows_the_kernel_region(self):
        setup = UefiSetup(options="efi=debug")
        result, _ = self.boot_uefi("debug", setup)
        messages = self.assertUefiBoot(result)
        line = next((m for m in messages if m.startswith("DEBUG: image addr")), None)
        self.assertIsNotNone(line, messages)
        m = re.fullmatch(r"DEBUG: image addr == 0x([0-9a-f]+), reserve_addr == 0x([0-9a-f]+)",
                         line)
        self.assertIsNotNone(m, line)
        entry = harness.report_int(result.report, "entry")
        self.assertEqual((int(m.group(1), 16), int(m.group(2), 16)),
                         (entry, entry - RESERVATION_HEAD))

    def test_video_mode_that_ramfb_offers(self):
        for width, height in ((1024, 768), (640, 480)):
            with self.subTest(mode=f"{width}x{height}"):
                setup = UefiSetup(options=f"video=efifb:{width}x{height}", ramfb=True)
                expect = uefi_expectations(setup, display=(width, height))
                result, _ = self.boot_uefi(f"video-{width}x{height}", setup, expect)
                self.assertUefiBoot(result)
                self.assertNotEqual((width, height), RAMFB_MODE)
                self.assertEqual(result.report["display.line_bytes"], str(width * 4))

    def bridge_command_at_the_kernel(self, name, options):
        """Boots with the bridge and its device; the probe spins after its report, and the
        debugger reads the bridge's command register as the kernel finds it."""
        setup = UefiSetup(options=options, pci_devices=PCI_DEVICES)
        image = self.pack(name, uefi_expectations(setup, action="spin"))
        with harness.start(image.path, road="uefi", uefi=setup, gdb=True, timeout=60.0,
                           case_name=self.case_name(name)) as run:
            run.gdb.resume()
            reached = run.wait_for_serial("probe: verdict=", timeout=50.0)
            run.gdb.interrupt()
            words = {where: struct.unpack("<H", run.gdb.read_memory(
                ecam(*where, PCI_COMMAND), 2))[0] for where in (BRIDGE, BEHIND_BRIDGE)}
            run.kill()
            result = run.finish()
        self.assertTrue(reached, f"no verdict (log: {result.log_path})")
        self.assertEqual((result.verdict, result.checks), ("PASS", []),
                         f"{result.failure_reason()} (log: {result.log_path})")
        return words, result

    def test_disable_early_pci_dma_stops_the_bridge(self):
        # Without the option the firmware's driver leaves bus mastering on through the
        # bridge; with it the bridge's Bus Master Enable is clear when the kernel runs.
        before, _ = self.bridge_command_at_the_kernel("pci-default", "")
        self.assertEqual(before[BRIDGE] & BUS_MASTER, BUS_MASTER, before)
        after, result = self.bridge_command_at_the_kernel("pci-stop",
                                                         "efi=disable_early_pci_dma")
        print(f"\nbridge command register at the kernel: {before[BRIDGE]:#06x} by default, "
              f"{after[BRIDGE]:#06x} with efi=disable_early_pci_dma")
        self.assertEqual(after[BRIDGE] & BUS_MASTER, 0, after)
        self.assertEqual(after[BRIDGE] & ~BUS_MASTER, before[BRIDGE] & ~BUS_MASTER)
        errors = [m for m in result.stub_messages if m.startswith("ERROR")]
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main()
