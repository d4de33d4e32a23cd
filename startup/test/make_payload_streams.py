#!/usr/bin/env python3
"""Writes the XZ streams that the payload size check is tested on, and a list of them.

    make_payload_streams.py DIR

Each DIR/NAME.xz is one complete stream made by Python's lzma module or by the xz tool;
DIR/streams.txt holds one line per stream, "NAME.xz SIZE", SIZE being the number of bytes the
stream decodes to; DIR/seeds/NAME is the stream followed by SIZE as a little-endian word, as
the payload and its size word lie in the image (the fuzzer's seeds). The streams cover the
payload's own form (CRC32, the ARM branch converter, LZMA2), the other integrity checks (whose
sizes change the index's block sizes), an empty stream with no block, several blocks, and
sizes whose index numbers take one to five bytes.
"""
import lzma
import os
import random
import subprocess
import sys

ARM_LZMA2 = [{"id": lzma.FILTER_ARM},
             {"id": lzma.FILTER_LZMA2, "preset": 6, "dict_size": 32 << 20}]
LZMA2 = [{"id": lzma.FILTER_LZMA2, "preset": 0}]


def text(n, seed):
    rng = random.Random(seed)
    words = [b"boot", b"image", b"kernel", b"payload", b"index", b"stream", b"block"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + b" "
    return bytes(out[:n])


def noise(n, seed):
    return random.Random(seed).randbytes(n)


def python_stream(data, check=lzma.CHECK_CRC32, filters=ARM_LZMA2):
    return lzma.compress(data, format=lzma.FORMAT_XZ, check=check, filters=filters)


def xz_stream(data, *options):
    return subprocess.run(["xz", "--format=xz", "--threads=1", "--stdout", *options],
                          input=data, stdout=subprocess.PIPE, check=True).stdout


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "seeds"), exist_ok=True)
    cases = [
        ("empty", b"", lambda d: python_stream(d)),
        ("one_byte", b"K", lambda d: python_stream(d)),
        ("text", text(1000, 1), lambda d: python_stream(d)),
        ("noise", noise(20000, 2), lambda d: python_stream(d)),
        ("check_none", text(3000, 3), lambda d: python_stream(d, lzma.CHECK_NONE)),
        ("check_crc64", text(3000, 4), lambda d: python_stream(d, lzma.CHECK_CRC64)),
        ("check_sha256", text(3000, 5), lambda d: python_stream(d, lzma.CHECK_SHA256)),
        ("blocks", noise(100000, 6),
         lambda d: xz_stream(d, "--check=crc32", "--block-size=16KiB")),
        ("payload_options", text(200000, 7),
         lambda d: xz_stream(d, "--check=crc32", "--arm", "--lzma2=preset=9,dict=32MiB")),
        # Uncompressed sizes whose index numbers take three, four and five bytes.
        ("zeros_16k", bytes(16 << 10), lambda d: python_stream(d, filters=LZMA2)),
        ("zeros_3m", bytes(3 << 20), lambda d: python_stream(d, filters=LZMA2)),
        ("zeros_256m", bytes(256 << 20), lambda d: python_stream(d, filters=LZMA2)),
    ]
    lines = []
    for name, data, make in cases:
        stream = make(data)
        with open(os.path.join(out, f"{name}.xz"), "wb") as f:
            f.write(stream)
        with open(os.path.join(out, "seeds", name), "wb") as f:
            f.write(stream + len(data).to_bytes(4, "little"))
        lines.append(f"{name}.xz {len(data)}\n")
    with open(os.path.join(out, "streams.txt"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
