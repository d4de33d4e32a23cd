"""Guest instruction counts through the insncount plugin: deterministic, and they grow with
the work the guest does (the digest over a larger image)."""

import unittest

import harness
from system_case import SystemCase


class InstructionCount(SystemCase):
    def count(self, suffix, filler_size, **kwargs):
        return self.counts(suffix, filler_size, **kwargs).insns

    def counts(self, suffix, filler_size, **kwargs):
        image = self.make_image(f"count-{suffix}", harness.handover_expectations("qemu"),
                                filler_size=filler_size)
        result = self.boot(image, suffix, road="qemu", insncount=True, **kwargs)
        self.assertBootPassed(result)
        self.assertIsNotNone(result.insns, f"no count in {result.log_path}")
        return result

    def test_counts(self):
        small = self.count("small", 0)
        again = self.count("small-again", 0)
        large = self.count("large", 1 << 20)
        print(f"\nprobe run: {small} guest instructions; with 1 MiB of filler {large}")
        self.assertEqual(small, again)
        # The digest costs several instructions a byte; 1 MiB more is millions more.
        self.assertGreater(large - small, 4 << 20)
        # A range counts only the instructions that lie in it: QEMU's boot stub at the RAM base
        # runs a handful of instructions before it jumps to the probe.
        stub = self.count("stub-range", 0,
                          insncount_range=(harness.RAM_BASE, harness.QEMU_KERNEL_ADDR))
        self.assertTrue(0 < stub < 100, stub)
        # A window counts from the first run of its start instruction to its stop: from the
        # stub's first instruction to the probe's first, exactly the stub's instructions.
        window = self.counts("stub-window", 0,
                             insncount_window=(harness.RAM_BASE, harness.QEMU_KERNEL_ADDR))
        self.assertEqual(window.window, stub)
        # With a range too, the window counts only the range's instructions: the stub runs
        # none of the probe's.
        inside = self.counts("window-range", 0,
                             insncount_window=(harness.RAM_BASE, harness.QEMU_KERNEL_ADDR),
                             insncount_range=(harness.QEMU_KERNEL_ADDR, 0xFFFFFFFF))
        self.assertEqual(inside.window, 0)


if __name__ == "__main__":
    unittest.main()
