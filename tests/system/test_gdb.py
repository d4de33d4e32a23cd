"""The GDB remote client against the probe: stop at its entry, look, change, resume."""

import unittest

import harness
from make_probe import Expectations
import probe_layout as L
from system_case import SystemCase

ARM_BRANCH_TO_SELF = 0xEAFFFFFE


class GdbClientOnProbe(SystemCase):
    def test_break_at_entry_read_and_write_state(self):
        entry = harness.QEMU_KERNEL_ADDR
        image = self.make_image("gdb-entry", harness.handover_expectations("qemu"))
        with harness.start(image, gdb=True, case_name=self.case_name(), timeout=10) as run:
            gdb = run.gdb
            gdb.set_breakpoint(entry)
            stop = gdb.cont()
            self.assertEqual(stop.value, 5, stop)
            regs = gdb.read_registers()
            self.assertEqual(regs["pc"], entry)
            self.assertEqual((regs["r0"], regs["r1"], regs["r2"]), (0, 0xFFFFFFFF, 0x48000000))
            self.assertEqual(regs["cpsr"] & 0x1F, 0x13)
            # The loaded image: its header words, and QEMU's device tree at r2.
            self.assertEqual(gdb.read_word(entry + L.PROBE_HDR_IMAGE_MAGIC), L.PROBE_IMAGE_MAGIC)
            self.assertEqual(gdb.read_memory(regs["r2"], 4), bytes.fromhex("d00dfeed"))
            # One step runs the first header instruction (mov r0, r0).
            gdb.step()
            self.assertEqual(gdb.read_register(15), entry + 4)
            # A changed r1 is what the probe captures and reports, failing its r1 check.
            gdb.write_register(1, 0x8E0)
            gdb.remove_breakpoint(entry)
            stop = gdb.cont()
            self.assertTrue(stop.exited, stop)
            result = run.finish()
        self.assertEqual(result.report["r1"], "0x000008e0")
        self.assertBootFailed(result, L.PROBE_FAIL_EXPECTATION, "r1")

    def test_interrupt_finds_the_halt_loop(self):
        image = self.make_image("gdb-spin", Expectations(action="spin"))
        with harness.start(image, gdb=True, case_name=self.case_name(), timeout=10) as run:
            gdb = run.gdb
            # Once the probe has reported its verdict it spins; interrupt it there.
            gdb.resume()
            self.assertTrue(run.wait_for_serial("probe: verdict="), "no verdict on the serial line")
            stop = gdb.interrupt()
            self.assertEqual(stop.value, 2, stop)   # SIGINT
            pc = gdb.read_register(15)
            self.assertTrue(harness.QEMU_KERNEL_ADDR <= pc < harness.QEMU_KERNEL_ADDR + len(self.probe))
            self.assertEqual(gdb.read_word(pc), ARM_BRANCH_TO_SELF)
            run.kill()
            result = run.finish()
        self.assertEqual(result.verdict, "PASS")


if __name__ == "__main__":
    unittest.main()
