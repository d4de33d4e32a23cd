#!/usr/bin/env python3
"""Benchmark of the boot image on the boot-loader road and the UEFI road. Prints figures;
decides nothing.

    tools/bench_boot_image.py [--size 20M] [--cpu cortex-a15]     (after scripts/build)

Packs a probe kernel of the given size into the boot image, boots it under QEMU's own loader
and counts the guest instructions the image executes from its first instruction to the
kernel's first one (the instruction-count plugin over the image's address range: the loaded
image and its relocated copy; the kernel runs below it). The probe's filler is the decoder
benchmark's ARM-code corpus (lib/xz/bench/payloads.py: ARM-state code only, as a kernel holds).
Beside it, the XZ decoder's own count on the same payload, from the decoder benchmark under
qemu-arm: the decode alone, its output compared with the kernel afterwards, outside the count.
Also the image's size before the payload.

The UEFI road: the same image started by EDK2 (-kernel). A first run finds where the firmware
loaded the image (its EfiLoaderCode region in the final memory map, as the probe reports it)
and where the kernel runs; then the instructions from the PE entry point's first execution to
the kernel's first instruction are counted three times: all of them (the firmware's services
included), those inside the loaded image, and those in the decoder's own code in the image.
The UEFI road's own work is the image's count without the decoder's.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))

sys.path.insert(0, os.path.join(TOP, "lib", "xz", "bench"))

import boot_image  # noqa: E402
import boot_layout  # noqa: E402
import harness  # noqa: E402
import payloads  # noqa: E402
import uefi_firmware  # noqa: E402
from make_probe import Expectations, build_image, parse_size, read_probe, write_image  # noqa: E402


def library_range(map_path, library):
    """[first, end) link addresses of the code the image took from a static library, from the
    linker's map."""
    with open(map_path) as f:
        text = f.read()
    spans = []
    for m in re.finditer(r"^ \.text\S*\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", text, re.M):
        start, size, source = int(m.group(1), 16), int(m.group(2), 16), m.group(3)
        if size and f"/{library}(" in source:
            spans.append((start, start + size))
    return min(s for s, _ in spans), max(e for _, e in spans)


def decoder_count(stream, payload):
    """Instructions of one xz_dec_run over the stream, from the decoder benchmark program; the
    decoded bytes are compared with the payload after the counted runs."""
    bench = os.path.join(harness.build_dir(), "target-build", "lib", "xz", "bench",
                         "xz-bench-thumb")
    subprocess.run(["cmake", "--build", os.path.join(harness.build_dir(), "target-build"),
                    "--target", "xz_bench"], check=True, stdout=subprocess.DEVNULL)
    counts = {}
    with tempfile.TemporaryDirectory() as tmp:
        output = os.path.join(tmp, "out.bin")
        for mode in ("baseline", "decode"):
            log = os.path.join(tmp, f"{mode}.log")
            subprocess.run(["qemu-arm", "-plugin", harness.insncount_plugin(), "-d", "plugin",
                            "-D", log, bench, mode, stream, payload, output], check=True,
                           stdout=subprocess.DEVNULL)
            with open(log) as f:
                counts[mode] = int(next(l for l in f if l.startswith("insns:")).split()[1])
        with open(output, "rb") as f, open(payload, "rb") as g:
            if f.read() != g.read():
                sys.exit("bench: the decoder benchmark's output differs from the kernel")
    return counts["decode"] - counts["baseline"]


def pe_size_of_image(path):
    with open(path, "rb") as f:
        data = f.read(0x400)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, pe + 24 + 56)[0]  # optional header's SizeOfImage


