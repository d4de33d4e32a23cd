// Flattened device-tree library with the interface of libfdt: the same function names,
// signatures, error codes and results, for the calls the boot image makes (reading the memory
// nodes at start-up; checking, copying, editing and packing the tree on the UEFI side).
//
// Trees follow the flattened format of the devicetree standard: a big-endian header,
// the memory-reservation block, the structure block (tokens FDT_BEGIN_NODE, FDT_END_NODE,
// FDT_PROP, FDT_NOP, FDT_END, each 4-byte aligned) and the strings block. Versions 16 and 17
// are read; edited trees are version 17 with last compatible version 16.
//
// Every function reads the blob only inside the header's totalsize and inside the block that
// the header places there; lengths and offsets taken from the blob are checked before use,
// and names and strings must end inside their block. Words are assembled from bytes, so the
// blob may lie at any address for the calls that do not check the header (fdt_next_node,
// fdt_num_mem_rsv, fdt_getprop and fdt_setprop_inplace; the last two then find no property,
// as the strings are read only from a checked header, as in libfdt); the others refuse a tree
// that does not start at a multiple of 8 bytes.
// No function keeps state between calls or allocates: everything lives in the caller's buffers.
//
// Results: 0 or a non-negative offset on success, a negative FDT_ERR_* code otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef ORVIK_FDT_PREFIX
#include "lib/fdt/fdt_prefix.h"
#endif

#define FDT_MAGIC            0xd00dfeed
#define FDT_BEGIN_NODE       0x1
#define FDT_END_NODE         0x2
#define FDT_PROP             0x3
#define FDT_NOP              0x4
#define FDT_END              0x9

// Error codes, returned negated; the values are libfdt's.
#define FDT_ERR_NOTFOUND     1  // no such node or property
#define FDT_ERR_EXISTS       2  // a node of that name is already there
#define FDT_ERR_NOSPACE      3  // the buffer is too small, or an in-place value has another length
#define FDT_ERR_BADOFFSET    4  // the offset is not that of a node (or property)
#define FDT_ERR_BADPATH      5  // the path is not an absolute path
#define FDT_ERR_BADPHANDLE   6
#define FDT_ERR_BADSTATE     7
#define FDT_ERR_TRUNCATED    8   // a block or token runs past its end
#define FDT_ERR_BADMAGIC     9   // the blob is no device tree
#define FDT_ERR_BADVERSION   10  // a version this library does not read or edit
#define FDT_ERR_BADSTRUCTURE 11  // the structure block is malformed
#define FDT_ERR_BADLAYOUT    12  // the blocks are not in the order an edit needs
#define FDT_ERR_INTERNAL     13
#define FDT_ERR_BADNCELLS    14
#define FDT_ERR_BADVALUE     15  // a negative property length
#define FDT_ERR_BADOVERLAY   16
#define FDT_ERR_NOPHANDLES   17
#define FDT_ERR_BADFLAGS     18
#define FDT_ERR_ALIGNMENT    19  // the tree does not start at a multiple of 8 bytes
#define FDT_ERR_MAX          19

typedef uint32_t fdt32_t;

// The header; every field is a big-endian 32-bit word. Version 16 trees end it before
// size_dt_struct (36 bytes).
struct FdtHeader {
  fdt32_t magic;
  fdt32_t totalsize;
  fdt32_t off_dt_struct;
  fdt32_t off_dt_strings;
  fdt32_t off_mem_rsvmap;
  fdt32_t version;
  fdt32_t last_comp_version;
  fdt32_t boot_cpuid_phys;
  fdt32_t size_dt_strings;
  fdt32_t size_dt_struct;
};
static_assert(sizeof(FdtHeader) == 40);
static_assert(offsetof(FdtHeader, totalsize) == 4);
static_assert(offsetof(FdtHeader, off_dt_struct) == 8);
static_assert(offsetof(FdtHeader, off_dt_strings) == 12);
static_assert(offsetof(FdtHeader, off_mem_rsvmap) == 16);
static_assert(offsetof(FdtHeader, version) == 20);
static_assert(offsetof(FdtHeader, last_comp_version) == 24);
static_assert(offsetof(FdtHeader, boot_cpuid_phys) == 28);
static_assert(offsetof(FdtHeader, size_dt_strings) == 32);
static_assert(offsetof(FdtHeader, size_dt_struct) == 36);

