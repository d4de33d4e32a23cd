"""A 24 MiB probe (real ARM code as filler) boots on both roads and its digest holds; the
log of each case gives the seconds the probe spent on the digest."""

import unittest

import harness
from system_case import SystemCase

FILLER = 24 << 20


class LargeProbe(SystemCase):
    def test_24_mib_filler(self):
        for road in harness.ROADS:
            with self.subTest(road=road):
                expect = harness.handover_expectations(road, entry=harness.entry_address(road))
                image = self.make_image(f"large-{road}", expect, filler_size=FILLER)
                result = self.boot(image, road, road=road, timeout=30.0)
                self.assertBootPassed(result)
                self.assertEqual(result.report["digest"], "ok")
                self.assertEqual(int(result.report["digest.bytes"]), len(self.probe) + FILLER)
                self.assertEqual(harness.report_int(result.report, "image_size.filler"), FILLER)
                seconds = result.digest_seconds()
                print(f"\n{road}: {FILLER >> 20} MiB probe, boot {result.seconds:.2f} s, "
                      f"digest {seconds:.3f} s (log {result.log_path})")


if __name__ == "__main__":
    unittest.main()
