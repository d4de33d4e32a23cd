// Whole-tree operations: opening a tree into a buffer, packing it and creating an empty one.
#include <string.h>

#include "lib/fdt/fdt_internal.h"

namespace fdt_detail {
namespace {

// Layout of a new empty tree: the header rounded up to a reservation entry, the terminating
// reservation entry, FDT_BEGIN_NODE with the empty root name, FDT_END_NODE, FDT_END, and an
// empty strings block.
constexpr uint32_t EMPTY_RSV_AT = 48;
constexpr uint32_t EMPTY_STRUCT_AT = EMPTY_RSV_AT + RESERVE_ENTRY_SIZE;
constexpr uint32_t EMPTY_STRUCT_SIZE = 16;
constexpr uint32_t EMPTY_TREE_SIZE = EMPTY_STRUCT_AT + EMPTY_STRUCT_SIZE;

// Header words of an empty tree, totalsize left to the caller.
constexpr uint32_t EMPTY_HEADER[10] = {FDT_MAGIC,
                                       0,
                                       EMPTY_STRUCT_AT,
                                       EMPTY_TREE_SIZE,
                                       EMPTY_RSV_AT,
                                       EDIT_VERSION,
                                       LAST_COMPATIBLE_VERSION,
                                       0,
                                       0,
                                       EMPTY_STRUCT_SIZE};
static_assert(sizeof(EMPTY_HEADER) == sizeof(FdtHeader));

// Copies the reservation, structure and strings blocks of tree back to back behind a 40-byte
// header at out, and points out's header at them. out is either the tree itself, with every
// block moving towards the start, or a place that does not overlap the tree.
void pack_blocks(const void *tree, void *out, uint32_t rsv_size, uint32_t struct_size) {
  uint32_t off_rsv = fdt_off_mem_rsvmap(tree);
  uint32_t off_struct = fdt_off_dt_struct(tree);
  uint32_t off_strings = fdt_off_dt_strings(tree);
  uint32_t strings_size = fdt_size_dt_strings(tree);
  uint32_t struct_at = HEADER_SIZE + rsv_size;
  uint32_t strings_at = struct_at + struct_size;
  memmove(bytes(out) + HEADER_SIZE, bytes(tree) + off_rsv, rsv_size);
  memmove(bytes(out) + struct_at, bytes(tree) + off_struct, struct_size);
  memmove(bytes(out) + strings_at, bytes(tree) + off_strings, strings_size);
  set_header(out, FDT_FIELD(off_mem_rsvmap), HEADER_SIZE);
  set_header(out, FDT_FIELD(off_dt_struct), struct_at);
  set_header(out, FDT_FIELD(size_dt_struct), struct_size);
  set_header(out, FDT_FIELD(off_dt_strings), strings_at);
  set_header(out, FDT_FIELD(size_dt_strings), strings_size);
}

}  // namespace
}  // namespace fdt_detail

using namespace fdt_detail;

int fdt_open_into(const void *fdt, void *buf, int bufsize) {
  int err = fdt_check_header(fdt);
  if (err) {
    return err;
  }
  int count = fdt_num_mem_rsv(fdt);
  if (count < 0) {
    return count;
  }
  uint32_t rsv_size = (uint32_t(count) + 1) * RESERVE_ENTRY_SIZE;
  uint32_t struct_size;
  if (fdt_version(fdt) >= EDIT_VERSION) {
    struct_size = fdt_size_dt_struct(fdt);
  } else {
    // Version 16 does not record the structure size: it ends after FDT_END.
    int offset = 0;
    int next;
    while (next_tag(fdt, offset, &next) != FDT_END) {
      offset = next;
    }
    if (next < 0) {
      return next;
    }
    struct_size = uint32_t(next);
  }

  uint32_t total = fdt_totalsize(fdt);
  if (!blocks_misordered(fdt, rsv_size, struct_size)) {
    if (bufsize < 0 || total > uint32_t(bufsize)) {
      return -FDT_ERR_NOSPACE;
    }
    memmove(buf, fdt, total);
    set_header(buf, FDT_FIELD(version), EDIT_VERSION);
    set_header(buf, FDT_FIELD(size_dt_struct), struct_size);
    set_header(buf, FDT_FIELD(totalsize), uint32_t(bufsize));
    return 0;
  }

  // Rewrite the blocks in order. Build the new tree at the buffer's start, or right after the
  // old tree when that would overwrite the old one, then move it down.
  uint64_t new_size = uint64_t{HEADER_SIZE} + rsv_size + struct_size + fdt_size_dt_strings(fdt);
  if (bufsize < 0 || new_size > uint32_t(bufsize)) {
    return -FDT_ERR_NOSPACE;
  }
  uint64_t buf_at = reinterpret_cast<uintptr_t>(buf);
  uint64_t tree_at = reinterpret_cast<uintptr_t>(fdt);
  uint8_t *work = bytes(buf);
  if (buf_at + new_size > tree_at && buf_at < tree_at + total) {
    if (tree_at + total + new_size > buf_at + uint32_t(bufsize)) {
      return -FDT_ERR_NOSPACE;
    }
    work = bytes(buf) + (tree_at + total - buf_at);
  }
  uint32_t boot_cpu = fdt_boot_cpuid_phys(fdt);
  pack_blocks(fdt, work, rsv_size, struct_size);
  memmove(buf, work, size_t(new_size));
  set_header(buf, FDT_FIELD(magic), FDT_MAGIC);
  set_header(buf, FDT_FIELD(totalsize), uint32_t(bufsize));
  set_header(buf, FDT_FIELD(version), EDIT_VERSION);
  set_header(buf, FDT_FIELD(last_comp_version), LAST_COMPATIBLE_VERSION);
  set_header(buf, FDT_FIELD(boot_cpuid_phys), boot_cpu);
  return 0;
}

int fdt_pack(void *fdt) {
  int err = probe_write(fdt);
  if (err) {
    return err;
  }
  int count = fdt_num_mem_rsv(fdt);
  if (count < 0) {
    return count;
  }
  uint32_t rsv_size = (uint32_t(count) + 1) * RESERVE_ENTRY_SIZE;
  // The reservation entries must end before the structure block, or moving them would
  // overwrite it.
  if (uint64_t{fdt_off_mem_rsvmap(fdt)} + rsv_size > fdt_off_dt_struct(fdt)) {
    return -FDT_ERR_BADLAYOUT;
  }
  pack_blocks(fdt, fdt, rsv_size, fdt_size_dt_struct(fdt));
  set_header(fdt, FDT_FIELD(totalsize), fdt_off_dt_strings(fdt) + fdt_size_dt_strings(fdt));
  return 0;
}

int fdt_create_empty_tree(void *buf, int bufsize) {
  if (bufsize < int(EMPTY_TREE_SIZE)) {
    return -FDT_ERR_NOSPACE;
  }
  if (reinterpret_cast<uintptr_t>(buf) & 7) {
    return -FDT_ERR_ALIGNMENT;
  }
  memset(buf, 0, size_t(bufsize));
  for (uint32_t i = 0; i < 10; ++i) {
    store32(bytes(buf) + 4 * i, EMPTY_HEADER[i]);
  }
  set_header(buf, FDT_FIELD(totalsize), uint32_t(bufsize));
  uint8_t *root = bytes(buf) + EMPTY_STRUCT_AT;
  store32(root, FDT_BEGIN_NODE);  // the empty name and its padding stay zero
  store32(root + 8, FDT_END_NODE);
  store32(root + 12, FDT_END);
  return 0;
}