def uefi_counts(image, cpu, decoder_range):
    """(all, in the image, in the decoder) from the PE entry to the kernel's entry on EDK2."""
    setup = uefi_firmware.UefiSetup(options="orvik.bench=uefi")
    run = dict(road="uefi", uefi=setup, cpu=cpu, timeout=300.0)
    first = harness.boot(image.path, case_name="bench-uefi-locate", **run)
    if not first.passed:
        sys.exit(f"bench: the UEFI boot failed: {first.failure_reason()}")
    kernel = harness.report_int(first.report, "entry")
    bases = [int(line.split("phys=")[1].split()[0], 16) for line in first.lines
             if "type=loader_code" in line]
    size = pe_size_of_image(image.path)
    for base in bases:
        window = (base + image.sym("uefi_boot_entry"), kernel)
        total = harness.boot(image.path, case_name="bench-uefi-all", insncount=True,
                             insncount_window=window, **run)
        if total.window is None:
            continue  # the entry point never ran there: not the image's region
        inside = harness.boot(image.path, case_name="bench-uefi-image", insncount=True,
                              insncount_window=window, insncount_range=(base, base + size), **run)
        lo, hi = decoder_range
        decoder = harness.boot(image.path, case_name="bench-uefi-decoder", insncount=True,
                               insncount_window=window, insncount_range=(base + lo, base + hi),
                               **run)
        return total.window, inside.window, decoder.window, base
    sys.exit(f"bench: the entry point ran in none of the EfiLoaderCode regions {bases}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=parse_size, default=20 << 20, help="kernel size")
    parser.add_argument("--cpu", default="cortex-a15", choices=harness.CPUS)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="orvik-bench-") as work:
        probe = read_probe(harness.probe_bin())
        kernel = os.path.join(work, "kernel.bin")
        write_image(build_image(probe, max(0, args.size - len(probe)), Expectations(),
                                payloads.arm_corpus()), kernel)
        image = boot_image.pack(kernel, os.path.join(work, "image.bin"))
        with open(image.path, "rb") as f:
            data = f.read()
        start, size_word = image.symbols["CompressedPayload"], image.symbols["UncompressedSizeWord"]
        stream = os.path.join(work, "payload.xz")
        with open(stream, "wb") as f:
            f.write(data[start:size_word])
        kernel_size = struct.unpack("<I", data[size_word:size_word + 4])[0]

        load = harness.QEMU_KERNEL_ADDR
        result = harness.boot(image.path, cpu=args.cpu, insncount=True,
                              insncount_range=(load, 0xFFFFFFFF), timeout=300.0,
                              case_name="bench-boot-image")
        if not result.passed:
            sys.exit(f"bench: the boot failed: {result.failure_reason()}")
        image_insns = result.insns
        # The same run again, counting only the decoder's own code in the running copy.
        lo, hi = library_range(os.path.splitext(image.path)[0] + ".map", "libxz.a")
        copy = image.destination(harness.RAM_BASE + boot_layout.KERNEL_IMAGE_OFFSET) - \
            image.sym("overlap_check")
        inside = harness.boot(image.path, cpu=args.cpu, insncount=True,
                              insncount_range=(copy + lo, copy + hi), timeout=300.0,
                              case_name="bench-boot-image-decoder")
        decoder_insns = decoder_count(stream, kernel)
        uefi_all, uefi_image, uefi_decoder, uefi_base = uefi_counts(image, args.cpu, (lo, hi))

    code = image.symbols["CompressedPayload"] - boot_layout.TEXT_START
    print(f"kernel: {kernel_size} bytes, payload {size_word - start} bytes ({args.cpu})")
    print(f"image, first instruction to kernel entry: {image_insns} guest instructions "
          f"({image_insns / kernel_size:.2f} per kernel byte)")
    print(f"of it in the decoder's own code:          {inside.insns} guest instructions "
          f"({inside.insns / kernel_size:.2f} per kernel byte)")
    print(f"decoder benchmark program, same payload:  {decoder_insns} guest instructions "
          f"({decoder_insns / kernel_size:.2f} per kernel byte; its own build of the decoder)")
    print(f"ratio image / decoder code in the image: {image_insns / inside.insns:.4f}; "
          f"image / decoder program: {image_insns / decoder_insns:.4f} (goal <= 1.02)")
    own = uefi_image - uefi_decoder
    print(f"UEFI road on EDK2 (image at {uefi_base:#x}), PE entry to kernel entry: {uefi_all} "
          f"guest instructions")
    print(f"  in the firmware's services:             {uefi_all - uefi_image}")
    print(f"  in the image:                           {uefi_image}")
    print(f"  of it in the decoder's own code:        {uefi_decoder}")
    print(f"  the UEFI road's own work (image without the decoder): {own}, "
          f"{100 * own / uefi_decoder:.2f} % of the decode (goal < 2 %)")
    print(f"image before the payload: {start} bytes with the 4 KiB of headers; "
          f"code and read-only data {code} bytes ({code / 1024:.1f} KiB; goal <= 40 KiB)")


if __name__ == "__main__":
    main()
