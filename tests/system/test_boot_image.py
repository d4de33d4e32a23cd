"""The boot image on the boot-loader road: the probe kernel packed into the image, booted by
QEMU's loader and by U-Boot bootz, decompressed to RAM start + 0x8000 and entered there.

A debugger stops each boot where the image hands over, in the loaded image or in its
relocated copy, which shows whether the image relocated, and reads the data-address table
there to show that it was corrected for the running address. Damaged payloads are followed
into halt_with_message, whose text the debugger reads (the image prints nothing).
"""

import concurrent.futures
import os
import struct
import unittest

import boot_image
import boot_layout
import harness
from make_probe import Expectations, build_image, write_image
from system_case import SystemCase

K = harness.RAM_BASE + boot_layout.KERNEL_IMAGE_OFFSET
# The identity map below K: the table's size, aligned to its size.
PAGE_TABLE = (K - boot_layout.PAGE_TABLE_SIZE) & ~(boot_layout.PAGE_TABLE_SIZE - 1)
SIZES = {"64k": 64 << 10, "4m": 4 << 20, "20m": 20 << 20}
GOT_WORDS = ["CompressedPayloadEnd", "heap_next", "CompressedPayload", "heap_live_count",
             "crc32_table", "heap_limit", "halt_with_message", "output_start", "machine_number",
             "heap_start"]


def kernel_expectations(mode="svc"):
    """What every road must give the kernel, entered in `mode`; r1 differs by loader and is
    checked apart."""
    return Expectations(mode=mode, r0=0, r2="dtb", mmu_off=True, dcache_off=True,
                        irq_fiq_masked=True, entry=K)


class BootImageCase(SystemCase):
    def make_kernel(self, name, size, expectations=None):
        filler = max(0, size - len(self.probe))
        path = os.path.join(self.work, f"{name}.kernel")
        write_image(build_image(self.probe, filler, expectations or kernel_expectations()), path)
        return path

    def follow(self, image, load, stops, on_stop=None, **boot_args):
        """Boots with breakpoints at the running addresses `stops` ({address: label}); at each
        stop calls on_stop(label, gdb), when given, before it goes on. Returns (labels hit in
        order, state at the last stop, result). Stops after a label marked final (a hand-over
        or a halt), then lets the boot run to its end."""
        hits, state = [], {"calls": []}
        with harness.start(image.path, gdb=True, **boot_args) as run:
            gdb = run.gdb
            for address in stops:
                gdb.set_breakpoint(address)
            while True:
                if hits:
                    gdb.step_off_breakpoint(regs["pc"])
                stop = gdb.cont()
                if stop.exited:
                    break
                regs = gdb.read_registers()
                label = stops.get(regs["pc"])
                if label is None:
                    self.fail(f"stopped at 0x{regs['pc']:x}, not at a breakpoint: {stop}")
                hits.append(label)
                state["calls"].append((label, regs["r0"], regs["r1"]))
                if on_stop is not None:
                    on_stop(label, gdb)
                if label.startswith("handover") or label.startswith("halt"):
                    state.update(regs=regs, label=label)
                    copy = label.endswith("copy")
                    base = image.copy_base(load, K) if copy else load
                    state["base"] = base
                    got = gdb.read_memory(base + image.sym("GlobalOffsetTable"), 40)
                    state["got"] = struct.unpack("<10I", got)
                    if label.startswith("halt"):
                        state["message"] = boot_image.read_c_string(gdb, regs["r0"])
                        run.kill()  # the image would spin there for ever
                        break
                    state["page_table"] = struct.unpack(
                        "<4096I", gdb.read_memory(PAGE_TABLE, boot_layout.PAGE_TABLE_SIZE))
                    for address in stops:
                        gdb.remove_breakpoint(address)
                    gdb.resume()
                    break
            result = run.finish()
        return hits, state, result

    def stops(self, image, load, names):
        table = {}
        for name, label in names:
            table[image.running(name, load)] = label
            table[image.running(name, load, K)] = label + " copy"
        return table


