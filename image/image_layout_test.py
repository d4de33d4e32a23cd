#!/usr/bin/env python3
"""Checks a built boot image file against its layout rules, using the ELF's symbols.

    image_layout_test.py IMAGE.bin IMAGE.elf
"""
import lzma
import os
import struct
import sys
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system"))
import elf_file  # noqa: E402

IMAGE = ELF = None


def align(value, to):
    return (value + to - 1) & ~(to - 1)


class ImageLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(IMAGE, "rb") as f:
            cls.data = f.read()
        cls.sym = elf_file.symbol_values(ELF)
        cls.elf = elf_file.Elf(ELF)

    def u16(self, off):
        return struct.unpack_from("<H", self.data, off)[0]

    def u32(self, off):
        return struct.unpack_from("<I", self.data, off)[0]

    def s(self, name):
        self.assertIn(name, self.sym, f"symbol {name} missing from the ELF")
        return self.sym[name] & ~1 if name in ("halt_with_message",) else self.sym[name]

    def test_image_header(self):
        size = len(self.data)
        expected = [0xE2255A4D, 0xE2255A4D] + [0xE1A00000] * 6 + [
            0xEA0003F6, 0x016F2818, 0, size, 0x04030201, 0x45454545,
            self.s("ImageExtensionTable"), 0x40]
        for i, want in enumerate(expected):
            with self.subTest(word=hex(i * 4)):
                self.assertEqual(self.u32(i * 4), want)
        self.assertEqual(self.data[:2], b"MZ")

    def test_pe_headers(self):
        data_start = self.s("data_start")
        heap_end = self.s("stack_top") + 0x10000
        data_vsize = heap_end - data_start
        self.assertEqual(self.data[0x40:0x44], b"PE\0\0")
        fields = [  # offset, width, value
            (0x44, 2, 0x01C2), (0x46, 2, 2), (0x48, 4, 0), (0x4C, 4, 0), (0x50, 4, 0),
            (0x54, 2, 0x90), (0x56, 2, 0x0306),
            (0x58, 2, 0x10B), (0x5A, 1, 2), (0x5B, 1, 0x14),
            (0x5C, 4, data_start - 0x1000), (0x60, 4, data_vsize), (0x64, 4, 0),
            (0x68, 4, self.s("uefi_boot_entry")), (0x6C, 4, 0x1000), (0x70, 4, data_start),
            (0x74, 4, 0), (0x78, 4, 0x1000), (0x7C, 4, 0x200),
            (0x80, 2, 0), (0x82, 2, 0), (0x84, 2, 1), (0x86, 2, 0), (0x88, 2, 0), (0x8A, 2, 0),
            (0x8C, 4, 0), (0x90, 4, align(heap_end, 0x1000)), (0x94, 4, 0x1000), (0x98, 4, 0),
            (0x9C, 2, 10), (0x9E, 2, 0),
            (0xA0, 4, 0), (0xA4, 4, 0), (0xA8, 4, 0), (0xAC, 4, 0), (0xB0, 4, 0), (0xB4, 4, 6),
        ] + [(off, 4, 0) for off in range(0xB8, 0xE8, 4)]
        for off, width, want in fields:
            with self.subTest(offset=hex(off)):
                got = {1: self.data[off], 2: self.u16(off), 4: self.u32(off)}[width]
                self.assertEqual(got, want)
        self.assertEqual(self.u32(0x90) % 0x1000, 0, "SizeOfImage is a multiple of SectionAlignment")
        sections = [
            (0xE8, b".text\0\0\0", data_start - 0x1000, 0x1000, data_start - 0x1000, 0x1000,
             0x60000020),
            (0x110, b".data\0\0\0", data_vsize, data_start, 0x200, data_start, 0xC0000040),
        ]
        for off, name, vsize, vaddr, raw_size, raw_ptr, flags in sections:
            with self.subTest(section=name):
                self.assertEqual(self.data[off:off + 8], name)
                self.assertEqual(struct.unpack_from("<6I2HI", self.data, off + 8),
                                 (vsize, vaddr, raw_size, raw_ptr, 0, 0, 0, 0, flags))
        self.assertEqual(self.u32(0x138), 0xE320F000)
        self.assertEqual(self.u32(0x13C), 0xE320F000)
        self.assertEqual(self.data[0x140:0x1000], bytes(0x1000 - 0x140))

    def test_file_ends_after_512_bytes_of_data(self):
        data_start = self.s("data_start")
        self.assertEqual(data_start % 0x1000, 0)
        self.assertEqual(len(self.data), data_start + 0x200)
        self.assertEqual(self.s("stored_end"), len(self.data))
        self.assertEqual(self.s("bss_start"), len(self.data), "BSS starts where the file ends")

    def test_extension_table(self):
        off = self.s("ImageExtensionTable")
        self.assertEqual(off % 4, 0)
        words = struct.unpack_from("<7I", self.data, off)
        self.assertEqual(words[0], 6)
        self.assertEqual(self.data[off + 4:off + 8], b"WQPN")
        self.assertEqual(words[2], self.s("UncompressedSizeWord"))
        self.assertEqual(words[3], self.s("kernel_memory_past_image"))
        self.assertEqual(words[4:], (0x8000, 0x10000, 0))
        # An entry walk stops at the zero word after seven words.
        pos, entries = off, 0
        while self.u32(pos) != 0:
            pos += 4 * self.u32(pos)
            entries += 1
        self.assertEqual((entries, pos), (1, off + 24))
        end = off + 28
        if end % 8 == 4:
            self.assertEqual(self.data[end:end + 4], b"\xff\x0d\x0a\x00")
        self.assertEqual(self.s("rodata_start"), align(end, 8))

    def test_global_offset_table(self):
        got = self.s("GlobalOffsetTable")
        self.assertEqual(got, self.s("data_start"), "the table opens .data")
        names = ["CompressedPayloadEnd", "heap_next", "CompressedPayload", "heap_live_count",
                 "crc32_table", "heap_limit", "halt_with_message", "output_start",
                 "machine_number", "heap_start"]
        for i, name in enumerate(names):
            with self.subTest(word=i, symbol=name):
                value = self.u32(got + 4 * i)
                if name == "halt_with_message":
                    value &= ~1  # a Thumb function's address carries bit 0
                self.assertEqual(value, self.s(name))
        self.assertEqual(self.s("CompressedPayloadEnd"), self.s("UncompressedSizeWord") + 4)

    def test_stored_data_ends_in_its_seal(self):
        # The last stored word and the table's ten words, bit 0 cleared, add up to "ORVK".
        seal = self.s("StoredDataSeal")
        self.assertEqual(seal, self.s("stored_end") - 4)
        self.assertGreaterEqual(seal, self.s("data_used_end"), "the seal follows every variable")
        got = struct.unpack_from("<10I", self.data, self.s("GlobalOffsetTable"))
        total = (sum(word & ~1 for word in got) + self.u32(seal)) & 0xFFFFFFFF
        self.assertEqual(total.to_bytes(4, "little"), b"ORVK")

    def test_bss_holds_exactly_the_listed_objects(self):
        base = self.s("bss_start")
        for name, offset in [("heap_limit", 0), ("heap_start", 4), ("heap_next", 8),
                             ("heap_live_count", 12), ("output_start", 16),
                             ("machine_number", 20), ("crc32_table", 24)]:
            with self.subTest(symbol=name):
                self.assertEqual(self.s(name) - base, offset)
        self.assertEqual(self.s("bss_end") - base, 1048)
        self.assertEqual(self.s("stack_top"), self.s("bss_end") + 0x1000)
        self.assertEqual(self.s("stack_top") % 8, 0)

    def test_startup_layout_words(self):
        base = self.s("StartupLayoutWords")
        words = struct.unpack_from("<9I", self.data, base)
        expected = (base, self.s("bss_start"), self.s("bss_end"), self.s("GlobalOffsetTable"),
                    self.s("GlobalOffsetTable") + 40,
                    self.s("stack_top") - base, self.s("bss_start") - base,
                    self.s("bss_end") + 0x103FF8 - base, self.s("UncompressedSizeWord") - base)
        for i, (got, want) in enumerate(zip(words, expected)):
            with self.subTest(item=i + 1):
                self.assertEqual(got, want)

    def test_code_order(self):
        order = ["boot_entry", "overlap_check", "finish_and_launch", "StartupLayoutWords",
                 "cache_method_dispatch", "relocation_code_end", "HypLaunchVectors",
                 "kernel_handover", "hyp_caches_off_then_handover", "uefi_reentry"]
        addresses = [self.s(n) for n in order]
        self.assertEqual(addresses[0], 0x1000)
        self.assertEqual(addresses, sorted(addresses), list(zip(order, map(hex, addresses))))
        self.assertEqual(self.s("overlap_check") % 32, 0)
        self.assertEqual(self.s("HypLaunchVectors") % 32, 0)
        self.assertEqual(self.s("HypServiceVectors") % 32, 0)
        self.assertEqual(self.s("kernel_handover"), self.s("HypLaunchVectors") + 32)
        self.assertLess(self.s("ImageExtensionTable"), self.s("CompressedPayload"))

    def test_reentry_words(self):
        # The re-entry's first clean: from the lowest to the end of the highest piece of code
        # that runs once the data cache is off, each taken from its own symbols and sizes.
        cache_layer = [n for n in self.elf.symbols
                       if n.startswith(("caches_", "cache_")) or n in (
                           "CpuCacheMethodTable", "build_identity_page_table", "mmu_enable_tail")]
        self.assertIn("caches_clean_v7", cache_layer)
        pieces = [(self.s("finish_and_launch"), self.s("StartupLayoutWordsEnd")),
                  (self.s("HypLaunchVectors"), self.s("HypLaunchVectors") + 32),
                  (self.s("reentry_words"), self.s("uefi_reentry_end"))]
        for name in cache_layer + ["finish_and_launch", "kernel_handover",
                                   "hyp_caches_off_then_handover", "uefi_reentry"]:
            address, size = self.elf.symbol(name)
            pieces.append((address, address + size))
        base = self.s("reentry_words")
        start, end, stack = (base + w - (1 << 32 if w >= 1 << 31 else 0)
                             for w in struct.unpack_from("<3I", self.data, base))
        self.assertEqual(start, min(p[0] for p in pieces))
        self.assertEqual(end, max(p[1] for p in pieces))
        self.assertEqual(stack, self.s("stack_top"))
        self.assertEqual(self.s("uefi_reentry_end"), base + 12)

    def test_uefi_variables_in_the_stored_data(self):
        # The UEFI side runs before the BSS is cleared: each of its variables lies in the
        # stored data after the data-address table, with its initial value in the file.
        cpu_state_guid = uuid.UUID("ef79e4aa-3c3d-4989-b902-07a943e550d2").bytes_le
        expected = {
            "system_table": bytes(4), "cpu_state_table": bytes(4), "log_level": struct.pack("<i", 7),
            "skip_initrd": b"\0", "no_virtual_map": b"\0", "stop_pci_dma": b"\0",
            "keep_runtime_layout": b"\0", "runtime_virtual_base": struct.pack("<Q", 0x20000000),
            "ModeRequest": bytes(20), "cpu_state_table_guid": cpu_state_guid}
        low, high = self.s("GlobalOffsetTableEnd"), self.s("data_used_end")
        for name, value in expected.items():
            with self.subTest(variable=name):
                address, size = self.elf.symbol(name)
                self.assertTrue(low <= address and address + size <= high, hex(address))
                self.assertEqual(self.data[address:address + size], value)

    def test_vector_tables_follow_no_operation_filler(self):
        for table in ("HypLaunchVectors", "HypServiceVectors"):
            with self.subTest(table=table):
                start = self.s(table)
                # Whatever lies in the 32 bytes before a table is code or no-operation filler,
                # never zero padding.
                words = struct.unpack_from("<8I", self.data, start - 32)
                self.assertNotIn(0, words)
                # Slot 0 branches to itself.
                self.assertEqual(self.u32(start), 0xEAFFFFFE)

    def test_payload_is_the_kernel_stream(self):
        start, size_word = self.s("CompressedPayload"), self.s("UncompressedSizeWord")
        self.assertEqual(start, self.s("rodata_end"), "payload follows the read-only data")
        stream = self.data[start:size_word]
        size = self.u32(size_word) if size_word % 4 == 0 else struct.unpack(
            "<I", self.data[size_word:size_word + 4])[0]
        self.assertEqual(len(lzma.decompress(stream, format=lzma.FORMAT_XZ)), size)
        self.assertEqual(stream[:6], b"\xfd7zXZ\0")
        self.assertEqual(stream[6:8], b"\x00\x01", "CRC32 check")
        header = stream[12:12 + (stream[12] + 1) * 4]
        flags = header[1]
        self.assertEqual(flags & 0xC0, 0, "block header has no size fields")
        self.assertEqual(flags & 0x03, 1, "two filters")
        self.assertEqual(header[2:7], b"\x07\x00\x21\x01\x1a",
                         "ARM branch converter, then LZMA2 with a 32 MiB dictionary")


if __name__ == "__main__":
    IMAGE, ELF = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
