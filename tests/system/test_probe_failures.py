"""The probe and the harness fail runs that go wrong, each with its reason."""

import unittest

import harness
import make_probe
from make_probe import Expectations
import probe_layout as L
from system_case import SystemCase


class ProbeFailures(SystemCase):
    def test_flipped_byte_fails_the_digest(self):
        sealed = make_probe.build_image(self.probe, 64 << 10, harness.handover_expectations("qemu"))
        probe_size = len(self.probe)
        # A byte of the filler and a byte of the probe's read-only data (never executed).
        for where, offset in (("filler", None), ("rodata", probe_size - 1)):
            with self.subTest(where=where):
                image = self.make_image(f"flip-{where}", data=make_probe.flip_byte(sealed, offset))
                result = self.boot(image, where, road="qemu")
                self.assertBootFailed(result, L.PROBE_FAIL_DIGEST, "digest")
                self.assertEqual(result.report["digest"], "bad")
                check = next(c for c in result.checks if c.name == "digest")
                self.assertEqual(int(check.expected, 0), make_probe.image_digest(sealed))
                self.assertIn("probe verdict FAIL", result.failure_reason())

    def test_damaged_size_word_fails_the_digest(self):
        # The end word at 0x2C gives the range the digest covers: a damaged one must fail,
        # not send the digest past the image (or through all memory).
        sealed = make_probe.build_image(self.probe, 4096)
        for name, value in (("shorter", len(sealed) - 4), ("huge", 0xF0000000)):
            with self.subTest(size=name):
                image = bytearray(sealed)
                image[L.PROBE_HDR_IMAGE_END:L.PROBE_HDR_IMAGE_END + 4] = value.to_bytes(4, "little")
                result = self.boot(self.make_image(f"size-{name}", data=bytes(image)), name,
                                   road="qemu")
                self.assertBootFailed(result, L.PROBE_FAIL_DIGEST)
                self.assertEqual(result.report["digest"], "bad" if name == "shorter" else "bad-layout")

    def test_unmet_expectations_fail_with_one_line_each(self):
        # QEMU's loader gives r1 = all ones, SVC mode and the entry at 0x40010000.
        expect = Expectations(r1=0x1234, mode="hyp", entry=0x40008000, r2=0x4000)
        result = self.boot(self.make_image("unmet", expect), road="qemu")
        self.assertBootFailed(result, L.PROBE_FAIL_EXPECTATION)
        got = {c.name: (c.expected, c.got) for c in result.checks}
        self.assertEqual(got, {
            "r1": ("0x00001234", "0xffffffff"),
            "mode": ("hyp", "svc"),
            "entry": ("0x40008000", "0x40010000"),
            "r2": ("0x00004000", "0x48000000"),
        })

    def test_image_without_expectations_or_digest(self):
        # The objcopy output before make_probe: neither block nor digest is there.
        raw = bytearray(self.probe)
        raw[L.PROBE_EXPECT_OFFSET:L.PROBE_EXPECT_OFFSET + L.PROBE_EXPECT_ROOM] = bytes(
            L.PROBE_EXPECT_ROOM)
        raw[L.PROBE_HDR_DIGEST_KIND:L.PROBE_HDR_DIGEST + 4] = bytes(8)
        result = self.boot(self.make_image("raw", data=bytes(raw)), road="qemu")
        self.assertBootFailed(result, L.PROBE_FAIL_DIGEST | L.PROBE_FAIL_BLOCK,
                              "expectations_magic")
        self.assertEqual(result.report["digest"], "missing")

    def test_check_bits_unknown_to_the_probe_fail_the_block(self):
        image = bytearray(make_probe.build_image(self.probe, 0, Expectations(r0=0)))
        at = L.PROBE_EXPECT_OFFSET + L.PROBE_EXP_CHECKS
        image[at:at + 4] = (L.PROBE_CHECK_R0 | 0x80000000).to_bytes(4, "little")
        image[L.PROBE_HDR_DIGEST:L.PROBE_HDR_DIGEST + 4] = make_probe.image_digest(
            image).to_bytes(4, "little")
        result = self.boot(self.make_image("unknown-bits", data=bytes(image)), road="qemu")
        self.assertBootFailed(result, L.PROBE_FAIL_BLOCK, "expectations_checks")

    def test_hanging_run_times_out_and_keeps_its_log(self):
        image = self.make_image("spin", Expectations(action="spin"))
        result = self.boot(image, road="qemu", timeout=2.0)
        self.assertTrue(result.timed_out)
        self.assertIsNone(result.exit_code)
        self.assertGreaterEqual(result.seconds, 2.0)
        self.assertEqual(result.verdict, "PASS")     # it reported, then spun
        self.assertIn("timed out", result.failure_reason())
        with open(result.log_path, encoding="utf-8") as f:
            log = f.read()
        self.assertIn("timed out: True", log)
        self.assertIn("probe: verdict=PASS", log)

    def test_garbage_image_times_out(self):
        # Random-looking bytes: no report at all, the run ends by the time-out.
        garbage = bytes((i * 151 + 89) & 0xFF for i in range(4096))
        result = self.boot(self.make_image("garbage", data=garbage), road="qemu", timeout=2.0)
        self.assertTrue(result.timed_out)
        self.assertEqual(result.lines, [])
        self.assertFalse(result.passed)

    def test_boot_loader_failure_is_reported(self):
        # bootz refuses an image without its magic; U-Boot powers off with status 0.
        garbage = bytes(4096)
        result = self.boot(self.make_image("no-magic", data=garbage), road="uboot")
        self.assertFalse(result.timed_out)
        self.assertEqual(result.exit_code, 0)
        self.assertIn("boot loader failed", result.failure_reason())


if __name__ == "__main__":
    unittest.main()
