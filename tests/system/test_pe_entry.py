"""The boot image as a PE32 EFI application under real firmware: EDK2 (AAVMF32) and U-Boot's
UEFI loader load it from an EFI system partition, with EDK2's section permissions enforced,
and call its entry point, which runs the UEFI road to the probe kernel: the kernel reports
that it was entered with r1 = 0xffffffff and the MMU and data cache off.
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import boot_image
import harness

AAVMF_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
AAVMF_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"


def make_esp(path, image):
    """A GPT disk whose EFI system partition at 1 MiB holds the image as BOOTARM.EFI."""
    with open(path, "wb") as f:
        f.truncate(64 << 20)
    layout = "label: gpt\nstart=2048, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
    subprocess.run(["sfdisk", "-q", path], input=layout, text=True, check=True)
    part = f"{path}@@1M"
    subprocess.run(["mformat", "-i", part, "-F", "::"], check=True)
    subprocess.run(["mmd", "-i", part, "::/EFI", "::/EFI/BOOT"], check=True)
    subprocess.run(["mcopy", "-i", part, image, "::/EFI/BOOT/BOOTARM.EFI"], check=True)


def run_until(cmd, serial, marker, timeout, log):
    """Runs QEMU until the serial output holds marker (or it ends, or time runs out); always
    ends it. Returns the serial output."""
    open(serial, "wb").close()  # QEMU may take a moment to open it
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + timeout
    text = ""
    try:
        while time.monotonic() < deadline and proc.poll() is None:
            with open(serial, "rb") as f:
                text = f.read().decode("latin-1")
            if marker in text:
                break
            time.sleep(0.05)
    finally:
        proc.kill()
        proc.wait()
        with open(serial, "rb") as f:
            text = f.read().decode("latin-1")
        os.makedirs(os.path.dirname(log), exist_ok=True)
        with open(log, "w") as f:
            f.write(" ".join(cmd) + "\n---- serial ----\n" + text)
    return text


def write_bootefi_flash(path, **env):
    """U-Boot's environment: load the ESP's BOOTARM.EFI from the virtio disk and bootefi it
    with U-Boot's own tree, then power off."""
    harness.write_uboot_flash(path, {
        "bootdelay": "0",
        "bootcmd": "virtio scan; load virtio 0:1 0x40400000 EFI/BOOT/BOOTARM.EFI && "
                   "bootefi 0x40400000 ${fdtcontroladdr}; echo BOOTEFI-DONE; poweroff",
        **env})


class EspCase(unittest.TestCase):
    """The built image on an EFI system partition, in a temporary directory of the class."""

    @classmethod
    def setUpClass(cls):
        cls.image = os.path.join(harness.build_dir(), "target-build", "image", "image.bin")
        if not os.path.exists(cls.image):
            raise unittest.SkipTest(f"boot image not built: {cls.image}")
        cls.work = tempfile.mkdtemp(prefix=f"orvik-{cls.__name__}-")
        cls.esp = os.path.join(cls.work, "esp.img")
        make_esp(cls.esp, cls.image)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)


class PeEntry(EspCase):

    def qemu(self, serial, *args, esp=None):
        return [harness.QEMU, "-M", "virt", "-cpu", "cortex-a15", "-m", "1024", "-nic", "none",
                "-display", "none", "-monitor", "none", "-no-reboot",
                "-semihosting-config", "enable=on,target=native",
                "-serial", f"file:{serial}", *args,
                "-drive", f"if=none,id=d0,format=raw,file={esp or self.esp}",
                "-device", "virtio-blk-device,drive=d0"]

    def assertReachedTheKernel(self, text):
        self.assertIn("EFI stub: Booting Orvik Kernel...", text)
        report, checks, _ = harness.parse_report(text)
        self.assertEqual(report.get("verdict"), "PASS", checks)
        self.assertEqual(report.get("r1"), "0xffffffff")
        self.assertEqual(report.get("mmu"), "off")
        self.assertEqual(report.get("dcache"), "off")

    def test_edk2_starts_the_image_and_it_reaches_the_kernel(self):
        vars_copy = os.path.join(self.work, "vars.fd")
        shutil.copy(AAVMF_VARS, vars_copy)
        serial = os.path.join(self.work, "edk2.txt")
        cmd = self.qemu(serial, "-drive", f"if=pflash,format=raw,readonly=on,file={AAVMF_CODE}",
                        "-drive", f"if=pflash,format=raw,file={vars_copy}",
                        "-boot", "menu=on,splash-time=0")
        text = run_until(cmd, serial, "probe: verdict=", 60,
                         os.path.join(harness.log_dir(), "pe_entry.edk2.log"))
        self.assertRegex(text, r"starting Boot\d+ \"UEFI Misc Device\"")
        self.assertReachedTheKernel(text)

    def test_edk2_gets_an_image_with_a_damaged_size_word_back(self):
        # A size word that the payload's index does not record: the entry refuses the image
        # before it reserves memory for the kernel and returns to the firmware.
        probe = harness.probe_bin()
        damaged = boot_image.pack(probe, os.path.join(self.work, "damaged.bin"),
                                  size_word=os.path.getsize(probe) + 1)
        esp = os.path.join(self.work, "damaged-esp.img")
        make_esp(esp, damaged.path)
        vars_copy = os.path.join(self.work, "damaged-vars.fd")
        shutil.copy(AAVMF_VARS, vars_copy)
        serial = os.path.join(self.work, "edk2-damaged.txt")
        cmd = self.qemu(serial, "-drive", f"if=pflash,format=raw,readonly=on,file={AAVMF_CODE}",
                        "-drive", f"if=pflash,format=raw,file={vars_copy}",
                        "-boot", "menu=on,splash-time=0", esp=esp)
        text = run_until(cmd, serial, "EFI Internal Shell", 60,
                         os.path.join(harness.log_dir(), "pe_entry.edk2-damaged.log"))
        self.assertIn("EFI stub: ERROR: XZ-compressed data is corrupt", text)
        self.assertRegex(text, r"failed to start Boot\d+ \"UEFI Misc Device\".*: Load Error")
        self.assertNotIn("Exiting boot services", text)
        self.assertNotIn("probe:", text)

    def test_uboot_bootefi_reaches_the_kernel(self):
        flash = os.path.join(self.work, "flash1.img")
        write_bootefi_flash(flash)
        serial = os.path.join(self.work, "uboot.txt")
        cmd = self.qemu(serial, "-bios", harness.UBOOT_BIN,
                        "-drive", f"if=pflash,unit=1,format=raw,file={flash},readonly=on")
        text = run_until(cmd, serial, "probe: verdict=", 30,
                         os.path.join(harness.log_dir(), "pe_entry.uboot.log"))
        self.assertIn("Booting /EFI\\BOOT\\BOOTARM.EFI", text)
        self.assertReachedTheKernel(text)


if __name__ == "__main__":
    unittest.main()
