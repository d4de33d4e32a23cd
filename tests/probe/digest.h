// Integrity of the loaded image: CRC32 over the probe and its filler, compared with the value
// the host tool stored. A match shows that whatever placed the image (a loader's copy, a
// decompression) produced it byte for byte.
#pragma once
#include <stdint.h>

#include "tests/probe/probe_image.h"
#include "tests/probe/verdict.h"

uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t size);
uint32_t crc32_zeros(uint32_t crc, uint32_t size);

// The image's CRC32 with the digest word and the scratch range read as zeros.
uint32_t image_crc32(const ProbeImage& image);

// Reports the digest facts and records a failure when the digest is missing or differs.
void check_digest(const ProbeImage& image, Verdict& verdict);
