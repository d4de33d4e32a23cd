#include "tests/probe/tree_lookup.h"

#include "tests/probe/bytes.h"
#include "tests/probe/fdt_format.h"

namespace {

// The bytes of the NUL-terminated name at p equal [begin, begin + len) exactly.
bool name_is(const uint8_t* p, const char* begin, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) {
    if (p[i] != static_cast<uint8_t>(begin[i])) return false;
  }
  return p[len] == 0;
}

uint32_t c_length(const char* s) {
  uint32_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// Component k of an absolute path ("/a/b": 0 is "a", 1 is "b"); false past the last one.
bool path_component(const char* path, uint32_t k, const char** begin, uint32_t* len) {
  const char* p = path;
  for (uint32_t i = 0;; ++i) {
    while (*p == '/') ++p;
    if (*p == '\0') return false;
    const char* start = p;
    while (*p != '\0' && *p != '/') ++p;
    if (i == k) {
      *begin = start;
      *len = static_cast<uint32_t>(p - start);
      return true;
    }
  }
}

}  // namespace

TreeView tree_view(uintptr_t addr) {
  TreeView t;
  t.fdt = reinterpret_cast<const uint8_t*>(addr);
  t.structure = t.fdt + be32(t.fdt + OFF_DT_STRUCT);
  t.strings = t.fdt + be32(t.fdt + OFF_DT_STRINGS);
  t.strings_size = be32(t.fdt + OFF_SIZE_DT_STRINGS);
  t.structure_size = be32(t.fdt + OFF_SIZE_DT_STRUCT);
  return t;
}

int32_t tree_node(const TreeView& tree, const char* path) {
  uint32_t components = 0;
  {
    const char* b;
    uint32_t l;
    while (path_component(path, components, &b, &l)) ++components;
  }
  // depth: nodes open around the position (the root is depth 1 once open); matched: how
  // many of the path's components the open nodes match, from the root down.
  uint32_t depth = 0;
  uint32_t matched = 0;
  uint32_t pos = 0;
  while (tree.structure_size - pos >= 4) {
    const uint32_t at = pos;
    const uint32_t token = be32(tree.structure + pos);
    pos += 4;
    if (token == FDT_BEGIN_NODE) {
      const uint8_t* name = tree.structure + pos;
      uint32_t len = 0;
      while (name[len] != 0) ++len;
      pos = fdt_align4(pos + len + 1);
      ++depth;
      if (depth == 1) {
        if (components == 0) return static_cast<int32_t>(at);
        continue;
      }
      const char* want;
      uint32_t want_len;
      if (depth == matched + 2 && path_component(path, matched, &want, &want_len) &&
          name_is(name, want, want_len)) {
        if (++matched == components) return static_cast<int32_t>(at);
      }
    } else if (token == FDT_END_NODE) {
      if (depth == matched + 1 && matched > 0) --matched;
      if (depth == 0) return -1;
      --depth;
    } else if (token == FDT_PROP) {
      const uint32_t len = be32(tree.structure + pos);
      pos = fdt_align4(pos + 8 + len);
    } else if (token != FDT_NOP) {
      return -1;  // FDT_END, or a token that validation would have refused
    }
  }
  return -1;
}

TreeProperty tree_property(const TreeView& tree, int32_t node, const char* name) {
  TreeProperty found;
  if (node < 0) return found;
  uint32_t pos = static_cast<uint32_t>(node) + 4;
  {
    uint32_t len = 0;
    while (tree.structure[pos + len] != 0) ++len;
    pos = fdt_align4(pos + len + 1);
  }
  const uint32_t want_len = c_length(name);
  // Properties come before the subnodes: the first other token ends the search.
  while (tree.structure_size - pos >= 4) {
    const uint32_t token = be32(tree.structure + pos);
    pos += 4;
    if (token == FDT_NOP) continue;
    if (token != FDT_PROP) break;
    const uint32_t len = be32(tree.structure + pos);
    const uint32_t nameoff = be32(tree.structure + pos + 4);
    const uint8_t* value = tree.structure + pos + 8;
    if (nameoff < tree.strings_size && name_is(tree.strings + nameoff, name, want_len)) {
      found.value = value;
      found.length = len;
      return found;
    }
    pos = fdt_align4(pos + 8 + len);
  }
  return found;
}

bool tree_property_u32(const TreeProperty& prop, uint32_t* out) {
  if (prop.value == nullptr || prop.length != 4) return false;
  *out = be32(prop.value);
  return true;
}

bool tree_property_u64(const TreeProperty& prop, uint64_t* out) {
  if (prop.value == nullptr || prop.length != 8) return false;
  *out = (uint64_t{be32(prop.value)} << 32) | be32(prop.value + 4);
  return true;
}
