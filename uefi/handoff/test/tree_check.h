// For host tests of the tree rebuild: the source trees compiled from test/trees/*.dts, and
// readers that look at a tree through both device-tree libraries, ours and the system's
// libfdt, so that every rebuilt tree is one that either library accepts and reads alike.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/fdt/test/fdt_api.h"

namespace tree_check {

// The bytes of test/trees/NAME.dts as dtc compiled it.
std::vector<uint8_t> source_tree(const std::string& name);

// Ours first, then the system's libfdt.
std::vector<const FdtApi*> both_libraries();

// The names of a node's properties in the order the tree holds them (the system's libfdt).
std::vector<std::string> property_names(const void* tree, const char* path);

class TreeReader {
 public:
  TreeReader(const FdtApi& api, const void* tree) : api_(api), tree_(tree) {}
  int check_header() const { return api_.check_header(tree_); }
  int reservations() const { return api_.num_mem_rsv(tree_); }
  // A property's value; nullopt when the node or the property is missing.
  std::optional<std::vector<uint8_t>> property(const char* path, const char* name) const;
  // A property of exactly 4 or 8 bytes as a big-endian number; nullopt otherwise.
  std::optional<uint32_t> u32(const char* path, const char* name) const;
  std::optional<uint64_t> u64(const char* path, const char* name) const;
  std::optional<std::string> string(const char* path, const char* name) const;  // NUL excluded
  bool has_node(const char* path) const { return api_.path_offset(tree_, path) >= 0; }

 private:
  const FdtApi& api_;
  const void* tree_;
};

uint32_t totalsize(const void* tree);

}  // namespace tree_check
