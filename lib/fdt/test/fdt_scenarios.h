// Sequences of calls that the unit tests and the fuzzer run in lockstep on this library and on
// the system's libfdt. Each takes a blob (a device tree, or any bytes), runs its calls in fresh
// arenas and returns the first difference or broken contract as text, empty when there is none.
//
// libfdt is called only where it stays inside the arena and reads the tree by the same rules
// (see libfdt_reads_soundly and libfdt_opens_soundly); elsewhere this library runs alone and
// only its own contract is checked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

using Blob = std::vector<uint8_t>;

uint32_t be32(const uint8_t *p);
void set_be32(uint8_t *p, uint32_t v);

// Byte offsets of the header words, as the tests address them.
enum HeaderWord : size_t {
  WORD_MAGIC = 0,
  WORD_TOTALSIZE = 4,
  WORD_OFF_STRUCT = 8,
  WORD_OFF_STRINGS = 12,
  WORD_OFF_RSVMAP = 16,
  WORD_VERSION = 20,
  WORD_LAST_COMP = 24,
  WORD_BOOT_CPUID = 28,
  WORD_SIZE_STRINGS = 32,
  WORD_SIZE_STRUCT = 36,
};

// libfdt's lookups on these room bytes stay inside them and follow this library's rules:
// the header words lie inside, totalsize fits in room, the magic is not that of libfdt's
// trees under construction (which libfdt reads and this library refuses), the version is at
// least 16 (libfdt also reads older layouts, which this library refuses), the strings block
// starts inside totalsize (libfdt adds string offsets modulo 4 GiB), and no FDT_PROP tag carries
// a length within 12 of 4 GiB (libfdt's offset arithmetic wraps around on those).
bool libfdt_reads_soundly(const uint8_t *tree, size_t room);
// Further, libfdt may open and then edit the tree: its header check passes and the
// reservation list ends inside the tree (libfdt copies a negative size otherwise).
bool libfdt_opens_soundly(const uint8_t *tree, size_t room);

// Every lookup: header check, reservation count, walks with and without depth, the walk from
// every offset of the structure block, property values by every name of the strings block,
// children by name (with and without unit address), absolute paths (trailing and doubled
// slashes, missing components) and invalid offsets. The tree is placed at offset at of its
// arena (an at that is no multiple of 8 misaligns it).
std::string lookup_scenario(const Blob &blob, size_t at = 0);

// fdt_open_into into separate buffers that are too small, exactly large enough and larger,
// in place, into a buffer that starts before the tree and overlaps it, into one that starts
// inside it, and from a misaligned tree.
std::string open_scenario(const Blob &blob);

// Opens the tree with slack bytes of free space beyond totalsize and edits every node:
// properties added (new names and names already in the strings block), grown, shrunk,
// replaced and emptied; in-place writes of the same and of another length; subnodes added
// under new and existing names; edits at invalid offsets; then packs.
std::string edit_scenario(const Blob &blob, uint32_t slack);

// The edits of edit_scenario and the deletion of every reservation entry, on the tree as it
// is, without opening it first: what a tree that has not been opened allows.
std::string in_place_edit_scenario(const Blob &blob);

// Packs the tree, reopens it with only slack bytes of free space and makes edits that do not
// fit (or just fit): the failures must leave the same bytes behind.
std::string tight_scenario(const Blob &blob, uint32_t slack);

// Deletes every reservation entry, the last first, then packs.
std::string reservation_scenario(const Blob &blob);

// The UEFI side's rebuild of the kernel's tree: a source tree (or none: an empty tree with
// root cell counts) opened into 2 MiB, reservations removed, /chosen found or added and
// filled, packed, then the memory-map values written in place.
std::string rebuild_scenario(const Blob *source);

// fdt_create_empty_tree into buffers too small, just large enough and large, and misaligned.
std::string empty_tree_scenario();

// Moves the blocks of a well-formed tree into the order strings, structure, reservations,
// with gaps, so that fdt_open_into has to rewrite them. The header stays valid.
Blob reorder_blocks(const Blob &tree);
