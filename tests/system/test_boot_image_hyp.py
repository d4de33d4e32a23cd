"""The boot image started in HYP mode: decompression in SVC mode under the HYP stub's service
vectors, the kernel entered in HYP mode through the Hyp Trap entry of the launch vectors.

The probe reports the HYP registers at its entry; a debugger follows the hypervisor calls
into the loaded image's and the relocated copy's service vectors, and into the GIC branch of
the stub.
"""

import os
import struct
import unittest

import boot_image
import harness
from test_boot_image import BootImageCase, K, kernel_expectations

SIZES = {"64k": 64 << 10, "4m": 4 << 20}


class HypRoad(BootImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.images = {}
        for name, size in SIZES.items():
            kernel = BootImageCase.make_kernel(cls, f"hyp-{name}", size,
                                               kernel_expectations("hyp"))
            cls.images[name] = boot_image.pack(kernel, os.path.join(cls.work, f"hyp-{name}.bin"))

    def run_hyp(self, size, road, cpu, relocates, machine="virt,virtualization=on"):
        image = self.images[size]
        load = harness.entry_address(road)
        stops = self.stops(image, load, [("hyp_trap_handler", "trap"),
                                         ("hyp_stub_gic_sysregs", "gic"),
                                         ("hyp_stub_gic_virtual_off", "gic_off"),
                                         ("kernel_handover", "handover")])
        # The GIC labels of the copy are never reached (the stub runs before any copy).
        extra = ["-M", machine] if machine != "virt,virtualization=on" else []
        hits, state, result = self.follow(
            image, load, stops, road=road, cpu=cpu, hyp=True, extra_qemu_args=extra,
            case_name=self.case_name(f"{size}-{road}-{cpu}-{machine}"), timeout=60.0)
        self.assertBootPassed(result)
        r = {key: harness.report_int(result.report, key)
             for key in ("r1", "hsctlr", "hcr", "hcptr", "hstr", "hdcr", "vpidr", "vmpidr",
                         "midr", "mpidr", "sctlr", "hvbar", "spsr", "elr_hyp", "id_pfr1")}
        self.assertEqual(r["r1"], harness.loader_r1(road))
        self.assertEqual((r["hsctlr"], r["hcr"], r["hcptr"], r["hstr"]), (0, 0, 0, 0))
        self.assertEqual(r["hdcr"] & ~0x1F, 0)
        self.assertEqual(r["vpidr"], r["midr"])
        self.assertEqual(r["vmpidr"], r["mpidr"])
        self.assertTrue(r["sctlr"] & (1 << 5), "CP15BEN set")
        self.assertEqual(r["sctlr"] & (1 << 7 | 1 << 8 | 1 << 19 | 1 << 20), 0)

        relocated = state["label"] == "handover copy"
        self.assertEqual(relocated, relocates, hits)
        # Entered through slot 5 of the running copy's launch vectors: HVBAR is that table,
        # and the return state is the HVC made from SVC mode in finish_and_launch.
        kernel_addr = K if relocated else None
        self.assertEqual(r["hvbar"], image.running("HypLaunchVectors", load, kernel_addr))
        self.assertEqual(r["spsr"] & 0x1F, 0x13)
        tail = image.running("finish_and_launch", load, kernel_addr)
        self.assertTrue(tail < r["elr_hyp"] <= image.running("StartupLayoutWords", load,
                                                              kernel_addr), hex(r["elr_hyp"]))
        return hits, r

    # A 32-byte shim in front of the image, run in HYP mode: HDCR |= 0xFE0 (the PMU and debug
    # traps TPMCR, TPM, HPME, TDE, TDA, TDOSA and TDRA; HPMN, bits 4:0, left), ISB, branch to the
    # image at +0x20.
    HDCR_SHIM = struct.pack("<8I", 0xEE910F31, 0xE3800EFE, 0xEE810F31, 0xF57FF06F, 0xEA000002,
                            0xE320F000, 0xE320F000, 0xE320F000)

    def test_hdcr_traps_set_at_entry_are_cleared(self):
        image = self.images["64k"]
        shimmed = os.path.join(self.work, "hyp-hdcr-shim.bin")
        with open(image.path, "rb") as src, open(shimmed, "wb") as dst:
            dst.write(self.HDCR_SHIM + src.read())
        for cpu in harness.CPUS:
            with self.subTest(cpu=cpu):
                result = self.boot(shimmed, suffix=f"hdcr-{cpu}", cpu=cpu, hyp=True,
                                   timeout=30.0)
                self.assertBootPassed(result)
                self.assertEqual(harness.report_int(result.report, "hdcr") & ~0x1F, 0)

    def test_qemu_loader_relocates(self):
        for cpu in harness.CPUS:
            with self.subTest(cpu=cpu):
                hits, _ = self.run_hyp("4m", "qemu", cpu, relocates=True)
                # The request of the relocation (HVBAR to the copy's service vectors) reached
                # the loaded image's stub; the request of the hand-over reached the copy's.
                self.assertEqual(hits, ["trap", "trap copy", "handover copy"])

    def test_uboot_with_and_without_relocation(self):
        for size, relocates in (("64k", False), ("4m", True)):
            for cpu in harness.CPUS:
                with self.subTest(size=size, cpu=cpu):
                    hits, _ = self.run_hyp(size, "uboot", cpu, relocates=relocates)
                    want = ["trap", "trap copy", "handover copy"] if relocates else \
                        ["trap", "handover"]
                    self.assertEqual(hits, want)

    def test_gic_system_registers(self):
        for machine, gic in (("virt,virtualization=on", False),
                             ("virt,virtualization=on,gic-version=3", True)):
            with self.subTest(machine=machine):
                hits, r = self.run_hyp("64k", "qemu", "cortex-a15", relocates=True,
                                       machine=machine)
                offers = (r["id_pfr1"] >> 28) != 0
                self.assertEqual(offers, gic, f"ID_PFR1 = {r['id_pfr1']:#x}")
                # The branch runs exactly when ID_PFR1 says so; with SRE reading back 1
                # the virtual interface is turned off too.
                self.assertEqual(hits[:2] == ["gic", "gic_off"], gic, hits)
                self.assertEqual("gic" in hits, gic, hits)


class SvcRoadUntouched(BootImageCase):
    def test_stub_returns_at_once_outside_hyp(self):
        kernel = self.make_kernel("svc", 0)
        image = boot_image.pack(kernel, os.path.join(self.work, "svc.bin"))
        load = harness.QEMU_KERNEL_ADDR
        with harness.start(image.path, gdb=True, case_name=self.case_name(), timeout=20.0) as run:
            gdb = run.gdb
            entry = image.running("hyp_stub_prepare", load)
            gdb.set_breakpoint(entry)
            gdb.cont()
            caller = gdb.read_registers()["lr"]
            gdb.remove_breakpoint(entry)
            pcs = []
            while True:
                gdb.step()
                pc = gdb.read_registers()["pc"]
                if pc == caller:
                    break
                pcs.append(pc)
                self.assertLess(len(pcs), 8, "the stub ran on in SVC mode")
            # Read CPSR, take its mode, compare, return: nothing else ran.
            self.assertEqual(pcs, [entry + 4, entry + 8, entry + 12])
            run.kill()
            run.finish()


if __name__ == "__main__":
    unittest.main()
