#!/usr/bin/env python3
"""Packs a kernel into the boot image.

    tools/pack_image.py --kernel KERNEL -o IMAGE [--manifest LINK_INPUTS] [--elf IMAGE.elf]
                        [--kernel-memory-past-image BYTES]

KERNEL is any file: the raw kernel image the boot image decompresses to RAM start + 0x8000
and enters. It is compressed as one XZ stream (CRC32 check, one block without size fields,
the ARM branch converter then LZMA2 with a 32 MiB dictionary), followed by its size as a
little-endian word, and linked with the image's parts into IMAGE (the raw file a boot loader
or UEFI firmware loads), IMAGE.elf (the same link with symbols, for debuggers and checks) and
IMAGE.map (the linker's map).

The extension table's fourth word tells boot loaders how many bytes of memory the kernel uses
past the end of its decompressed image (its zero-initialised data and early stack), which no
code of the image reads: --kernel-memory-past-image, 0 when not given.

LINK_INPUTS is the list the build writes (build/target-build/image/link_inputs.txt by
default, relative to the repository).
"""
import argparse
import os
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_MANIFEST = os.path.join(TOP, "build", "target-build", "image", "link_inputs.txt")
XZ_OPTIONS = ["--format=xz", "--check=crc32", "--threads=1", "--arm",
              "--lzma2=preset=9,dict=32MiB", "--stdout", "--keep"]


def compress(kernel_path):
    with open(kernel_path, "rb") as f:
        return subprocess.run(["xz", *XZ_OPTIONS], stdin=f, stdout=subprocess.PIPE,
                              check=True).stdout


def read_manifest(path):
    script, objects, libraries = None, [], []
    with open(path) as f:
        for line in f:
            kind, _, value = line.strip().partition(" ")
            if not value:
                continue
            if kind == "linker_script":
                script = value
            elif kind == "object":
                objects.append(value)
            elif kind == "library":
                libraries.append(value)
    if script is None:
        sys.exit(f"pack_image: {path} names no linker script")
    return script, objects, libraries


def write_payload_source(path, stream_path, size, memory_past_image):
    size_bytes = ", ".join(str((size >> shift) & 0xFF) for shift in (0, 8, 16, 24))
    with open(path, "w") as f:
        f.write(f"""\
    .section .image.payload, "a", %progbits
    .balign 1
    .incbin "{stream_path}"
    .globl UncompressedSizeWord
UncompressedSizeWord:
    .byte {size_bytes}
    .globl kernel_memory_past_image
    .set kernel_memory_past_image, {memory_past_image}
""")


def pack(kernel, output, manifest=DEFAULT_MANIFEST, elf=None, memory_past_image=0,
         toolchain_prefix="arm-none-eabi-", payload_stream=None, size_word=None):
    """Links the image; payload_stream and size_word, when given, replace the compressed
    kernel and its size word (tests use them to pack damaged payloads)."""
    script, objects, libraries = read_manifest(manifest)
    size = os.path.getsize(kernel) if size_word is None else size_word
    if size >= 1 << 32:
        sys.exit("pack_image: kernel larger than 4 GiB")
    elf = elf or os.path.splitext(output)[0] + ".elf"
    with tempfile.TemporaryDirectory() as tmp:
        stream_path = os.path.join(tmp, "kernel.xz")
        with open(stream_path, "wb") as f:
            if payload_stream is None:
                f.write(compress(kernel))
            else:
                with open(payload_stream, "rb") as stream:
                    f.write(stream.read())
        source = os.path.join(tmp, "payload.S")
        write_payload_source(source, stream_path, size, memory_past_image)
        payload = os.path.join(tmp, "payload.o")
        subprocess.run([toolchain_prefix + "gcc", "-c", source, "-o", payload], check=True)
        subprocess.run([toolchain_prefix + "ld", "-T", script, "--gc-sections",
                        "--no-warn-rwx-segments", "--pic-veneer", "-nostdlib", "-o", elf,
                        "-Map", os.path.splitext(elf)[0] + ".map",
                        *objects, payload, "--start-group", *libraries, "--end-group"],
                       check=True)
    subprocess.run([toolchain_prefix + "objcopy", "-O", "binary", elf, output], check=True)
    return elf


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kernel", required=True, help="kernel file to pack")
    parser.add_argument("-o", "--output", required=True, help="boot image to write")
    parser.add_argument("--manifest", default=DEFAULT_MANIFEST, help="link inputs of the build")
    parser.add_argument("--elf", help="ELF of the image (default: OUTPUT with .elf)")
    parser.add_argument("--kernel-memory-past-image", type=lambda v: int(v, 0), default=0,
                        help="bytes the kernel uses past its image (extension table word 3)")
    parser.add_argument("--payload-stream", help=argparse.SUPPRESS)  # test use: stream as is
    parser.add_argument("--size-word", type=lambda v: int(v, 0), help=argparse.SUPPRESS)
    args = parser.parse_args()
    pack(args.kernel, args.output, args.manifest, args.elf, args.kernel_memory_past_image,
         payload_stream=args.payload_stream, size_word=args.size_word)


if __name__ == "__main__":
    main()
