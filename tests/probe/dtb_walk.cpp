/*
 * Decides whether the bytes at an address form a well-formed flattened device tree, reading them
 * one at a time and writing nothing to them. The header's sizes and offsets are checked first,
 * because the later walks over the reservation block and the structure block index with them. The
 * structure walk tracks nesting depth and counts nodes and properties as it goes. Each broken rule
 * ends the check through invalid(), with a reason and an offset into the tree. Without the magic
 * number, the report is returned just as it was constructed.
 */
#include "tests/probe/dtb_walk.h"

#include "tests/probe/bytes.h"
#include "tests/probe/fdt_format.h"
#include "tests/probe/probe_layout.h"

namespace {

// The root counts as level 1, so a node at level 65 is refused.
constexpr uint32_t MAX_DEPTH = 64;

// Length of the NUL-terminated string at [p, p + room), or room when it has no NUL there.
uint32_t bounded_strlen(const uint8_t* p, uint32_t room) {
  uint32_t n = 0;
  while (n < room && p[n] != 0) ++n;
  return n;
}

// Works on a copy of the report, so the sizes and counts gathered before the failure stay in the
// result.
DtbReport invalid(DtbReport r, const char* reason, uint32_t where) {
  r.status = DtbStatus::INVALID;
  r.reason = reason;
  r.where = where;
  return r;
}

}  // namespace

DtbReport dtb_validate(uintptr_t addr) {
  DtbReport r;
  const auto* fdt = reinterpret_cast<const uint8_t*>(addr);
  if (be32(fdt + OFF_MAGIC) != FDT_MAGIC) return r;

  // Stored before they are checked, so that a report of an invalid tree still shows them.
  r.totalsize = be32(fdt + OFF_TOTALSIZE);
  r.version = be32(fdt + OFF_VERSION);
  if ((addr & 7) != 0) return invalid(r, "unaligned", 0);
  if (r.totalsize < FDT_HEADER_SIZE || r.totalsize > PROBE_DTB_MAX_SIZE) {
    return invalid(r, "totalsize", OFF_TOTALSIZE);
  }
  // Unsigned overflow: the tree would run past the top of the address space.
  if (addr + r.totalsize < addr) return invalid(r, "wraps", OFF_TOTALSIZE);
  // Version 17 brought size_dt_struct; every tree written since is 17, compatible with 16.
  if (r.version < 17) return invalid(r, "version", OFF_VERSION);
  if (be32(fdt + OFF_LAST_COMP_VERSION) > 17)
    return invalid(r, "last_comp_version", OFF_LAST_COMP_VERSION);

  const uint32_t total = r.totalsize;
  const uint32_t off_struct = be32(fdt + OFF_DT_STRUCT);
  const uint32_t size_struct = be32(fdt + OFF_SIZE_DT_STRUCT);
  const uint32_t off_strings = be32(fdt + OFF_DT_STRINGS);
  const uint32_t size_strings = be32(fdt + OFF_SIZE_DT_STRINGS);
  const uint32_t off_rsv = be32(fdt + OFF_MEM_RSVMAP);

  // The offset is compared with total before the subtraction. With total 0x100 and offset 0x120,
  // the difference would wrap to 0xFFFFFFE0 and accept nearly any size.
  if (off_struct < FDT_HEADER_SIZE || (off_struct & 3) != 0 || off_struct > total ||
      size_struct > total - off_struct) {
    return invalid(r, "struct-block", OFF_DT_STRUCT);
  }
  if (off_strings < FDT_HEADER_SIZE || off_strings > total || size_strings > total - off_strings) {
    return invalid(r, "strings-block", OFF_DT_STRINGS);
  }
  if (off_rsv < FDT_HEADER_SIZE || (off_rsv & 7) != 0 || off_rsv > total) {
    return invalid(r, "rsvmap", OFF_MEM_RSVMAP);
  }

  // Memory reservation block: 16-byte entries, ended by an all-zero one.
  for (uint32_t off = off_rsv;; off += 16) {
    // off cannot pass total, since each step of 16 follows a check that 16 bytes remain.
    if (total - off < 16) return invalid(r, "rsvmap-end", off);
    bool end = true;
    for (uint32_t i = 0; i < 16; ++i) end = end && fdt[off + i] == 0;
    if (end) break;
    ++r.reservations;
  }

  // Structure block: exactly one root node, tokens 4-byte aligned, everything in bounds.
  const uint8_t* block = fdt + off_struct;
  const uint8_t* strings = fdt + off_strings;
  uint32_t pos = 0;
  uint32_t depth = 0;
  // Depth is 0 both before the root opens and after it closes; this flag tells the two apart.
  bool root_done = false;
  for (;;) {
    // Every advance of pos is checked against size_struct, so this subtraction does not wrap.
    if (size_struct - pos < 4) return invalid(r, "no-fdt-end", off_struct + pos);
    const uint32_t token_at = off_struct + pos;
    const uint32_t token = be32(block + pos);
    pos += 4;
    switch (token) {
      case FDT_BEGIN_NODE: {
        if (root_done) return invalid(r, "second-root", token_at);
        uint32_t len = bounded_strlen(block + pos, size_struct - pos);
        // A length equal to the room left means that no NUL was found inside the block.
        if (len == size_struct - pos) return invalid(r, "node-name", token_at);
        if (depth == 0 && len != 0) return invalid(r, "root-name", token_at);
        if (++depth > MAX_DEPTH) return invalid(r, "depth", token_at);
        // The extra 1 is the NUL: a four-character name takes 5 bytes, and pos moves on by 8.
        pos = fdt_align4(pos + len + 1);
        // Rounding up can step past the end when the block size is not a multiple of four.
        if (pos > size_struct) return invalid(r, "node-name", token_at);
        ++r.nodes;
        break;
      }
      case FDT_END_NODE:
        if (depth == 0) return invalid(r, "end-node", token_at);
        if (--depth == 0) root_done = true;
        break;
      case FDT_PROP: {
        if (depth == 0) return invalid(r, "prop-outside-node", token_at);
        if (size_struct - pos < 8) return invalid(r, "prop-header", token_at);
        uint32_t len = be32(block + pos);
        uint32_t nameoff = be32(block + pos + 4);
        pos += 8;
        // Compared with the room left, because pos + len could wrap for a huge len.
        if (len > size_struct - pos) return invalid(r, "prop-value", token_at);
        // The range test comes first so that the room passed to bounded_strlen cannot wrap. The
        // name must also end inside the strings block.
        if (nameoff >= size_strings ||
            bounded_strlen(strings + nameoff, size_strings - nameoff) == size_strings - nameoff) {
          return invalid(r, "prop-name", token_at);
        }
        pos = fdt_align4(pos + len);
        if (pos > size_struct) return invalid(r, "prop-value", token_at);
        ++r.props;
        break;
      }
      case FDT_NOP: break;
      case FDT_END:
        // Accepted only once the root has been opened and closed; bytes after this token are not
        // examined.
        if (depth != 0 || !root_done) return invalid(r, "early-fdt-end", token_at);
        r.status = DtbStatus::VALID;
        return r;
      default: return invalid(r, "token", token_at);
    }
  }
}
