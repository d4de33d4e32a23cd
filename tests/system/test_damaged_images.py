"""Damaged boot image files on the boot-loader road: each one ends in halt_with_message with
its text, and nothing is moved or written where it does not belong.

A packed probe image is damaged in copies of its file: cut short at points of the payload and
of the stored data, its size word replaced, single bits flipped in the payload's stream footer
and index, the data-address table and its seal flipped. Each copy boots under a debugger with
breakpoints at halt_with_message, run_decompressor and kernel_handover, in the loaded image
and where its relocated copy would run, on QEMU's loader (which always relocates) and on
U-Boot with a kernel that fits below the image and one that makes it relocate. What the run
must show: the breakpoints hit are exactly the halt, in the loaded image when the payload or
its size word is damaged (the image stopped before it moved and before the decompression
wrote anything), in the copy when the stored data is damaged on a relocating road (the
payload is sound, so the copy is made above the kernel's end, and it stops before it uses its
data-address table); the text at r0 is the expected one; the kernel never ran.

A second table puts the kernel's end or the relocated copy at or past 4 GiB, which a damaged
size word could do before it was checked: the size word is rewritten in memory after the
check, at overlap_check, so that the overlap test and the relocation meet those values.
"""

import concurrent.futures
import os
import struct
import unittest

import boot_image
import boot_layout
import harness
from test_boot_image import BootImageCase

CORRUPT = "XZ-compressed data is corrupt"
DAMAGED = "Boot image is truncated or damaged"

# Road name: (loader, kernel size, relocates).
ROADS = {
    "qemu": ("qemu", 64 << 10, True),
    "uboot": ("uboot", 64 << 10, False),
    "uboot-relocating": ("uboot", 4 << 20, True),
}


def multibyte_length(data, at):
    """Bytes taken by the XZ multibyte integer at data[at]."""
    n = 1
    while data[at + n - 1] & 0x80:
        n += 1
    return n


