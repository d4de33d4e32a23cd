// Lookups in a device tree that dtb_validate has accepted: a node by its path, a property of
// a node by its name. Byte loads only (the tree may lie anywhere, the MMU is off).
#pragma once
#include <stdint.h>

struct TreeView {
  const uint8_t* fdt = nullptr;
  const uint8_t* structure = nullptr;
  uint32_t structure_size = 0;
  const uint8_t* strings = nullptr;
  uint32_t strings_size = 0;
};

struct TreeProperty {
  const uint8_t* value = nullptr;  // nullptr: no such property
  uint32_t length = 0;
};

// The view of the validated tree at addr.
TreeView tree_view(uintptr_t addr);

// Offset in the structure block of the node's FDT_BEGIN_NODE token, or -1. The path is
// absolute ("/", "/chosen", "/a/b@0"); names match whole, unit address included.
int32_t tree_node(const TreeView& tree, const char* path);

// The node's own property of that name (its subnodes are not searched).
TreeProperty tree_property(const TreeView& tree, int32_t node, const char* name);

// Big-endian values of a property: the whole value as a 32-bit or 64-bit number, false when
// the length is not 4 or 8.
bool tree_property_u32(const TreeProperty& prop, uint32_t* out);
bool tree_property_u64(const TreeProperty& prop, uint64_t* out);