class BootLoaderRoad(BootImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.images = {}
        kernels = {name: BootImageCase.make_kernel(cls, name, size) for name, size in SIZES.items()}
        with concurrent.futures.ThreadPoolExecutor() as pool:
            jobs = {name: pool.submit(boot_image.pack, kernel,
                                      os.path.join(cls.work, f"{name}.image.bin"))
                    for name, kernel in kernels.items()}
            cls.images = {name: job.result() for name, job in jobs.items()}

    def check_boot(self, size, road, cpu, kernel_addr_r=harness.DEFAULT_KERNEL_ADDR_R,
                   machid=None, relocates=None, deferred=False):
        image = self.images[size]
        load = harness.entry_address(road, kernel_addr_r)
        stops = self.stops(image, load, [("kernel_handover", "handover"),
                                         ("caches_enable", "enable"),
                                         ("caches_clean_range", "clean")])
        hits, state, result = self.follow(
            image, load, stops, road=road, cpu=cpu, kernel_addr_r=kernel_addr_r, machid=machid,
            case_name=self.case_name(f"{size}-{road}-{cpu}-{kernel_addr_r:x}"), timeout=60.0)
        self.assertBootPassed(result)
        self.assertEqual(harness.report_int(result.report, "r1"), harness.loader_r1(road, machid))
        self.assertEqual(harness.report_int(result.report, "entry"), K)
        self.assertEqual(harness.report_int(result.report, "digest.bytes"), image.kernel_size)

        relocated = state["label"] == "handover copy"
        self.assertEqual(relocated, relocates, f"hits: {hits}")
        self.assertEqual(state["regs"]["r4"], K)
        # The caches were turned on once: at once in the loaded image, or in the copy after
        # the relocation when deferred.
        self.assertEqual([h for h in hits if h.startswith("enable")],
                         ["enable copy"] if deferred else ["enable"])
        # The cleans: the copy and its room after a relocation; after the decompression the
        # kernel's bytes, then the image's own writable memory (data, BSS, stack, heap).
        base = state["base"]
        top = base + image.symbols["stack_top"]
        want = []
        if relocates:
            want.append(("clean", image.destination(K),
                         image.copy_base(load, K) + image.symbols["stack_top"]))
        tail = "clean copy" if relocates else "clean"
        want += [(tail, K, K + image.kernel_size),
                 (tail, base + image.symbols["data_start"], top + boot_layout.BOOT_HEAP_SIZE)]
        self.assertEqual([c for c in state["calls"] if c[0].startswith("clean")], want)
        # The identity map the enable built, still below K: every entry by the rules, the
        # 256 MiB window from the table's 256 KiB boundary and the builder's two sections
        # cacheable, everything else strongly ordered and execute-never.
        window = PAGE_TABLE & ~0x3FFFF
        builder = image.running("build_identity_page_table", harness.entry_address(
            road, kernel_addr_r), K if deferred else None) >> 20
        for i, entry in enumerate(state["page_table"]):
            section = i << 20
            cacheable = window <= section < window + (256 << 20) or i in (builder, builder + 1)
            self.assertEqual(entry, section | (0xC0E if cacheable else 0xC12), f"entry {i:#x}")
        report = result.report
        self.assertEqual(harness.report_int(report, "ttbr0"), PAGE_TABLE)
        self.assertEqual(harness.report_int(report, "ttbcr") & (1 << 31 | 1 << 4 | 7), 0)
        self.assertEqual(harness.report_int(report, "dacr"), 0xFFFFFFFD)
        self.assertEqual(report.get("icache"), "on", "the disable keeps the enable's I bit")

        # The data-address table holds the running addresses of its objects.
        for i, name in enumerate(GOT_WORDS):
            got, want = state["got"][i], base + image.symbols[name]
            if name == "halt_with_message":
                got, want = got & ~1, want & ~1  # a code address: bit 0 is the instruction set
            self.assertEqual(got, want, f"word {i} ({name})")

    def test_qemu_loader_relocates(self):
        for size in SIZES:
            for cpu in harness.CPUS:
                with self.subTest(size=size, cpu=cpu):
                    self.check_boot(size, "qemu", cpu, relocates=True)

    def test_uboot_relocates_for_large_kernels(self):
        for size, relocates in (("64k", False), ("4m", True), ("20m", True)):
            for cpu in harness.CPUS:
                with self.subTest(size=size, cpu=cpu):
                    self.check_boot(size, "uboot", cpu, machid=0x8e0, relocates=relocates)

    def test_uboot_load_address_not_32_byte_aligned(self):
        # A boot loader may load the image at any word-aligned address outside HYP mode; the
        # copy then starts at overlap_check's 32-byte boundary below its running address.
        for size, relocates in (("64k", False), ("4m", True)):
            with self.subTest(size=size):
                self.check_boot(size, "uboot", "cortex-a15",
                                kernel_addr_r=harness.DEFAULT_KERNEL_ADDR_R + 4,
                                relocates=relocates)

    def test_uboot_defer_window(self):
        # Loaded at the RAM start, the page table below K would land on the image: the caches
        # wait for the relocated copy.
        for cpu in harness.CPUS:
            with self.subTest(cpu=cpu):
                self.check_boot("64k", "uboot", cpu, kernel_addr_r=harness.RAM_BASE,
                                relocates=True, deferred=True)


class AlignmentChecked(BootImageCase):
    """SCTLR.A set before the image runs: QEMU then faults on unaligned accesses, as hardware
    does with the MMU off, so everything up to the enabling of the MMU must be aligned."""

    # A 32-byte shim in front of the image: SCTLR |= A (bit 1), ISB, branch to the image at
    # +0x20, which thus runs at a word- and 32-byte-aligned address of its own.
    SHIM = struct.pack("<8I", 0xEE113F10, 0xE3833002, 0xEE013F10, 0xF57FF06F, 0xEA000002,
                       0xE320F000, 0xE320F000, 0xE320F000)

    def test_every_road_boots_with_alignment_checking(self):
        for mode in ("svc", "hyp"):
            expect = kernel_expectations()
            expect.mode = mode
            kernel = self.make_kernel(f"aligned-{mode}", 4 << 20, expect)
            image = boot_image.pack(kernel, os.path.join(self.work, f"aligned-{mode}.bin"))
            shimmed = os.path.join(self.work, f"aligned-{mode}-shim.bin")
            with open(image.path, "rb") as src, open(shimmed, "wb") as dst:
                dst.write(self.SHIM + src.read())
            for cpu in harness.CPUS:
                with self.subTest(cpu=cpu, mode=mode):
                    result = self.boot(shimmed, suffix=f"{cpu}-{mode}", cpu=cpu,
                                       hyp=mode == "hyp", timeout=30.0)
                    self.assertBootPassed(result)


class BadPayloads(BootImageCase):
    CORRUPT = "XZ-compressed data is corrupt"
    OPTIONS = "Input was encoded with settings that are not supported by this XZ decoder"

    def check_halts(self, name, message, stream=None, size_word=None):
        kernel = self.make_kernel(name, 0)
        stream_path = None
        if stream is not None:
            stream_path = os.path.join(self.work, f"{name}.xz")
            with open(stream_path, "wb") as f:
                f.write(stream(kernel))
        image = boot_image.pack(kernel, os.path.join(self.work, f"{name}.image.bin"),
                                payload_stream=stream_path, size_word=size_word)
        load = harness.QEMU_KERNEL_ADDR
        stops = self.stops(image, load, [("halt_with_message", "halt"),
                                         ("kernel_handover", "handover")])
        hits, state, result = self.follow(image, load, stops, road="qemu",
                                          case_name=self.case_name(name), timeout=20.0)
        self.assertEqual(hits[-1:], ["halt"], f"{name}: {hits}")
        self.assertEqual(state["message"], message)
        self.assertIsNone(result.verdict, "the kernel never ran")

    def test_damaged_payloads_stop_with_their_message(self):
        xz = boot_image.xz_stream
        arm = ["--check=crc32", "--arm", "--lzma2=dict=32MiB"]

        def flipped(kernel):
            data = bytearray(xz(kernel, *arm))
            data[len(data) // 2] ^= 0x55
            return bytes(data)

        def wrong_magic(kernel):
            data = bytearray(xz(kernel, *arm))
            data[1] ^= 1
            return bytes(data)

        cases = [
            ("flipped", self.CORRUPT, flipped, None),
            ("truncated", self.CORRUPT, lambda k: xz(k, *arm)[:len(xz(k, *arm)) // 2], None),
            ("x86", self.OPTIONS, lambda k: xz(k, "--check=crc32", "--x86", "--lzma2=dict=32MiB"),
             None),
            ("crc64", self.OPTIONS, lambda k: xz(k, "--check=crc64", "--arm", "--lzma2=dict=32MiB"),
             None),
            ("magic", "Input is not in the XZ format (wrong magic bytes)", wrong_magic, None),
        ]
        for name, message, stream, size_word in cases:
            with self.subTest(name):
                self.check_halts(name, message, stream, size_word)

    def test_size_word_below_the_decoded_length(self):
        size = len(self.probe)
        self.check_halts("short_size_word", self.CORRUPT, size_word=size - 1)


if __name__ == "__main__":
    unittest.main()
