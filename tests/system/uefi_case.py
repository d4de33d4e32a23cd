"""Common ground of the UEFI road's system tests: the probe packed into the boot image with
the expectations of a run, booted by real firmware (uefi_firmware.UefiSetup), and what every
run of that road must show.

The probe checks what it can see from inside: the registers and processor state at its first
instruction, the rebuilt tree's /chosen, the system table and the tables published for the
kernel, the final memory map. The tests add what only the host sees: the UEFI side's console
messages and the facts the probe reports.
"""

import os
import subprocess

import boot_image
import harness
import uefi_firmware
from make_probe import build_image, write_image
from system_case import SystemCase
from uefi_firmware import KERNEL_OFFSET, uefi_expectations

RESERVATION_HEAD = 0x5000       # the reservation starts this far below the kernel
SEED_LEN = 32


# A tree file for "dtb=": its own node and property, a memory reservation (which the rebuilt
# tree drops) and a "bootargs" of its own (which the command line replaces).
DTB_FILE_NODE = "/orvik-dtb-file/kept@0"
DTB_FILE_SOURCE = """/dts-v1/;
/memreserve/ 0x48000000 0x1000;
/ {
    #address-cells = <2>;
    #size-cells = <2>;
    model = "orvik dtb= file";
    orvik-dtb-file {
        kept@0 { reg = <0 0 0 0>; orvik,from = "file"; };
    };
    memory@40000000 { device_type = "memory"; reg = <0 0x40000000 0 0x40000000>; };
    chosen { bootargs = "from the file"; };
};
"""


def compile_dts(source):
    return subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-"], input=source.encode(),
                          check=True, stdout=subprocess.PIPE).stdout


class UefiCase(SystemCase):
    def pack(self, name, expectations, filler_size=0):
        """The probe with these expectations, packed into the boot image."""
        kernel = os.path.join(self.work, f"{name}.kernel")
        write_image(build_image(self.probe, filler_size, expectations), kernel)
        return boot_image.pack(kernel, os.path.join(self.work, f"{name}.bin"))

    def boot_uefi(self, name, setup, expectations=None, hyp=False, cpu="cortex-a15",
                  filler_size=0, timeout=60.0, **kwargs):
        """Packs, boots under the firmware; returns (result, image)."""
        image = self.pack(name, expectations or uefi_expectations(setup, hyp), filler_size)
        result = harness.boot(image.path, road="uefi", uefi=setup, hyp=hyp, cpu=cpu,
                              timeout=timeout, case_name=self.case_name(name), **kwargs)
        return result, image

    def assertUefiBoot(self, result):
        """The run passed and shows what every UEFI run must: the UEFI side's main line on the
        console, nothing printed after the exit (the probe's report comes next), the kernel
        at the address that the reservation's debug line would name."""
        self.assertBootPassed(result)
        messages = result.stub_messages
        where = f"{result.case_name} (log: {result.log_path})"
        errors = [m for m in messages if m.startswith("ERROR:")]
        self.assertEqual(errors, [], where)
        serial = result.serial
        exit_at = serial.rfind("Exiting boot services")
        if exit_at >= 0:
            after = serial[exit_at:serial.find("probe: start")]
            self.assertNotIn(uefi_firmware.STUB_PREFIX, after.split("\n", 1)[-1], where)
        entry = harness.report_int(result.report, "entry")
        self.assertEqual(entry & 0x1FFFFF, KERNEL_OFFSET, where)
        return messages
