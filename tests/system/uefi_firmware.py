"""Real UEFI firmware under QEMU starting the boot image: EDK2 (AAVMF32) and U-Boot's UEFI
loader, with the disks, environments and devices that the system tests put around them.

Ways in:
  edk2 "kernel"     -kernel IMAGE -append OPTIONS [-initrd FILE]: the firmware runs the image
                    before its boot options; the load options are OPTIONS (with " initrd=initrd"
                    appended by the firmware when an initrd is given).
  edk2 "shell"      a GPT disk whose EFI system partition holds image.efi, startup.nsh and the
                    given files, and no \\EFI\\BOOT\\BOOTARM.EFI: the firmware falls back to its
                    UEFI Shell, which runs "fs0:\\image.efi OPTIONS" from startup.nsh (the load
                    options are that whole line) once a key has skipped its countdown.
  edk2 "removable"  the same disk with the image as \\EFI\\BOOT\\BOOTARM.EFI: started from the
                    boot options with no load options at all.
  uboot "bootefi"   U-Boot's environment in pflash loads image.efi from the virtio disk and
                    starts it with bootefi and its own device tree; the load options are the
                    environment's bootargs.

Devices: ramfb (Graphics Output on EDK2), virtio-rng-device (RNG protocol), a TPM 2.0 from
swtpm on tpm-tis-device (TCG2 on EDK2), PCI devices by their -device names. Every helper
process started here is ended by its PID when the run ends.
"""

import dataclasses
import os
import shutil
import signal
import subprocess
import time

from make_probe import Expectations

AAVMF_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
AAVMF_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"

ESP_TYPE = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"
DISK_SIZE = 64 << 20
UBOOT_LOAD_ADDR = 0x40400000

# What the firmware prints when it failed to start the image or the image crashed it.
FATAL_MARKERS = ("Data Abort Exception", "Prefetch Abort Exception", "Undefined Exception",
                 "Synchronous Exception", "failed to start Boot", "Application failed",
                 "Security Violation")

# The UEFI side's own console messages begin with this.
STUB_PREFIX = "EFI stub: "
KERNEL_OFFSET = 0x8000          # the kernel lies this far above a 2 MiB boundary


@dataclasses.dataclass
class UefiSetup:
    firmware: str = "edk2"        # "edk2" or "uboot"
    way: str = "kernel"           # edk2: "kernel", "shell", "removable"; uboot: "bootefi"
    options: str = ""             # the load options as the firmware is given them
    initrd: bytes | None = None   # edk2 "kernel" only
    files: dict = dataclasses.field(default_factory=dict)  # name -> bytes, beside the image
    ramfb: bool = False
    rng: bool = False
    tpm: bool = False
    pci_devices: tuple = ()       # -device names, e.g. ("virtio-net-pci", "e1000")

    def __post_init__(self):
        ways = {"edk2": ("kernel", "shell", "removable"), "uboot": ("bootefi",)}
        if self.way not in ways.get(self.firmware, ()):
            raise ValueError(f"no way {self.way!r} for firmware {self.firmware!r}")
        if self.initrd is not None and (self.firmware, self.way) != ("edk2", "kernel"):
            raise ValueError("an initrd is given only through EDK2's -initrd")

    def load_options(self):
        """The text the firmware hands the image as its load options."""
        if self.way == "shell":
            return f"fs0:\\image.efi {self.options}".rstrip(" ")
        if self.way == "removable":
            return ""
        if self.initrd is not None:
            return f"{self.options} initrd=initrd"
        return self.options


@dataclasses.dataclass
class PreparedFirmware:
    args: list
    serial_replies: list          # (text seen on the serial line, bytes to answer once)
    description: list             # lines for the case's log
    processes: list               # helper processes to end with the run

    def stop(self):
        for proc in self.processes:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=2)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


def uefi_expectations(setup, hyp=False, **changes):
    """The hand-over of the UEFI road under the given firmware setup: r0 = 0, r1 all ones,
    r2 the rebuilt tree, MMU and data cache off; the /chosen properties with "bootargs" the
    converted load options; processor state, reservation table, the final map keeping what
    the kernel needs, the kernel 0x8000 above 2 MiB in EfiLoaderData, runtime regions mapped
    from 0x20000000. In SVC mode the kernel runs in the mode and with the masks of the exit
    from boot services."""
    mode = "hyp" if hyp else "svc"
    fields = dict(mode=mode, r0=0, r1=0xFFFFFFFF, r2="dtb", mmu_off=True, dcache_off=True,
                  uefi_chosen=True, bootargs=setup.load_options(), system_table=True,
                  firmware_mode=mode, exit_state=not hyp, reservation=True, memory_map=True,
                  kernel_region=True, runtime_map="virtual")
    if setup.initrd is not None:
        fields["initrd"] = setup.initrd
    fields.update(changes)
    return Expectations(**fields)


