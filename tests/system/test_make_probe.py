"""The host side of probe images (no QEMU): sealing, re-preparation, byte flips, filler."""

import lzma
import struct
import unittest

import filler
import make_probe
from make_probe import Expectations
import probe_layout as L
from system_case import SystemCase


class MakeProbe(SystemCase):
    def test_prepared_image_can_be_prepared_again(self):
        first = make_probe.build_image(self.probe, 4096, Expectations(r0=0, action="spin"))
        self.assertEqual(struct.unpack_from("<I", first, L.PROBE_HDR_IMAGE_END)[0], len(first))
        # read_probe drops the filler; sealing it again with no filler and no expectations
        # gives the build's probe back.
        path = self.make_image("first", data=first)
        again = make_probe.build_image(make_probe.read_probe(path))
        self.assertEqual(again, make_probe.build_image(self.probe))

    def test_digest_ignores_only_the_scratch_and_digest_word(self):
        image = make_probe.build_image(self.probe, 4096)
        info = make_probe.describe(image)
        self.assertEqual(info["digest"], info["digest_now"])
        start, end = info["scratch"]
        scratch_write = bytearray(image)
        scratch_write[start:end] = b"\xAA" * (end - start)     # what the probe's stack does
        self.assertEqual(make_probe.image_digest(scratch_write), info["digest"])
        for offset in (0, L.PROBE_EXPECT_OFFSET + L.PROBE_EXP_CHECKS, end, len(image) - 1):
            with self.subTest(offset=offset):
                self.assertNotEqual(make_probe.image_digest(make_probe.flip_byte(image, offset)),
                                    info["digest"])
        for offset in (L.PROBE_HDR_DIGEST, start, end - 1):
            with self.subTest(hole=offset), self.assertRaises(ValueError):
                make_probe.flip_byte(image, offset)

    def test_expectations_block_layout(self):
        block = Expectations(mode="hyp", r0=0, r1=0xFFFFFFFF, r2=0x48000000, entry=0x40008000,
                             mmu_off=True, action="spin").pack()
        word = lambda off: struct.unpack_from("<I", block, off)[0]
        self.assertEqual(word(L.PROBE_EXP_MAGIC), L.PROBE_EXPECT_MAGIC)
        self.assertEqual(struct.unpack_from("<HH", block, L.PROBE_EXP_VERSION),
                         (L.PROBE_EXPECT_VERSION, L.PROBE_EXP_SIZE_V2))
        self.assertEqual(word(L.PROBE_EXP_CHECKS),
                         L.PROBE_CHECK_MODE | L.PROBE_CHECK_R0 | L.PROBE_CHECK_R1 |
                         L.PROBE_CHECK_R2_EQUAL | L.PROBE_CHECK_ENTRY | L.PROBE_CHECK_MMU_OFF)
        self.assertEqual(word(L.PROBE_EXP_MODE), 0x1A)
        self.assertEqual(word(L.PROBE_EXP_R1), 0xFFFFFFFF)
        self.assertEqual(word(L.PROBE_EXP_R2), 0x48000000)
        self.assertEqual(word(L.PROBE_EXP_ENTRY), 0x40008000)
        self.assertEqual(word(L.PROBE_EXP_ACTION), L.PROBE_ACTION_SPIN)
        dtb = Expectations(r2="dtb").pack()
        self.assertEqual(struct.unpack_from("<I", dtb, L.PROBE_EXP_CHECKS)[0], L.PROBE_CHECK_R2_DTB)

    def test_filler_is_code_that_compresses_like_a_kernel(self):
        corpus = filler.load_corpus()
        self.assertGreater(len(corpus), 8 << 20)
        data = filler.filler_bytes(1 << 20, corpus)
        self.assertEqual(len(data), 1 << 20)
        self.assertEqual(filler.filler_bytes(3 * len(corpus) // 2, corpus)[len(corpus):],
                         corpus[:len(corpus) // 2])
        # Machine code compresses to roughly a quarter or a third with xz, not to nothing
        # (zeros, a repeated block) and not hardly at all (random bytes).
        ratio = len(lzma.compress(data, preset=6)) / len(data)
        self.assertTrue(0.15 < ratio < 0.6, ratio)


if __name__ == "__main__":
    unittest.main()
