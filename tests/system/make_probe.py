"""Prepares probe kernel images: filler, expectations block, digest; and flips a byte for tests.

The probe (tests/probe/, built as probe.bin) reads its expectations from a block at a fixed
offset and checks a CRC32 digest of its whole image, both written here. Layout constants come
from tests/probe/probe_layout.h through probe_layout.py.

As a module:
    image = build_image(read_probe(path), filler_size=1 << 20,
                        expectations=Expectations(mode="svc", r0=0, r2="dtb"))
    write_image(image, out_path)
As a command:
    make_probe.py probe.bin -o probe-img.bin --filler 24M --expect-mode svc --expect-r0 0 \
        --expect-r1 0xffffffff --expect-r2 dtb --expect-mmu-off --expect-dcache-off
    make_probe.py probe-img.bin -o broken.bin --flip filler   (after sealing: the digest fails)
"""

import argparse
import dataclasses
import struct
import sys
import zlib

import probe_layout as L
from filler import filler_bytes, load_corpus

MODES = {"svc": 0x13, "hyp": 0x1A}
ACTIONS = {"exit": L.PROBE_ACTION_EXIT, "spin": L.PROBE_ACTION_SPIN}


UEFI_FLAGS = {
    "uefi_chosen": L.PROBE_UEFI_CHOSEN,
    "system_table": L.PROBE_UEFI_SYSTEM_TABLE,
    "exit_state": L.PROBE_UEFI_EXIT_STATE,
    "reservation": L.PROBE_UEFI_RESERVATION,
    "memory_map": L.PROBE_UEFI_MEMORY_MAP,
    "kernel_region": L.PROBE_UEFI_KERNEL_REGION,
}
RUNTIME_MAPS = {"virtual": L.PROBE_UEFI_VIRTUAL_MAP, "identity": L.PROBE_UEFI_IDENTITY_MAP}


@dataclasses.dataclass
class Expectations:
    """What the probe checks at run time. None / False: no expectation."""
    mode: str | None = None        # "svc" or "hyp"
    r0: int | None = None
    r1: int | None = None
    r2: int | str | None = None    # "dtb": r2 points at a valid device tree; an int: r2 equals it
    mmu_off: bool = False
    dcache_off: bool = False
    irq_fiq_masked: bool = False
    entry: int | None = None       # running address of the image's first byte
    action: str = "exit"           # "exit" (semihosting) or "spin" (report, then spin forever)
    # The UEFI road (version 2). Booleans ask for the check of that name (UEFI_FLAGS).
    uefi_chosen: bool = False      # /chosen: system table and final memory-map properties
    bootargs: str | None = None    # "bootargs" equals this text ("": no "bootargs")
    initrd: bytes | bool | None = None  # the initrd properties bracket these bytes; False: none
    system_table: bool = False
    firmware_mode: str | None = None    # processor-state table: entry and exit in this mode
    exit_state: bool = False       # kernel entered in the exit's mode and interrupt masks
    reservation: bool = False      # memory-reservation table of 16 zero bytes
    display: tuple | bool | None = None  # (width, height) of the display table; False: none
    seed: int | bool | None = None       # seed length of the random-seed table; False: none
    tpm_log: bool | None = None          # True: a crypto-agile TPM log table; False: none
    memory_map: bool = False       # what the kernel needs lies in memory the map keeps
    kernel_region: bool = False    # entry 0x8000 above 2 MiB, in EfiLoaderData
    runtime_map: str | None = None  # "virtual" (from 0x20000000) or "identity"
    tree_node: str | None = None   # path of a node the tree must hold

    def pack(self):
        checks = 0
        mode = r0 = r1 = r2 = entry = 0
        if self.mode is not None:
            checks |= L.PROBE_CHECK_MODE
            mode = MODES[self.mode]
        if self.r0 is not None:
            checks |= L.PROBE_CHECK_R0
            r0 = self.r0
        if self.r1 is not None:
            checks |= L.PROBE_CHECK_R1
            r1 = self.r1
        if self.r2 == "dtb":
            checks |= L.PROBE_CHECK_R2_DTB
        elif self.r2 is not None:
            checks |= L.PROBE_CHECK_R2_EQUAL
            r2 = self.r2
        if self.mmu_off:
            checks |= L.PROBE_CHECK_MMU_OFF
        if self.dcache_off:
            checks |= L.PROBE_CHECK_DCACHE_OFF
        if self.irq_fiq_masked:
            checks |= L.PROBE_CHECK_IRQ_FIQ_MASKED
        if self.entry is not None:
            checks |= L.PROBE_CHECK_ENTRY
            entry = self.entry
        block = struct.pack("<IHHIIIIIII", L.PROBE_EXPECT_MAGIC, L.PROBE_EXPECT_VERSION,
                            L.PROBE_EXP_SIZE_V2, checks, mode, r0 & 0xFFFFFFFF,
                            r1 & 0xFFFFFFFF, r2 & 0xFFFFFFFF, entry & 0xFFFFFFFF,
                            ACTIONS[self.action])
        assert len(block) == L.PROBE_EXP_SIZE_V1
        return block + self._pack_uefi()

    def _pack_uefi(self):
        uefi = 0
        for name, flag in UEFI_FLAGS.items():
            if getattr(self, name):
                uefi |= flag
        bootargs_len = bootargs_crc = initrd_size = initrd_crc = 0
        firmware_mode = width = height = seed_len = 0
        if self.bootargs is not None:
            uefi |= L.PROBE_UEFI_BOOTARGS
            text = self.bootargs.encode("utf-8")
            bootargs_len, bootargs_crc = len(text), zlib.crc32(text)
        if self.initrd is False:
            uefi |= L.PROBE_UEFI_NO_INITRD
        elif self.initrd is not None:
            uefi |= L.PROBE_UEFI_INITRD
            initrd_size, initrd_crc = len(self.initrd), zlib.crc32(self.initrd)
        if self.firmware_mode is not None:
            uefi |= L.PROBE_UEFI_CPU_STATE
            firmware_mode = MODES[self.firmware_mode]
        if self.display is False:
            uefi |= L.PROBE_UEFI_NO_DISPLAY
        elif self.display is not None:
            uefi |= L.PROBE_UEFI_DISPLAY
            width, height = self.display
        if self.seed is False:
            uefi |= L.PROBE_UEFI_NO_SEED
        elif self.seed is not None:
            uefi |= L.PROBE_UEFI_SEED
            seed_len = self.seed
        if self.tpm_log is not None:
            uefi |= L.PROBE_UEFI_TPM_LOG if self.tpm_log else L.PROBE_UEFI_NO_TPM_LOG
        if self.runtime_map is not None:
            uefi |= RUNTIME_MAPS[self.runtime_map]
        node = b""
        if self.tree_node is not None:
            uefi |= L.PROBE_UEFI_TREE_NODE
            node = self.tree_node.encode("ascii")
            if len(node) >= L.PROBE_EXP_TREE_NODE_ROOM:
                raise ValueError(f"tree node path longer than {L.PROBE_EXP_TREE_NODE_ROOM - 1}")
        block = struct.pack("<IIIIIIHHI", uefi, bootargs_len, bootargs_crc, initrd_size,
                            initrd_crc, firmware_mode, width, height, seed_len)
        block += node + bytes(L.PROBE_EXP_TREE_NODE_ROOM - len(node))
        assert L.PROBE_EXP_SIZE_V1 + len(block) == L.PROBE_EXP_SIZE_V2
        return block


