// Internals shared by the library's files: byte-wise header access, the structure-block
// walker and the checks that the public functions share.
#pragma once

#include "lib/fdt/libfdt.h"

namespace fdt_detail {

constexpr uint32_t HEADER_SIZE_V16 = 36;
constexpr uint32_t HEADER_SIZE = sizeof(FdtHeader);  // version 17
constexpr uint32_t TAG_SIZE = 4;
constexpr uint32_t RESERVE_ENTRY_SIZE = 16;    // big-endian 64-bit address and size
constexpr uint32_t PROPERTY_HEADER_SIZE = 12;  // FDT_PROP, value length, name offset
constexpr uint32_t FIRST_READ_VERSION = 16;
constexpr uint32_t EDIT_VERSION = 17;
constexpr uint32_t LAST_COMPATIBLE_VERSION = 16;
constexpr uint32_t SIZE_LIMIT = 0x7FFFFFFF;  // offsets are ints

constexpr uint32_t tag_align(uint32_t n) { return (n + 3) & ~3u; }

inline const uint8_t *bytes(const void *p) { return static_cast<const uint8_t *>(p); }
inline uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }

inline uint32_t load32(const uint8_t *p) { return fdt32_ld(reinterpret_cast<const fdt32_t *>(p)); }

inline void store32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

#define FDT_FIELD(name) offsetof(FdtHeader, name)

inline uint32_t header(const void *fdt, size_t field) { return fdt_header_word(fdt, field); }
inline void set_header(void *fdt, size_t field, uint32_t v) { store32(bytes(fdt) + field, v); }

// The checks of every lookup: alignment, magic, a readable version, totalsize below 2 GiB.
int probe_read(const void *fdt);
// Those and the checks of every edit: version 17 or later (later versions are relabelled 17)
// and the blocks in order inside totalsize.
int probe_write(void *fdt);
// Whether the blocks are out of order or overlap, for a reservation block of rsv_size bytes
// and a structure block of struct_size bytes.
bool blocks_misordered(const void *fdt, uint64_t rsv_size, uint64_t struct_size);

// Token at offset in the structure block. *next receives the offset of the token after it,
// or a negative code when FDT_END is returned for a token that cannot be read: TRUNCATED
// when not even the tag fits, BADSTRUCTURE for an unknown tag or a token running past the
// block. A well-formed FDT_END leaves a non-negative *next.
uint32_t next_tag(const void *fdt, int offset, int *next);
// Offset after the FDT_BEGIN_NODE token at offset, or -FDT_ERR_BADOFFSET.
int check_node_offset(const void *fdt, int offset);
// Name of the node at a valid node offset, terminated inside the structure block.
const char *node_name(const void *fdt, int offset);

int subnode_offset_namelen(const void *fdt, int parent, const char *name, int namelen);
// Structure offset of a node's property; *lenp receives its value length on success.
int find_property(const void *fdt, int node, const char *name, int namelen, int *lenp);

}  // namespace fdt_detail
