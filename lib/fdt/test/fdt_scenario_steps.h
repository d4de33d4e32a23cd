// Steps shared by the scenarios of fdt_scenarios.h (test code only).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/fdt/libfdt.h"
#include "lib/fdt/test/fdt_lockstep.h"
#include "lib/fdt/test/fdt_scenarios.h"

namespace scenario_steps {

constexpr uint32_t FDT_SW_MAGIC = 0x2ff20112;  // libfdt's tree under construction
constexpr size_t NODE_LIMIT = 64;
constexpr size_t NAME_LIMIT = 48;
constexpr size_t WALK_LIMIT = 4096;

inline size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// next_node with depth: two results folded into one number for the comparison.
inline int64_t fold2(int a, int b) { return int64_t(uint64_t(uint32_t(a)) << 32 | uint32_t(b)); }
inline int first_of(int64_t folded) { return int(uint32_t(uint64_t(folded) >> 32)); }
inline int second_of(int64_t folded) { return int(uint32_t(folded)); }

inline bool is_error(int64_t r) { return r < 0 && r >= -FDT_ERR_MAX; }
inline bool result_ok(int64_t r) { return r >= 0 || is_error(r); }

// Bytes of the structure block that a test looks at, from the header alone, bounded by room.
uint32_t struct_span(const uint8_t *tree, size_t room);
// Name of the node at offset, read by the test, bounded by room.
std::string name_at(const uint8_t *tree, size_t room, int offset);
// Distinct strings of the strings block, bounded by room.
std::vector<std::string> strings_of(const uint8_t *tree, size_t room);

struct NodeEntry {
  int offset;
  int depth;
  std::string path;
  std::string name;
};
// The nodes in document order with their depth and path, from walks run on both libraries.
std::vector<NodeEntry> list_nodes(Lockstep &t, size_t at, size_t room);

// The lookups of lookup_scenario on the tree at arena + at.
void lookups(Lockstep &t, size_t at, size_t room);

// len + 1 bytes of a pattern.
std::vector<uint8_t> pattern(size_t len, uint8_t seed);
// Properties of a node present under the given names: name and length.
std::vector<std::pair<std::string, int>> properties_of(Lockstep &t, size_t at, int node,
                                                       const std::vector<std::string> &names);
// fdt_setprop on both, compared with the arenas.
int edit_setprop(Lockstep &t, size_t at, const char *what, int node, const std::string &name,
                 const uint8_t *value, int len);
// The edits of edit_scenario on the open tree at arena + at.
void edits(Lockstep &t, size_t at, size_t room);

// Loads blob at the arena's start and opens it with fdt_open_into into the bufsize bytes at
// arena + dst, past it; returns the result.
int64_t open_behind(Lockstep &t, const Blob &blob, size_t dst, int bufsize);
// Contract of a successful fdt_open_into into arena + dst, whatever libfdt does.
void expect_open(Lockstep &t, int64_t r, const uint8_t *tree, int bufsize);
// Compares after an fdt_open_into into a buffer that overlaps the tree (see the .cpp).
void overlapping_open(Lockstep &t, int64_t r, size_t dst, const Blob &blob, int bufsize);

}  // namespace scenario_steps
