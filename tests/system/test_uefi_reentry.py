"""The re-entry from the UEFI side into the start-up code, watched with GDB on real firmware:
EDK2 (SVC, MMU and caches on) and U-Boot's UEFI loader in HYP with the HYP MMU on.

QEMU models no caches, so what shows that the kernel reads its records from memory is the list
of cleans the re-entry asks for: a breakpoint on caches_clean_range records each call's range.
Expected, in this order: the code that runs once the data cache is off (reentry_clean_start to
reentry_clean_end, one range), every record the entry listed (the system table first), the
rebuilt tree; then, as on the boot-loader road, the kernel and the image's writable memory.

The firmware loads the image where it likes. A first run reads the kernel address from the
probe's report; a second stops at the kernel's first instruction, where sp is the image's
stack top, which gives the load address; the checks run on the third and later runs (the same
firmware with the same inputs loads at the same place every time).

At the re-entry the test puts a stale non-zero value in r5 (caches_deferred), as a C caller may
leave it, and in one EDK2 run also switches to System mode (keeping the interrupt masks): the
re-entry must clean with the data cache all the same, and continue in SVC mode.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import elf_file
import harness
import uefi_records as R
from test_pe_entry import AAVMF_CODE, AAVMF_VARS, EspCase, write_bootefi_flash

# The image's own configuration tables: processor state, display information, random seed,
# TPM event log, memory reservation.
KERNEL_TABLE_GUIDS = [R.CPU_STATE_GUID, R.DISPLAY_GUID, R.SEED_GUID, R.TPM_LOG_GUID,
                      R.RESERVATION_GUID]

PSR_MODE_MASK = 0x1F
PSR_MASKS = 0x1C0  # A, I, F
MODE_SVC, MODE_HYP, MODE_SYS = 0x13, 0x1A, 0x1F
SYSTEM_TABLE_SIGNATURE = R.SYSTEM_TABLE_SIGNATURE
BOOT_HEAP_SIZE = 0x10000


class Firmware:
    """How to start the image under one firmware (extra QEMU arguments per run)."""

    def __init__(self, name, hyp, tables, args):
        # tables: how many of the image's own tables the firmware's devices lead to.
        self.name, self.hyp, self.tables, self._args = name, hyp, tables, args

    def args(self, work):
        return self._args(work)


class UefiReentry(EspCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        elf = os.path.splitext(cls.image)[0] + ".elf"
        cls.sym = {k: v & ~1 for k, v in elf_file.symbol_values(elf).items()}
        with open(cls.image, "rb") as f:
            data = f.read()
        cls.kernel_size = struct.unpack_from("<I", data, cls.sym["UncompressedSizeWord"])[0]

    # The firmwares ---------------------------------------------------------------------

    def edk2(self):
        def args(work):
            vars_copy = os.path.join(work, "vars.fd")
            shutil.copy(AAVMF_VARS, vars_copy)
            return ["-drive", f"if=pflash,format=raw,readonly=on,file={AAVMF_CODE}",
                    "-drive", f"if=pflash,format=raw,file={vars_copy}",
                    "-append", "console=ttyAMA0",
                    "-device", "ramfb", "-device", "virtio-rng-device"]
        # Processor state, display, seed, reservation.
        return Firmware("edk2", False, 4, args)

    def uboot(self, hyp):
        def args(work):
            flash = os.path.join(work, "flash1.img")
            write_bootefi_flash(flash, bootargs="console=ttyAMA0")
            return ["-bios", harness.UBOOT_BIN,
                    "-drive", f"if=pflash,unit=1,format=raw,file={flash},readonly=on",
                    "-drive", f"if=none,id=d0,format=raw,file={self.esp},snapshot=on",
                    "-device", "virtio-blk-device,drive=d0", "-device", "virtio-rng-device"]
        # Processor state, seed, reservation (U-Boot offers no graphics output here).
        return Firmware("uboot-hyp" if hyp else "uboot", hyp, 3, args)

    def start(self, firmware, case, gdb=True):
        work = tempfile.mkdtemp(dir=self.work)
        return harness.start(self.image, gdb=gdb, hyp=firmware.hyp, timeout=60.0,
                             extra_qemu_args=firmware.args(work),
                             case_name=f"uefi_reentry.{firmware.name}.{case}")

    # Where things run ------------------------------------------------------------------

    def locate(self, firmware):
        """(K, load offset): the kernel address from the probe's report, then the image's
        running stack top at the kernel's first instruction."""
        with self.start(firmware, "kernel-address", gdb=False) as run:
            result = run.finish()
        self.assertEqual(result.verdict, "PASS", result.failure_reason())
        kernel = int(result.report["entry"], 16)
        with self.start(firmware, "load-address") as run:
            gdb = run.gdb
            gdb.set_breakpoint(kernel)
            regs = self.cont_until(gdb, lambda r: r["pc"] == kernel and r["r1"] == 0xFFFFFFFF)
            delta = regs["sp"] - self.sym["stack_top"]
            self.assertEqual(delta % 0x1000, 0, hex(regs["sp"]))
            self.assertEqual(gdb.read_word(delta), 0xE2255A4D, "the image's first word")
            run.kill()
            run.finish()
        return kernel, delta

    @staticmethod
    def cont(gdb, regs=None):
        """Continues (from the breakpoint at regs' pc, when given: QEMU stops again at a
        breakpoint it resumes on, so the client steps off it first) and returns the registers
        at the next stop."""
        if regs is not None:
            gdb.step_off_breakpoint(regs["pc"])
        stop = gdb.cont()
        if stop.exited:
            raise AssertionError(f"the guest ended: {stop}")
        return gdb.read_registers()

    def cont_until(self, gdb, matches, limit=200):
        regs = None
        for _ in range(limit):
            regs = self.cont(gdb, regs)
            if matches(regs):
                return regs
        raise AssertionError("no matching stop")

    def final_map_from_tree(self, gdb, tree, size):
        path = os.path.join(self.work, "tree.dtb")
        with open(path, "wb") as f:
            f.write(gdb.read_memory(tree, size))

        def prop(name):
            out = subprocess.run(["fdtget", "-t", "x", path, "/chosen", name],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout.split()
            return [int(word, 16) for word in out]

        start = prop("orvik,uefi-mmap-start")
        return (start[0] << 32) | start[1], prop("orvik,uefi-mmap-size")[0]

    # The run that watches ---------------------------------------------------------------

    def watch(self, firmware, case, system_mode=False):
        kernel, delta = self.locate(firmware)
        at = lambda name: delta + self.sym[name]  # noqa: E731
        cleans, enables, stubs = [], 0, 0
        with self.start(firmware, case) as run:
            gdb = run.gdb
            for name in ("uefi_reentry", "caches_clean_range", "caches_enable", "hyp_stub_prepare"):
                gdb.set_breakpoint(at(name))
            regs = self.cont_until(gdb, lambda r: r["pc"] == at("uefi_reentry"))
            self.assertEqual(regs["r0"], kernel)
            tree, tree_size = regs["r1"], regs["r2"]
            entry_cpsr = regs["cpsr"]
            self.assertEqual(entry_cpsr & PSR_MODE_MASK, MODE_HYP if firmware.hyp else MODE_SVC)
            records = []
            for i in range(9):
                start, size = struct.unpack("<II", gdb.read_memory(regs["r3"] + 8 * i, 8))
                if size == 0:
                    break
                records.append((start, size))
            # A stale caches_deferred, and (on request) System mode with the same masks.
            gdb.write_register(5, 1)
            if system_mode:
                gdb.write_register(25, (entry_cpsr & ~PSR_MODE_MASK) | MODE_SYS)
            gdb.remove_breakpoint(at("uefi_reentry"))
            gdb.set_breakpoint(kernel)
            gdb.step()
            while True:
                regs = self.cont(gdb, regs if regs["pc"] != at("uefi_reentry") else None)
                if regs["pc"] == kernel:
                    break
                if regs["pc"] == at("caches_clean_range"):
                    cleans.append((regs["r0"], regs["r1"], regs["r5"]))
                elif regs["pc"] == at("caches_enable"):
                    enables += 1
                elif regs["pc"] == at("hyp_stub_prepare"):
                    stubs += 1
            kernel_regs = regs
            final_map = self.final_map_from_tree(gdb, tree, tree_size)
            system_table = gdb.read_memory(records[0][0], 8) if records else b""
            # The image's own tables, as the configuration-table array (the second record)
            # names them.
            array = gdb.read_memory(*records[1]) if len(records) > 1 else b""
            own_tables = sorted(struct.unpack_from("<I", array, off + 16)[0]
                                for off in range(0, len(array) - 19, 20)
                                if array[off:off + 16] in KERNEL_TABLE_GUIDS)
            gdb.remove_breakpoint(kernel)
            gdb.resume()
            result = run.finish()

        self.assertEqual(result.verdict, "PASS", result.failure_reason())
        # The records: the system table, its configuration-table array, each table of the
        # image's own, the final memory map.
        self.assertEqual(len(records), 3 + firmware.tables, [(hex(s), n) for s, n in records])
        self.assertEqual(struct.unpack("<Q", system_table)[0], SYSTEM_TABLE_SIGNATURE)
        self.assertEqual(records[1][1] % 20, 0)
        self.assertEqual(own_tables, sorted(start for start, _ in records[2:-1]))
        self.assertEqual(records[-1], final_map)
        # The cleans, in order; the data cache's part never skipped.
        expected = [(at("reentry_clean_start"), at("reentry_clean_end"))]
        expected += [(start, start + size) for start, size in records]
        expected += [(tree, tree + tree_size), (kernel, kernel + self.kernel_size),
                     (at("data_start"), at("stack_top") + BOOT_HEAP_SIZE)]
        self.assertEqual([(hex(a), hex(b)) for a, b, _ in cleans],
                         [(hex(a), hex(b)) for a, b in expected])
        self.assertEqual([deferred for _, _, deferred in cleans], [0] * len(cleans))
        # The firmware's mapping stays: the image neither builds its own nor prepares the stub.
        self.assertEqual(enables, 0)
        self.assertEqual(stubs, 0)
        # The hand-over.
        self.assertEqual((kernel_regs["r0"], kernel_regs["r1"], kernel_regs["r2"]), (0, 0xFFFFFFFF, tree))
        mode = kernel_regs["cpsr"] & PSR_MODE_MASK
        self.assertEqual(mode, MODE_HYP if firmware.hyp else MODE_SVC)
        if not firmware.hyp:
            self.assertEqual(kernel_regs["cpsr"] & PSR_MASKS, entry_cpsr & PSR_MASKS)
        return result, delta

    # The cases --------------------------------------------------------------------------

    def test_edk2(self):
        self.watch(self.edk2(), "svc")

    def test_edk2_entered_in_system_mode(self):
        self.watch(self.edk2(), "sys", system_mode=True)

    def test_uboot(self):
        self.watch(self.uboot(hyp=False), "svc")

    def test_uboot_hyp_with_the_hyp_mmu_on(self):
        result, delta = self.watch(self.uboot(hyp=True), "hyp")
        report = result.report
        # Entered through slot 2 of the launch vectors, with the HYP MMU and caches off and
        # exceptions in ARM state.
        self.assertEqual(int(report["hvbar"], 16), delta + self.sym["HypLaunchVectors"])
        hsctlr = int(report["hsctlr"], 16)
        self.assertEqual(hsctlr & 0x40000005, 0, hex(hsctlr))
        elr = int(report["elr_hyp"], 16) - delta
        request = self.sym["hyp_request_set_vector_base"]
        self.assertTrue(request < elr <= request + 16, hex(elr))


if __name__ == "__main__":
    unittest.main()
