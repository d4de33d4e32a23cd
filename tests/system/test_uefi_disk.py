"""The UEFI road on EDK2 from a GPT disk with an EFI system partition: through the UEFI Shell,
which runs startup.nsh with a "dtb=" option naming a tree file in a folder of the partition
(the kernel gets that tree rebuilt, its own nodes kept), and as the removable-media boot file
\\EFI\\BOOT\\BOOTARM.EFI, started with no load options at all. Section permissions are
enforced on both.
"""

import unittest

from uefi_case import DTB_FILE_NODE, DTB_FILE_SOURCE, UefiCase, compile_dts, uefi_expectations
from uefi_firmware import UefiSetup


class Edk2FromDisk(UefiCase):
    def test_shell_startup_script_with_dtb_file(self):
        # A '/' in the name is read as '\'.
        setup = UefiSetup(way="shell", options="dtb=dtbs/orvik.dtb orvik.probe=shell",
                          files={"dtbs/orvik.dtb": compile_dts(DTB_FILE_SOURCE)})
        result, _ = self.boot_uefi("shell-dtb", setup,
                                   uefi_expectations(setup, tree_node=DTB_FILE_NODE))
        messages = self.assertUefiBoot(result)
        self.assertIn("Using DTB from command line", messages)
        self.assertEqual(result.report["dtb.rsv"], "0")

    def test_removable_media_without_load_options(self):
        # No load options: an empty command line, so no "bootargs" of the image's own; the
        # firmware's tree (EDK2's, without -append) has none either.
        setup = UefiSetup(way="removable")
        result, _ = self.boot_uefi("removable", setup, uefi_expectations(setup, bootargs=""))
        messages = self.assertUefiBoot(result)
        self.assertIn("Using DTB from configuration table", messages)


if __name__ == "__main__":
    unittest.main()