def _word(image, offset):
    return struct.unpack_from("<I", image, offset)[0]


def _put_word(image, offset, value):
    struct.pack_into("<I", image, offset, value & 0xFFFFFFFF)


def check_probe(image):
    if len(image) < L.PROBE_ENTRY_OFFSET or _word(image, L.PROBE_HDR_PROBE_MAGIC) != L.PROBE_MAGIC:
        raise ValueError("not a probe image (no probe magic at 0x30)")
    if _word(image, L.PROBE_HDR_IMAGE_MAGIC) != L.PROBE_IMAGE_MAGIC:
        raise ValueError("probe image without the boot loader magic at 0x24")


def read_probe(path):
    """The probe's own bytes from a built or prepared image (any filler is dropped)."""
    with open(path, "rb") as f:
        data = f.read()
    check_probe(data)
    size = _word(data, L.PROBE_HDR_PROBE_SIZE)
    if size > len(data):
        raise ValueError(f"{path}: probe size 0x{size:x} past the file end 0x{len(data):x}")
    return data[:size]


def holes(image):
    """Byte ranges that the digest reads as zeros: the digest word and the scratch range."""
    return [(L.PROBE_HDR_DIGEST, L.PROBE_HDR_DIGEST + 4),
            (_word(image, L.PROBE_HDR_SCRATCH_START), _word(image, L.PROBE_HDR_SCRATCH_END))]


def image_digest(image):
    """CRC32 of the image as the probe computes it."""
    view = bytearray(image)
    for start, end in holes(view):
        view[start:end] = bytes(end - start)
    return zlib.crc32(view) & 0xFFFFFFFF


