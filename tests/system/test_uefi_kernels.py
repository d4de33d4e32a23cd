"""Kernels at the edges of the UEFI road on EDK2: one of 40 MiB, larger than the kernel
region's 32 MiB reservation (which grows so that the whole kernel lies in it), and a corrupt
payload, which stops the image in halt_with_message with the decoder's message after the exit
from boot services, before the kernel's first instruction.
"""

import os
import unittest

import boot_image
import harness
from make_probe import build_image, write_image
from uefi_case import UefiCase, uefi_expectations
from uefi_firmware import UefiSetup

LARGE = 40 << 20
CORRUPT = "XZ-compressed data is corrupt"
XZ_OPTIONS = ("--check=crc32", "--arm", "--lzma2=dict=32MiB")


class KernelSizes(UefiCase):
    def test_40_mib_kernel(self):
        setup = UefiSetup(options="orvik.probe=large")
        result, image = self.boot_uefi("large", setup, filler_size=LARGE - len(self.probe),
                                       timeout=120.0)
        self.assertUefiBoot(result)
        self.assertEqual(int(result.report["digest.bytes"]), LARGE)
        self.assertEqual(image.kernel_size, LARGE)


class CorruptPayload(UefiCase):
    def test_decoder_message_and_no_kernel(self):
        setup = UefiSetup(options="orvik.probe=corrupt")
        kernel = os.path.join(self.work, "corrupt.kernel")
        write_image(build_image(self.probe, 64 << 10, uefi_expectations(setup)), kernel)
        stream = boot_image.xz_stream(kernel, *XZ_OPTIONS)
        flipped = bytearray(stream)
        flipped[len(flipped) // 2] ^= 0x55
        images = {}
        for name, data in (("intact", stream), ("flipped", bytes(flipped))):
            path = os.path.join(self.work, f"{name}.xz")
            with open(path, "wb") as f:
                f.write(data)
            images[name] = boot_image.pack(kernel, os.path.join(self.work, f"{name}.bin"),
                                           payload_stream=path)

        # The intact image of the same size boots, and tells where the firmware put the
        # image (its EfiLoaderCode regions) and the kernel.
        good = harness.boot(images["intact"].path, road="uefi", uefi=setup, timeout=60.0,
                            case_name=self.case_name("intact"))
        self.assertBootPassed(good)
        kernel_addr = harness.report_int(good.report, "entry")
        bases = [int(line.split("phys=")[1].split()[0], 16) for line in good.lines
                 if "type=loader_code" in line]
        self.assertTrue(bases, "no EfiLoaderCode region in the final map")

        image = images["flipped"]
        stops = {}
        for base in bases:
            stops[base + image.sym("halt_with_message")] = ("halt", base)
            stops[base + image.sym("kernel_handover")] = ("handover", base)
        stops[kernel_addr] = ("kernel", None)
        with harness.start(image.path, road="uefi", uefi=setup, gdb=True, timeout=60.0,
                           case_name=self.case_name("flipped")) as run:
            gdb = run.gdb
            for address in stops:
                gdb.set_breakpoint(address)
            gdb.cont(timeout=50.0)
            regs = gdb.read_registers()
            label, base = stops.get(regs["pc"], ("elsewhere", None))
            message = boot_image.read_c_string(gdb, regs["r0"]) if label == "halt" else None
            run.kill()
            result = run.finish()
        self.assertEqual(label, "halt", f"stopped at {regs['pc']:#x} (log: {result.log_path})")
        self.assertEqual(message, CORRUPT)
        # The message lies in the image's read-only data, the one that halted.
        self.assertTrue(base < regs["r0"] < base + os.path.getsize(image.path))
        self.assertNotIn("probe: start", result.serial)
        self.assertIn("Exiting boot services...", result.stub_messages)


if __name__ == "__main__":
    unittest.main()
