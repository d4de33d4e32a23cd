// The probe's own image as it lies in memory: the header words written by the link and by
// the host tool, read at the running address.
#pragma once
#include <stdint.h>

#include "tests/probe/probe_layout.h"

struct ProbeImage {
  uintptr_t base;          // running address of the first byte
  uint32_t image_size;     // probe and filler
  uint32_t probe_size;     // the filler starts here
  uint32_t scratch_start;  // offsets of the range the digest reads as zeros
  uint32_t scratch_end;
  uint32_t digest_kind;
  uint32_t digest;

  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(base); }
  uint32_t word(uint32_t offset) const {
    return *reinterpret_cast<const volatile uint32_t*>(base + offset);
  }
};

inline ProbeImage read_probe_image(uintptr_t base) {
  ProbeImage image{};
  image.base = base;
  image.image_size = image.word(PROBE_HDR_IMAGE_END);
  image.probe_size = image.word(PROBE_HDR_PROBE_SIZE);
  image.scratch_start = image.word(PROBE_HDR_SCRATCH_START);
  image.scratch_end = image.word(PROBE_HDR_SCRATCH_END);
  image.digest_kind = image.word(PROBE_HDR_DIGEST_KIND);
  image.digest = image.word(PROBE_HDR_DIGEST);
  return image;
}
