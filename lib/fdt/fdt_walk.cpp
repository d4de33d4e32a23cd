// Walking the structure block: tokens, nodes, children and paths.
#include <string.h>

#include "lib/fdt/fdt_internal.h"

namespace fdt_detail {
namespace {

// Bytes of the structure block that can be read from offset on: inside totalsize and, from
// version 17 on, inside size_dt_struct. Version 16 headers have no structure size.
uint32_t struct_room(const void *fdt, int offset) {
  if (offset < 0) {
    return 0;
  }
  uint64_t start = uint64_t{fdt_off_dt_struct(fdt)} + uint32_t(offset);
  uint64_t total = fdt_totalsize(fdt);
  if (start >= total) {
    return 0;
  }
  uint64_t room = total - start;
  if (fdt_version(fdt) >= EDIT_VERSION) {
    uint32_t size = fdt_size_dt_struct(fdt);
    if (uint32_t(offset) >= size) {
      return 0;
    }
    if (size - uint32_t(offset) < room) {
      room = size - uint32_t(offset);
    }
  }
  return uint32_t(room);
}

// Node name compare: equal, or equal up to a unit address when the name asked for has none.
bool name_matches(const char *node, const char *name, int namelen) {
  size_t len = size_t(namelen);
  if (strlen(node) < len || memcmp(node, name, len) != 0) {
    return false;
  }
  return node[len] == '\0' || (node[len] == '@' && !memchr(name, '@', len));
}

}  // namespace

uint32_t next_tag(const void *fdt, int offset, int *next) {
  uint32_t room = struct_room(fdt, offset);
  *next = -FDT_ERR_TRUNCATED;
  if (room < TAG_SIZE) {
    return FDT_END;
  }
  const uint8_t *p = bytes(fdt) + (fdt_off_dt_struct(fdt) + uint32_t(offset));
  uint32_t tag = load32(p);
  uint32_t len = TAG_SIZE;
  *next = -FDT_ERR_BADSTRUCTURE;
  if (tag == FDT_BEGIN_NODE) {
    // The name must end inside the block.
    auto *nul = static_cast<const uint8_t *>(memchr(p + TAG_SIZE, 0, room - TAG_SIZE));
    if (!nul) {
      return FDT_END;
    }
    len = uint32_t(nul + 1 - p);
  } else if (tag == FDT_PROP) {
    if (room < PROPERTY_HEADER_SIZE || load32(p + 4) > room - PROPERTY_HEADER_SIZE) {
      return FDT_END;
    }
    len = PROPERTY_HEADER_SIZE + load32(p + 4);
  } else if (tag != FDT_END && tag != FDT_END_NODE && tag != FDT_NOP) {
    return FDT_END;
  }
  uint64_t end = (uint64_t(offset) + len + 3) & ~uint64_t{3};
  if (end > SIZE_LIMIT) {
    return FDT_END;
  }
  *next = int(end);
  return tag;
}

int check_node_offset(const void *fdt, int offset) {
  int next;
  if (offset < 0 || (offset & 3) || next_tag(fdt, offset, &next) != FDT_BEGIN_NODE) {
    return -FDT_ERR_BADOFFSET;
  }
  return next;
}

const char *node_name(const void *fdt, int offset) {
  return reinterpret_cast<const char *>(bytes(fdt) + fdt_off_dt_struct(fdt) + uint32_t(offset) +
                                        TAG_SIZE);
}

int subnode_offset_namelen(const void *fdt, int offset, const char *name, int namelen) {
  int err = probe_read(fdt);
  if (err) {
    return err;
  }
  // Every offset that fdt_next_node hands back at depth 1 is a checked FDT_BEGIN_NODE whose
  // name ends inside the block.
  int depth = 0;
  for (; offset >= 0 && depth >= 0; offset = fdt_next_node(fdt, offset, &depth)) {
    if (depth == 1 && name_matches(node_name(fdt, offset), name, namelen)) {
      return offset;
    }
  }
  return depth < 0 ? -FDT_ERR_NOTFOUND : offset;
}

}  // namespace fdt_detail

using namespace fdt_detail;

int fdt_next_node(const void *fdt, int offset, int *depth) {
  int next = 0;
  if (offset >= 0 && (next = check_node_offset(fdt, offset)) < 0) {
    return next;
  }
  uint32_t tag;
  do {
    offset = next;
    tag = next_tag(fdt, offset, &next);
    if (tag == FDT_BEGIN_NODE) {
      if (depth) {
        ++*depth;
      }
    } else if (tag == FDT_END_NODE) {
      if (depth && --*depth < 0) {
        return next;
      }
    } else if (tag == FDT_END) {
      // The end of the block ends a walk without depth, even without an FDT_END token.
      if (next >= 0 || (next == -FDT_ERR_TRUNCATED && !depth)) {
        return -FDT_ERR_NOTFOUND;
      }
      return next;
    }
  } while (tag != FDT_BEGIN_NODE);
  return offset;
}

int fdt_subnode_offset(const void *fdt, int parentoffset, const char *name) {
  return subnode_offset_namelen(fdt, parentoffset, name, int(strlen(name)));
}

int fdt_path_offset(const void *fdt, const char *path) {
  int err = probe_read(fdt);
  if (err) {
    return err;
  }
  // Only absolute paths: aliases are not looked up.
  if (*path != '/') {
    return -FDT_ERR_BADPATH;
  }
  int offset = 0;
  for (const char *p = path;;) {
    while (*p == '/') {
      ++p;
    }
    if (*p == '\0') {
      return offset;
    }
    const char *q = p;
    while (*q != '\0' && *q != '/') {
      ++q;
    }
    offset = subnode_offset_namelen(fdt, offset, p, int(q - p));
    if (offset < 0) {
      return offset;
    }
    p = q;
  }
}
