// Property lookup and in-place value writes.
#include <string.h>

#include "lib/fdt/fdt_internal.h"

namespace fdt_detail {
namespace {

// Whether the string at stroffset in the strings block is name[0, namelen). The string must
// end inside the block: inside totalsize and, from version 17 on, inside size_dt_strings.
bool string_equals(const void *fdt, uint32_t stroffset, const char *name, int namelen) {
  if (stroffset > SIZE_LIMIT) {
    return false;
  }
  uint64_t start = uint64_t{fdt_off_dt_strings(fdt)} + stroffset;
  uint64_t total = fdt_totalsize(fdt);
  if (start >= total) {
    return false;
  }
  uint64_t room = total - start;
  if (fdt_version(fdt) >= EDIT_VERSION) {
    uint32_t size = fdt_size_dt_strings(fdt);
    if (stroffset >= size) {
      return false;
    }
    if (size - stroffset < room) {
      room = size - stroffset;
    }
  }
  const uint8_t *s = bytes(fdt) + uint32_t(start);
  auto *nul = static_cast<const uint8_t *>(memchr(s, 0, size_t(room)));
  return nul && nul - s == namelen && memcmp(s, name, size_t(namelen)) == 0;
}

}  // namespace

int find_property(const void *fdt, int node, const char *name, int namelen, int *lenp) {
  // A header that fails the probe has no readable strings: no name matches then.
  bool strings_readable = probe_read(fdt) == 0;
  int offset = check_node_offset(fdt, node);
  if (offset < 0) {
    return offset;
  }
  for (;;) {
    int next;
    uint32_t tag = next_tag(fdt, offset, &next);
    if (tag == FDT_PROP) {
      const uint8_t *prop = bytes(fdt) + (fdt_off_dt_struct(fdt) + uint32_t(offset));
      if (strings_readable && string_equals(fdt, load32(prop + 8), name, namelen)) {
        *lenp = int(load32(prop + 4));
        return offset;
      }
    } else if (tag == FDT_END) {
      return next >= 0 ? -FDT_ERR_BADSTRUCTURE : next;
    } else if (tag != FDT_NOP) {
      return -FDT_ERR_NOTFOUND;  // the node's properties end at its first child or its end
    }
    offset = next;
  }
}

}  // namespace fdt_detail

using namespace fdt_detail;

const void *fdt_getprop(const void *fdt, int nodeoffset, const char *name, int *lenp) {
  int len = 0;
  int offset = find_property(fdt, nodeoffset, name, int(strlen(name)), &len);
  if (lenp) {
    *lenp = offset < 0 ? offset : len;
  }
  if (offset < 0) {
    return nullptr;
  }
  return bytes(fdt) + fdt_off_dt_struct(fdt) + uint32_t(offset) + PROPERTY_HEADER_SIZE;
}

int fdt_setprop_inplace(void *fdt, int nodeoffset, const char *name, const void *val, int len) {
  int old_len = 0;
  int offset = find_property(fdt, nodeoffset, name, int(strlen(name)), &old_len);
  if (offset < 0) {
    return offset;
  }
  if (old_len != len) {
    return -FDT_ERR_NOSPACE;
  }
  if (len) {
    memcpy(bytes(fdt) + fdt_off_dt_struct(fdt) + uint32_t(offset) + PROPERTY_HEADER_SIZE, val,
           size_t(len));
  }
  return 0;
}