def make_disk(path, files):
    """A GPT disk whose EFI system partition (FAT, at 1 MiB) holds the files: a dict of
    names (with '/' between directories) to bytes."""
    with open(path, "wb") as f:
        f.truncate(DISK_SIZE)
    layout = f"label: gpt\nstart=2048, type={ESP_TYPE}\n"
    subprocess.run(["sfdisk", "-q", path], input=layout, text=True, check=True)
    part = f"{path}@@1M"
    subprocess.run(["mformat", "-i", part, "-F", "::"], check=True)
    work = os.path.dirname(path)
    made = set()
    for name, data in sorted(files.items()):
        parts = name.split("/")
        for depth in range(1, len(parts)):
            folder = "/".join(parts[:depth])
            if folder not in made:
                subprocess.run(["mmd", "-i", part, f"::/{folder}"], check=True)
                made.add(folder)
        local = os.path.join(work, "disk-file")
        with open(local, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", part, local, f"::/{name}"], check=True)
        os.unlink(local)


def start_swtpm(work):
    """A TPM 2.0 simulator on a unix socket in work; returns (process, QEMU arguments)."""
    state = os.path.join(work, "tpm")
    os.makedirs(state, exist_ok=True)
    sock = os.path.join(state, "sock")
    proc = subprocess.Popen(["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={state}",
                             "--ctrl", f"type=unixio,path={sock}", "--terminate"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 5
    while not os.path.exists(sock):
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            raise RuntimeError("swtpm did not come up")
        time.sleep(0.01)
    return proc, ["-chardev", f"socket,id=chrtpm,path={sock}",
                  "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                  "-device", "tpm-tis-device,tpmdev=tpm0"]


def prepare(work, image, setup, uboot_bin, write_uboot_flash):
    """QEMU arguments (beyond machine, CPU, memory and serial) for the image under the
    firmware; write_uboot_flash(path, env) writes U-Boot's environment flash."""
    with open(image, "rb") as f:
        image_bytes = f.read()
    args, replies, processes = [], [], []
    description = [f"firmware: {setup.firmware}, way: {setup.way}",
                   f"load options: {setup.load_options()!r}"]
    disk = None
    if setup.firmware == "edk2":
        vars_copy = os.path.join(work, "vars.fd")
        shutil.copy(AAVMF_VARS, vars_copy)
        args += ["-drive", f"if=pflash,format=raw,readonly=on,file={AAVMF_CODE}",
                 "-drive", f"if=pflash,format=raw,file={vars_copy}",
                 "-boot", "menu=on,splash-time=0"]
        if setup.way == "kernel":
            args += ["-kernel", image, "-append", setup.options]
            if setup.initrd is not None:
                initrd = os.path.join(work, "initrd.img")
                with open(initrd, "wb") as f:
                    f.write(setup.initrd)
                args += ["-initrd", initrd]
        else:
            files = dict(setup.files)
            if setup.way == "shell":
                files["image.efi"] = image_bytes
                files["startup.nsh"] = (setup.load_options() + "\r\n").encode("ascii")
                # The shell waits 5 s for a key before it runs startup.nsh; any key but
                # ESC goes on at once.
                replies.append(("any other key to continue", b"\r"))
            else:
                files["EFI/BOOT/BOOTARM.EFI"] = image_bytes
            disk = os.path.join(work, "esp.img")
            make_disk(disk, files)
            description.append(f"disk files: {sorted(files)}")
    else:
        files = dict(setup.files)
        files["image.efi"] = image_bytes
        disk = os.path.join(work, "disk.img")
        make_disk(disk, files)
        env = {
            "bootdelay": "0",
            "bootargs": setup.options,
            "bootcmd": (f"virtio scan; load virtio 0:1 {UBOOT_LOAD_ADDR:#x} image.efi && "
                        f"bootefi {UBOOT_LOAD_ADDR:#x} ${{fdtcontroladdr}}; "
                        "echo BOOTEFI-RETURNED; poweroff"),
        }
        flash = os.path.join(work, "flash1.img")
        write_uboot_flash(flash, env)
        args += ["-bios", uboot_bin,
                 "-drive", f"if=pflash,unit=1,format=raw,file={flash},readonly=on"]
        description += [f"u-boot environment: {env}", f"disk files: {sorted(files)}"]
    if disk is not None:
        args += ["-drive", f"if=none,id=disk0,format=raw,file={disk}",
                 "-device", "virtio-blk-device,drive=disk0"]
    if setup.ramfb:
        args += ["-device", "ramfb"]
    if setup.rng:
        args += ["-device", "virtio-rng-device"]
    for name in setup.pci_devices:
        args += ["-device", name]
    if setup.tpm:
        proc, tpm_args = start_swtpm(work)
        processes.append(proc)
        args += tpm_args
    return PreparedFirmware(args, replies, description, processes)


def stub_messages(serial):
    """The UEFI side's console messages, without their prefix, in order."""
    out = []
    for line in serial.splitlines():
        idx = line.find(STUB_PREFIX)
        if idx >= 0:
            out.append(line[idx + len(STUB_PREFIX):].rstrip("\r"))
    return out