extern "C" {

// Checks the header: alignment, magic, version, header size, and that the reservation,
// structure and strings blocks lie inside totalsize.
int fdt_check_header(const void *fdt);

// Copies the tree into buf as an editable version-17 tree whose totalsize is bufsize, so that
// its free space is the rest of the buffer. The blocks are rewritten in order when they are
// not (reservations, structure, strings, no gaps). buf may overlap the tree.
int fdt_open_into(const void *fdt, void *buf, int bufsize);

// Moves the blocks together and reduces totalsize to the bytes in use.
int fdt_pack(void *fdt);

// Offset of the node at an absolute path ("/", "/chosen", "/a/b/"); runs of '/' count as one.
int fdt_path_offset(const void *fdt, const char *path);

// Offset of the child of a node with the given name; a name without '@' also matches a
// child whose name is that name followed by a unit address.
int fdt_subnode_offset(const void *fdt, int parentoffset, const char *name);

// Adds an empty child node in front of the parent's existing children.
int fdt_add_subnode(void *fdt, int parentoffset, const char *name);

// Next node in document order after offset (the root when offset is negative). With depth,
// *depth follows the nesting, and a negative value comes back as the walk leaves the node
// the walk started in.
int fdt_next_node(const void *fdt, int offset, int *depth);

// Value of a node's property, inside the tree, and its length in *lenp (or the error there).
const void *fdt_getprop(const void *fdt, int nodeoffset, const char *name, int *lenp);

// Adds or replaces a property; a new property goes in front of the node's others.
int fdt_setprop(void *fdt, int nodeoffset, const char *name, const void *val, int len);

// Overwrites an existing property's value; only a value of exactly its length is accepted.
int fdt_setprop_inplace(void *fdt, int nodeoffset, const char *name, const void *val, int len);

// Number of memory-reservation entries before the terminating entry (size 0).
int fdt_num_mem_rsv(const void *fdt);

// Removes reservation entry n.
int fdt_del_mem_rsv(void *fdt, int n);

// Writes a version-17 tree with an empty root node and no reservations; totalsize is bufsize.
int fdt_create_empty_tree(void *buf, int bufsize);

}  // extern "C"

// Big-endian 32-bit word at any address.
inline uint32_t fdt32_ld(const fdt32_t *p) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Header field readers.
inline uint32_t fdt_header_word(const void *fdt, size_t field) {
  return fdt32_ld(reinterpret_cast<const fdt32_t *>(static_cast<const uint8_t *>(fdt) + field));
}
// clang-format off
inline uint32_t fdt_magic(const void *fdt) { return fdt_header_word(fdt, offsetof(FdtHeader, magic)); }
inline uint32_t fdt_totalsize(const void *fdt) { return fdt_header_word(fdt, offsetof(FdtHeader, totalsize)); }
inline uint32_t fdt_off_dt_struct(const void *fdt) { return fdt_header_word(fdt, offsetof(FdtHeader, off_dt_struct)); }
inline uint32_t fdt_off_dt_strings(const void *fdt) { return fdt_header_word(fdt, offsetof(FdtHeader, off_dt_strings)); }
inline uint32_t fdt_off_mem_rsvmap(const void *fdt) { return fdt_header_word(fdt, offsetof(FdtHeader, off_mem_rsvmap)); }
inline uint32_t fdt_version(const void *fdt) { return fdt_header_word(fdt, offsetof(FdtHeader, version)); }
inline uint32_t fdt_last_comp_version(const void *fdt) { return fdt_header_word(fdt, offsetof(FdtHeader, last_comp_version)); }
inline uint32_t fdt_boot_cpuid_phys(const void *fdt) { return fdt_header_word(fdt, offsetof(FdtHeader, boot_cpuid_phys)); }
inline uint32_t fdt_size_dt_strings(const void *fdt) { return fdt_header_word(fdt, offsetof(FdtHeader, size_dt_strings)); }
inline uint32_t fdt_size_dt_struct(const void *fdt) { return fdt_header_word(fdt, offsetof(FdtHeader, size_dt_struct)); }
// clang-format on
