"""The UEFI road on U-Boot's UEFI loader (bootefi, the image loaded from a virtio disk): in SVC
mode and, with -M virt,virtualization=on, in HYP mode with the HYP MMU and caches on as U-Boot
leaves them. There the kernel is entered in HYP mode through slot 2 of HypLaunchVectors (the
hypervisor call that hyp_request_set_vector_base makes from HYP mode), with HSCTLR's MMU and
data cache off. "dtb=" reads a tree file from the disk; U-Boot publishes the runtime-services
properties table (SetVirtualAddressMap supported), so the runtime regions get virtual
addresses.
"""

import unittest

import elf_file
import harness
from uefi_case import DTB_FILE_NODE, DTB_FILE_SOURCE, UefiCase, compile_dts, uefi_expectations
from uefi_firmware import UefiSetup

HSCTLR_M, HSCTLR_C, HSCTLR_TE = 1 << 0, 1 << 2, 1 << 30


class UbootBootefi(UefiCase):
    def setup_with_dtb(self):
        return UefiSetup(firmware="uboot", way="bootefi", options="dtb=orvik.dtb orvik.probe=uboot",
                         files={"orvik.dtb": compile_dts(DTB_FILE_SOURCE)})

    def test_svc_with_dtb_from_the_disk(self):
        setup = self.setup_with_dtb()
        result, _ = self.boot_uefi("svc-dtb", setup,
                                   uefi_expectations(setup, tree_node=DTB_FILE_NODE))
        messages = self.assertUefiBoot(result)
        self.assertIn("Using DTB from command line", messages)
        self.assertIn("Entering in SVC mode with MMU enabled", messages)
        # U-Boot's runtime-services properties table lists SetVirtualAddressMap (bit 7), and
        # the image took that road: the runtime-services pointer is virtual.
        self.assertEqual(harness.report_int(result.report, "rt_properties") & 0x80, 0x80)
        self.assertEqual(result.report["uefi_system_table.rt_virtual"], "yes")

    def test_svc_with_its_own_tree(self):
        setup = UefiSetup(firmware="uboot", way="bootefi", options="orvik.probe=uboot-tree")
        result, _ = self.boot_uefi("svc-tree", setup)
        messages = self.assertUefiBoot(result)
        self.assertIn("Using DTB from configuration table", messages)

    def test_hyp_with_the_hyp_mmu_on(self):
        for cpu in harness.CPUS:
            with self.subTest(cpu=cpu):
                setup = self.setup_with_dtb()
                expect = uefi_expectations(setup, hyp=True, tree_node=DTB_FILE_NODE)
                result, image = self.boot_uefi(f"hyp-{cpu}", setup, expect, hyp=True, cpu=cpu)
                messages = self.assertUefiBoot(result)
                self.assertIn("Entering in HYP mode with MMU enabled", messages)
                r = {key: harness.report_int(result.report, key)
                     for key in ("hsctlr", "hvbar", "spsr", "elr_hyp", "cpu_state",
                                 "cpu_state.entry_sctlr")}
                # U-Boot ran the image with the HYP MMU on (recorded at the entry); the
                # kernel runs with it, the data cache and TE off.
                self.assertTrue(r["cpu_state.entry_sctlr"] & HSCTLR_M, r)
                self.assertEqual(r["hsctlr"] & (HSCTLR_M | HSCTLR_C | HSCTLR_TE), 0, r)
                # HVBAR is the running HypLaunchVectors: the image's base follows from it.
                base = r["hvbar"] - image.sym("HypLaunchVectors")
                self.assertEqual(base & 0xFFF, 0, f"HVBAR {r['hvbar']:#x}")
                # Entered through slot 2: the hypervisor call was made in HYP mode, from
                # hyp_request_set_vector_base, and returns right after it.
                self.assertEqual(r["spsr"] & 0x1F, 0x1A, r)
                start, size = elf_file.Elf(image.elf).symbol("hyp_request_set_vector_base")
                call = base + start
                self.assertTrue(call < r["elr_hyp"] <= call + size, f"{r['elr_hyp']:#x}")


if __name__ == "__main__":
    unittest.main()