def build_image(probe, filler_size=0, expectations=None, corpus=None):
    """A sealed image: probe + filler, end word, expectations block, digest."""
    check_probe(probe)
    probe_size = _word(probe, L.PROBE_HDR_PROBE_SIZE)
    if len(probe) != probe_size:
        raise ValueError("pass the probe's own bytes (read_probe)")
    filler = filler_bytes(filler_size, corpus if corpus is not None else
                          (load_corpus() if filler_size else None))
    image = bytearray(probe) + filler
    if len(image) > L.PROBE_IMAGE_MAX_SIZE:
        raise ValueError(f"image of {len(image)} bytes: the probe takes at most "
                         f"{L.PROBE_IMAGE_MAX_SIZE}")
    _put_word(image, L.PROBE_HDR_IMAGE_END, len(image))
    block = (expectations or Expectations()).pack()
    room = L.PROBE_EXPECT_OFFSET
    image[room:room + L.PROBE_EXPECT_ROOM] = block + bytes(L.PROBE_EXPECT_ROOM - len(block))
    _put_word(image, L.PROBE_HDR_DIGEST_KIND, L.PROBE_DIGEST_CRC32)
    _put_word(image, L.PROBE_HDR_DIGEST, image_digest(image))
    return bytes(image)


def flip_byte(image, offset=None):
    """A copy with one byte inverted. Default: the middle of the filler, else of the code
    after the scratch range. Offsets inside a digest hole are refused (nothing would show)."""
    probe_size = _word(image, L.PROBE_HDR_PROBE_SIZE)
    if offset is None:
        if len(image) > probe_size:
            offset = probe_size + (len(image) - probe_size) // 2
        else:
            raise ValueError("no filler: give the offset of the byte to flip")
    if not 0 <= offset < len(image):
        raise ValueError(f"offset 0x{offset:x} outside the image")
    for start, end in holes(image):
        if start <= offset < end:
            raise ValueError(f"offset 0x{offset:x} lies in a range the digest does not cover")
    out = bytearray(image)
    out[offset] ^= 0xFF
    return bytes(out)


def describe(image):
    return {
        "image_size": _word(image, L.PROBE_HDR_IMAGE_END),
        "probe_size": _word(image, L.PROBE_HDR_PROBE_SIZE),
        "scratch": (_word(image, L.PROBE_HDR_SCRATCH_START), _word(image, L.PROBE_HDR_SCRATCH_END)),
        "digest_kind": _word(image, L.PROBE_HDR_DIGEST_KIND),
        "digest": _word(image, L.PROBE_HDR_DIGEST),
        "digest_now": image_digest(image),
    }


def write_image(image, path):
    with open(path, "wb") as f:
        f.write(image)


def parse_size(text):
    text = text.strip().upper()
    scale = 1
    for suffix, factor in (("K", 1 << 10), ("M", 1 << 20), ("G", 1 << 30)):
        if text.endswith(suffix):
            text, scale = text[:-1], factor
            break
    return int(text, 0) * scale


def main(argv=None):
    p = argparse.ArgumentParser(description="Prepare a probe kernel image.")
    p.add_argument("input", help="probe.bin (or a prepared probe image)")
    p.add_argument("-o", "--output", help="image to write")
    p.add_argument("--filler", type=parse_size, default=0, help="filler bytes (e.g. 64K, 24M)")
    p.add_argument("--filler-corpus", help="corpus file written by filler.py --corpus")
    p.add_argument("--expect-mode", choices=sorted(MODES))
    p.add_argument("--expect-r0", type=lambda s: int(s, 0))
    p.add_argument("--expect-r1", type=lambda s: int(s, 0))
    p.add_argument("--expect-r2", help="'dtb' or a value")
    p.add_argument("--expect-mmu-off", action="store_true")
    p.add_argument("--expect-dcache-off", action="store_true")
    p.add_argument("--expect-irq-fiq-masked", action="store_true")
    p.add_argument("--expect-entry", type=lambda s: int(s, 0))
    p.add_argument("--spin", action="store_true", help="spin after the report instead of exiting")
    p.add_argument("--flip", metavar="OFFSET|filler",
                   help="only invert one byte of the sealed input (no re-sealing)")
    p.add_argument("--info", action="store_true", help="print the image's header facts")
    args = p.parse_args(argv)

    if args.info:
        with open(args.input, "rb") as f:
            data = f.read()
        check_probe(data)
        for key, value in describe(data).items():
            print(f"{key}: {value if isinstance(value, tuple) else hex(value)}")
        return 0
    if not args.output:
        p.error("-o is required")
    if args.flip is not None:
        with open(args.input, "rb") as f:
            data = f.read()
        check_probe(data)
        offset = None if args.flip == "filler" else int(args.flip, 0)
        write_image(flip_byte(data, offset), args.output)
        return 0

    r2 = args.expect_r2
    if r2 is not None and r2 != "dtb":
        r2 = int(r2, 0)
    expectations = Expectations(
        mode=args.expect_mode, r0=args.expect_r0, r1=args.expect_r1, r2=r2,
        mmu_off=args.expect_mmu_off, dcache_off=args.expect_dcache_off,
        irq_fiq_masked=args.expect_irq_fiq_masked, entry=args.expect_entry,
        action="spin" if args.spin else "exit")
    corpus = load_corpus(args.filler_corpus) if args.filler else None
    image = build_image(read_probe(args.input), args.filler, expectations, corpus)
    write_image(image, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
