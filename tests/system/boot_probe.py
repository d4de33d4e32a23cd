"""Boots the probe kernel (or a given kernel file) on the chosen roads and prints the reports.

    boot_probe.py                              QEMU's loader and U-Boot bootz, SVC and HYP;
                                               EDK2 (SVC) and U-Boot's UEFI loader (SVC, HYP)
    boot_probe.py --road edk2                  one road: qemu, uboot, edk2, uboot-efi
    boot_probe.py --road uboot --hyp --cpu cortex-a7 --machid 0x8e0
    boot_probe.py --kernel FILE                pack FILE into the boot image and boot that
    boot_probe.py --direct                     hand the kernel to the loader without the image

Run by scripts/run. The images booted stay in build/run/, each run's log in the system-log
directory; a table of the runs ends the output. Exit status 0 when every run passed.
"""

import argparse
import os
import subprocess
import sys

import boot_layout
import harness
import uefi_firmware
from make_probe import build_image, parse_size, read_probe, write_image

REPO = harness.REPO

# What the boot loaders start: the kernel packed into the boot image, which decompresses it to
# RAM start + KERNEL_IMAGE_OFFSET. With --direct the kernel is handed to the loader as it is.
PACK_COMMAND = [sys.executable, os.path.join(REPO, "tools", "pack_image.py"),
                "--kernel", "{kernel}", "-o", "{image}",
                "--manifest", os.path.join(harness.build_dir(), "target-build", "image",
                                           "link_inputs.txt")]
PACKED_KERNEL_ADDR = harness.RAM_BASE + boot_layout.KERNEL_IMAGE_OFFSET

# The UEFI roads: the firmware and how it starts the image. EDK2 gets a frame buffer, a random
# number generator and a TPM, so that every table for the kernel is there; it cannot run in
# HYP mode under QEMU (-M virt,virtualization=on hangs it).
UEFI_ROADS = {
    "edk2": (uefi_firmware.UefiSetup(firmware="edk2", way="kernel", options="orvik.run=edk2",
                                     ramfb=True, rng=True, tpm=True), (False,)),
    "uboot-efi": (uefi_firmware.UefiSetup(firmware="uboot", way="bootefi",
                                          options="orvik.run=uboot-efi"), (False, True)),
}


def boot_file(kernel, work, direct=False):
    """The file handed to the boot loader for this kernel, and the kernel's entry address
    when the boot image places it (None: the loader's own address)."""
    if direct:
        return kernel, None
    image = os.path.join(work, "boot-image.bin")
    cmd = [part.format(kernel=kernel, image=image) for part in PACK_COMMAND]
    subprocess.run(cmd, check=True)
    return image, PACKED_KERNEL_ADDR


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--kernel", help="kernel file to boot as it is (default: a probe image)")
    p.add_argument("--road", choices=harness.ROADS + tuple(UEFI_ROADS) + ("all",), default="all")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--hyp", action="store_true", help="HYP only (virtualization=on)")
    mode.add_argument("--svc", action="store_true", help="SVC only")
    p.add_argument("--cpu", choices=harness.CPUS, default="cortex-a15")
    p.add_argument("--mem", type=int, default=1024, help="RAM in MiB")
    p.add_argument("--machid", type=lambda s: int(s, 0), help="U-Boot machid")
    p.add_argument("--kernel-addr-r", type=lambda s: int(s, 0),
                   default=harness.DEFAULT_KERNEL_ADDR_R, help="U-Boot kernel_addr_r")
    p.add_argument("--filler", type=parse_size, default=0, help="probe filler bytes (e.g. 8M)")
    p.add_argument("--timeout", type=float, default=20.0)
    p.add_argument("--direct", action="store_true",
                   help="hand the kernel to the loader as it is, without the boot image")
    args = p.parse_args(argv)

    roads = harness.ROADS + tuple(UEFI_ROADS) if args.road == "all" else (args.road,)
    if args.direct:
        roads = tuple(r for r in roads if r in harness.ROADS)  # firmware runs PE files only
    modes = [True] if args.hyp else [False] if args.svc else [False, True]
    failed = 0
    rows = []
    work = os.path.join(harness.build_dir(), "run")
    os.makedirs(work, exist_ok=True)
    probe = None if args.kernel else read_probe(harness.probe_bin())
    for road in roads:
        road_modes = modes
        if road in UEFI_ROADS:
            road_modes = [hyp for hyp in modes if hyp in UEFI_ROADS[road][1]]
        for hyp in road_modes:
            mode = "hyp" if hyp else "svc"
            name = f"run-{road}-{args.cpu}-{mode}"
            if args.kernel:
                kernel = os.path.abspath(args.kernel)
            else:
                # The probe checks the hand-over its loader gives a kernel; its entry is
                # where the loader or the boot image places it.
                kernel = os.path.join(work, f"{name}-probe.bin")
                if road in UEFI_ROADS:
                    expect = uefi_firmware.uefi_expectations(UEFI_ROADS[road][0], hyp)
                else:
                    entry = harness.entry_address(road, args.kernel_addr_r) if args.direct \
                        else PACKED_KERNEL_ADDR
                    expect = harness.handover_expectations(road, hyp, args.machid, entry=entry)
                write_image(build_image(probe, args.filler, expect), kernel)
            image, _ = boot_file(kernel, work, args.direct)
            if not args.direct:
                kept = os.path.join(work, f"{name}-image.bin")
                os.replace(image, kept)
                image = kept
            print(f"== {road} {args.cpu} {mode}: {os.path.basename(image)}", flush=True)
            if road in UEFI_ROADS:
                result = harness.boot(image, road="uefi", uefi=UEFI_ROADS[road][0], cpu=args.cpu,
                                      hyp=hyp, mem_mb=args.mem, timeout=max(args.timeout, 60.0),
                                      case_name=name)
                for message in result.stub_messages:
                    print(f"{uefi_firmware.STUB_PREFIX}{message}")
            else:
                result = harness.boot(image, road=road, cpu=args.cpu, hyp=hyp,
                                      machid=args.machid, kernel_addr_r=args.kernel_addr_r,
                                      mem_mb=args.mem, timeout=args.timeout, case_name=name)
            for line in result.lines:
                print(f"probe: {line}")
            reason = result.failure_reason()
            print(f"-> {'PASS' if reason is None else 'FAIL: ' + reason} "
                  f"({result.seconds:.2f} s, log {result.log_path})\n", flush=True)
            failed += reason is not None
            rows.append((road, args.cpu, mode, "PASS" if reason is None else "FAIL",
                         f"{result.seconds:.2f} s", image, result.log_path))
    print_table(rows)
    return 1 if failed else 0


def print_table(rows):
    header = ("road", "processor", "mode", "verdict", "time", "image", "log")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())


if __name__ == "__main__":
    sys.exit(main())
