#include "tests/probe/digest.h"

#include "tests/probe/report.h"
#include "tests/probe/timer.h"

namespace {

// Table for the reflected IEEE polynomial, one byte per step.
struct Crc32Table {
  uint32_t entry[256];
};

constexpr Crc32Table make_crc32_table() {
  Crc32Table t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t.entry[i] = c;
  }
  return t;
}

constinit const Crc32Table CRC32_TABLE = make_crc32_table();
static_assert(make_crc32_table().entry[1] == 0x77073096u);

}  // namespace

// crc is the running value in its inverted form; start with 0xFFFFFFFF and invert the result.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t size) {
  const uint32_t* table = CRC32_TABLE.entry;
  const uint8_t* end = data + size;
  while (data != end) crc = table[(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t crc32_zeros(uint32_t crc, uint32_t size) {
  const uint32_t* table = CRC32_TABLE.entry;
  while (size--) crc = table[crc & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t image_crc32(const ProbeImage& image) {
  const uint8_t* p = image.bytes();
  uint32_t crc = 0xFFFFFFFF;
  crc = crc32_update(crc, p, PROBE_HDR_DIGEST);
  crc = crc32_zeros(crc, 4);
  crc = crc32_update(crc, p + PROBE_HDR_DIGEST + 4, image.scratch_start - (PROBE_HDR_DIGEST + 4));
  crc = crc32_zeros(crc, image.scratch_end - image.scratch_start);
  crc = crc32_update(crc, p + image.scratch_end, image.image_size - image.scratch_end);
  return ~crc;
}

void check_digest(const ProbeImage& image, Verdict& verdict) {
  // The ranges must nest as the link lays them out, or the header itself is damaged; a
  // damaged size must not send the digest through the whole address space.
  bool layout_ok =
      PROBE_HDR_DIGEST + 4 <= image.scratch_start && image.scratch_start <= image.scratch_end &&
      image.scratch_end <= image.probe_size && image.probe_size <= image.image_size &&
      image.image_size <= PROBE_IMAGE_MAX_SIZE && image.base + image.image_size > image.base;
  if (!layout_ok) {
    ReportLine()
        .word_fact("digest", "bad-layout")
        .hex_fact("image_size", image.image_size)
        .hex_fact("probe_size", image.probe_size)
        .hex_fact("scratch_start", image.scratch_start)
        .hex_fact("scratch_end", image.scratch_end);
    report_check_failed("image_layout", "sane", "damaged");
    verdict.fail(FailureClass::DIGEST);
    return;
  }
  if (image.digest_kind != PROBE_DIGEST_CRC32) {
    report_word("digest", "missing");
    report_check_failed("digest_kind", PROBE_DIGEST_CRC32, image.digest_kind);
    verdict.fail(FailureClass::DIGEST);
    return;
  }

  uint64_t t0 = timer_count();
  uint32_t crc = image_crc32(image);
  uint64_t t1 = timer_count();
  bool match = crc == image.digest;
  {
    ReportLine line;
    line.word_fact("digest", match ? "ok" : "bad");
    line.hex_fact("crc32", crc).dec_fact("bytes", image.image_size);
    // Hex: a fixed-cost print, so that the instruction count of a run does not depend on it.
    if (timer_present()) line.hex_fact("ticks", static_cast<uint32_t>(t1 - t0));
  }
  if (!match) {
    report_check_failed("digest", image.digest, crc);
    verdict.fail(FailureClass::DIGEST);
  }
}