def damages(image, data):
    """(name, text, in_stored_data, damaged file bytes) for the image's file `data`."""
    sym = image.symbols
    start, word = sym["CompressedPayload"], sym["UncompressedSizeWord"]
    data_start, stored_end = sym["data_start"], sym["stored_end"]
    size = image.kernel_size
    footer = word - 12
    index = footer - (struct.unpack_from("<I", data, footer + 4)[0] + 1) * 4
    unpadded = index + 2  # after the indicator and a one-byte record count
    uncompressed = unpadded + multibyte_length(data, unpadded)

    def cut(at):
        return data[:at]

    def size_word(value):
        return data[:word] + struct.pack("<I", value) + data[word + 4:]

    def flip(at, bit):
        damaged = bytearray(data)
        damaged[at] ^= 1 << bit
        return bytes(damaged)

    payload = [
        ("cut after the stream header", cut(start + 12)),
        ("cut in the middle of the payload", cut((start + word) // 2)),
        ("cut in the index", cut(footer - 2)),
        ("cut in the stream footer", cut(word - 6)),
        ("cut in the size word", cut(word + 2)),
    ] + [(f"size word {value:#x}", size_word(value)) for value in
         (0, 1, size - 1, size + 1, 2 * size, 0x80000000, 0xFFFFFFFF)] + [
        ("flip in the footer's CRC32", flip(footer, 0)),
        ("flip in Backward Size", flip(footer + 4, 0)),
        ("flip in the footer's stream flags", flip(footer + 9, 0)),
        ("flip in the footer's magic", flip(footer + 11, 1)),
        ("flip in the index indicator", flip(index, 7)),
        ("flip in the record count", flip(index + 1, 1)),
        ("flip in the unpadded size", flip(unpadded, 2)),
        ("flip in the uncompressed size", flip(uncompressed, 3)),
        ("flip in the index's CRC32", flip(footer - 1, 4)),
    ]
    stored = [
        ("cut at the start of the stored data", cut(data_start)),
        ("cut in the data-address table", cut(data_start + 18)),
        ("cut after the data-address table", cut(data_start + 40)),
        ("cut in the seal", cut(stored_end - 2)),
        ("flip in the data-address table", flip(data_start + 4, 5)),
        ("flip in the seal", flip(stored_end - 1, 6)),
    ]
    return [(n, CORRUPT, False, d) for n, d in payload] + [(n, DAMAGED, True, d)
                                                          for n, d in stored]


class DamagedImages(BootImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.images = {}
        for size in sorted({size for _, size, _ in ROADS.values()}):
            kernel = BootImageCase.make_kernel(cls, f"kernel-{size}", size)
            cls.images[size] = boot_image.pack(kernel,
                                               os.path.join(cls.work, f"image-{size}.bin"))

    def stop_points(self, image, load):
        return self.stops(image, load, [("halt_with_message", "halt"),
                                        ("run_decompressor", "decompress"),
                                        ("kernel_handover", "handover")])

    def boot_damaged(self, road_name, name, file_bytes, image):
        road = ROADS[road_name][0]
        path = os.path.join(self.work, f"{road_name}-{name.replace(' ', '_')}.bin")
        with open(path, "wb") as f:
            f.write(file_bytes)
        # The damaged file boots; the packed image gives the symbols and the addresses.
        damaged = boot_image.BootImage(path, image.elf, image.symbols, image.kernel_size)
        load = harness.entry_address(road)
        hits, state, result = self.follow(
            damaged, load, self.stop_points(image, load), road=road, timeout=30.0,
            case_name=self.case_name(f"{road_name}-{name}"))
        return hits, state.get("message"), result

    def test_every_damage_ends_in_the_stop_routine(self):
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            for road_name, (road, size, relocates) in ROADS.items():
                image = self.images[size]
                with open(image.path, "rb") as f:
                    data = f.read()
                for name, text, in_stored_data, file_bytes in damages(image, data):
                    where = "halt copy" if in_stored_data and relocates else "halt"
                    job = pool.submit(self.boot_damaged, road_name, name, file_bytes, image)
                    jobs[(road_name, name)] = (job, text, where)
        for (road_name, name), (job, text, where) in jobs.items():
            with self.subTest(road=road_name, damage=name):
                hits, message, result = job.result()
                self.assertEqual(hits, [where], "breakpoints hit")
                self.assertEqual(message, text)
                self.assertIsNone(result.verdict, "the kernel never ran")


class KernelOrCopyPastFourGiB(BootImageCase):
    """U-Boot loads the image at the RAM start, so the caches wait for the copy and the copy
    runs wherever it is placed; 3 GiB of RAM reach up to 4 GiB. The size word that the
    overlap test reads is replaced after it was checked: K + S and the copy's end, with its
    BSS, stack and heap, meet 4 GiB exactly or pass it."""

    def test_sums_at_or_past_four_gib_stop(self):
        kernel = self.make_kernel("kernel", 0)
        image = boot_image.pack(kernel, os.path.join(self.work, "image.bin"))
        load = harness.RAM_BASE
        k = harness.RAM_BASE + boot_layout.KERNEL_IMAGE_OFFSET
        p = (load + image.sym("overlap_check")) & ~31
        # The copy with its BSS, stack and heap.
        extent = load + image.symbols["stack_top"] + boot_layout.BOOT_HEAP_SIZE - p
        last_copy = ((1 << 32) - extent - 1) & ~0xFF  # the highest D whose copy ends below 4 GiB
        cases = [
            # name, size word, breakpoints hit, text
            ("kernel ends at 4 GiB", (1 << 32) - k, ["overlap", "halt"], CORRUPT),
            ("kernel ends past 4 GiB", (1 << 32) - k + 0x8000, ["overlap", "halt"], CORRUPT),
            ("copy address past 4 GiB", (1 << 32) - k - 0x100, ["overlap", "halt"], CORRUPT),
            ("copy ends past 4 GiB", last_copy + 0x100 - boot_layout.RELOCATION_CODE_ROOM - k,
             ["overlap", "halt"], CORRUPT),
            # The copy that ends just below 4 GiB is made and runs; its decoder then finds
            # that the payload does not fill the size word.
            ("copy ends below 4 GiB", last_copy - boot_layout.RELOCATION_CODE_ROOM - k,
             ["overlap", "overlap copy", "decompress copy", "halt copy"], CORRUPT),
        ]
        for name, size_word, want_hits, text in cases:
            with self.subTest(name):
                target = boot_image.BootImage(image.path, image.elf, image.symbols, size_word)
                stops = {}
                for symbol, label in (("halt_with_message", "halt"), ("overlap_check", "overlap"),
                                      ("run_decompressor", "decompress"),
                                      ("kernel_handover", "handover")):
                    stops[target.running(symbol, load)] = label
                    copy = target.running(symbol, load, k)
                    if copy < 1 << 32:  # where a copy would run, if it can be placed at all
                        stops[copy] = label + " copy"

                def replace_size_word(label, gdb, size_word=size_word):
                    if label == "overlap":
                        gdb.write_memory(load + image.symbols["UncompressedSizeWord"],
                                         struct.pack("<I", size_word))

                hits, state, result = self.follow(
                    target, load, stops, on_stop=replace_size_word, road="uboot",
                    kernel_addr_r=load, mem_mb=3072, timeout=30.0,
                    case_name=self.case_name(name))
                self.assertEqual(hits, want_hits)
                self.assertEqual(state["message"], text)
                self.assertIsNone(result.verdict, "the kernel never ran")


if __name__ == "__main__":
    unittest.main()
