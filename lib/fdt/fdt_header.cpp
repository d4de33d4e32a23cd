// Header checks and the memory-reservation count.
#include "lib/fdt/fdt_internal.h"

namespace fdt_detail {
namespace {

int check_start(const void *fdt) {
  if (reinterpret_cast<uintptr_t>(fdt) & 7) {
    return -FDT_ERR_ALIGNMENT;
  }
  if (fdt_magic(fdt) != FDT_MAGIC) {
    return -FDT_ERR_BADMAGIC;
  }
  if (fdt_version(fdt) < FIRST_READ_VERSION || fdt_last_comp_version(fdt) > EDIT_VERSION) {
    return -FDT_ERR_BADVERSION;
  }
  return 0;
}

// [offset, offset + size) lies between the header's end and totalsize.
bool block_inside(uint32_t header_size, uint32_t total, uint32_t offset, uint32_t size) {
  return offset >= header_size && uint64_t{offset} + size <= total;
}

}  // namespace

int probe_read(const void *fdt) {
  int err = check_start(fdt);
  if (err == 0 && fdt_totalsize(fdt) >= SIZE_LIMIT) {
    err = -FDT_ERR_TRUNCATED;
  }
  return err;
}

bool blocks_misordered(const void *fdt, uint64_t rsv_size, uint64_t struct_size) {
  uint64_t off_rsv = fdt_off_mem_rsvmap(fdt);
  uint64_t off_struct = fdt_off_dt_struct(fdt);
  uint64_t off_strings = fdt_off_dt_strings(fdt);
  return off_rsv < HEADER_SIZE || off_struct < off_rsv + rsv_size ||
         off_strings < off_struct + struct_size ||
         fdt_totalsize(fdt) < off_strings + fdt_size_dt_strings(fdt);
}

int probe_write(void *fdt) {
  int err = probe_read(fdt);
  if (err) {
    return err;
  }
  if (fdt_version(fdt) < EDIT_VERSION) {
    return -FDT_ERR_BADVERSION;
  }
  if (blocks_misordered(fdt, RESERVE_ENTRY_SIZE, fdt_size_dt_struct(fdt))) {
    return -FDT_ERR_BADLAYOUT;
  }
  if (fdt_version(fdt) > EDIT_VERSION) {
    set_header(fdt, FDT_FIELD(version), EDIT_VERSION);
  }
  return 0;
}

}  // namespace fdt_detail

using namespace fdt_detail;

int fdt_check_header(const void *fdt) {
  int err = check_start(fdt);
  if (err) {
    return err;
  }
  uint32_t version = fdt_version(fdt);
  if (version < fdt_last_comp_version(fdt)) {
    return -FDT_ERR_BADVERSION;
  }
  uint32_t header_size = version >= EDIT_VERSION ? HEADER_SIZE : HEADER_SIZE_V16;
  uint32_t total = fdt_totalsize(fdt);
  if (total < header_size || total > SIZE_LIMIT ||
      !block_inside(header_size, total, fdt_off_mem_rsvmap(fdt), 0) ||
      !block_inside(header_size, total, fdt_off_dt_struct(fdt),
                    version >= EDIT_VERSION ? fdt_size_dt_struct(fdt) : 0) ||
      !block_inside(header_size, total, fdt_off_dt_strings(fdt), fdt_size_dt_strings(fdt))) {
    return -FDT_ERR_TRUNCATED;
  }
  return 0;
}

int fdt_num_mem_rsv(const void *fdt) {
  uint64_t total = fdt_totalsize(fdt);
  uint64_t pos = fdt_off_mem_rsvmap(fdt);
  for (int n = 0; pos + RESERVE_ENTRY_SIZE <= total; ++n, pos += RESERVE_ENTRY_SIZE) {
    const uint8_t *size = bytes(fdt) + pos + 8;
    if ((load32(size) | load32(size + 4)) == 0) {
      return n;
    }
  }
  return -FDT_ERR_TRUNCATED;
}
