// Edits of an open tree: properties, nodes and reservation entries.
//
// Every edit opens or closes a gap with one move of everything from the gap to the end of the
// strings block; the structure and strings blocks shift behind it, and the header follows.
#include <string.h>

#include "lib/fdt/fdt_internal.h"

namespace fdt_detail {
namespace {

void add_to_header(void *fdt, size_t field, uint32_t delta) {
  set_header(fdt, field, header(fdt, field) + delta);
}

// Replaces old_len bytes at pos by a gap of new_len bytes (left as the moved bytes were).
// The end of the strings block must stay inside totalsize.
int splice(void *fdt, uint32_t pos, uint32_t old_len, uint32_t new_len) {
  uint64_t end = uint64_t{fdt_off_dt_strings(fdt)} + fdt_size_dt_strings(fdt);
  if (uint64_t{pos} + old_len > end) {
    return -FDT_ERR_BADOFFSET;
  }
  if (end - old_len + new_len > fdt_totalsize(fdt)) {
    return -FDT_ERR_NOSPACE;
  }
  uint8_t *p = bytes(fdt) + pos;
  memmove(p + new_len, p + old_len, size_t(end - pos - old_len));
  return 0;
}

int splice_struct(void *fdt, uint32_t pos, uint32_t old_len, uint32_t new_len) {
  int err = splice(fdt, pos, old_len, new_len);
  if (err == 0) {
    add_to_header(fdt, FDT_FIELD(size_dt_struct), new_len - old_len);
    add_to_header(fdt, FDT_FIELD(off_dt_strings), new_len - old_len);
  }
  return err;
}

// Offset in the strings block of the first place holding the len bytes of name (its NUL
// included), which may be the tail of a longer string; appended at the block's end when there
// is none, and *appended set.
int find_or_add_string(void *fdt, const char *name, uint32_t len, bool *appended) {
  uint8_t *table = bytes(fdt) + fdt_off_dt_strings(fdt);
  uint32_t size = fdt_size_dt_strings(fdt);
  *appended = false;
  for (uint32_t i = 0; len <= size && i <= size - len; ++i) {
    if (memcmp(table + i, name, len) == 0) {
      return int(i);
    }
  }
  int err = splice(fdt, fdt_off_dt_strings(fdt) + size, 0, len);
  if (err) {
    return err;
  }
  set_header(fdt, FDT_FIELD(size_dt_strings), size + len);
  memcpy(table + size, name, len);
  *appended = true;
  return int(size);
}

}  // namespace
}  // namespace fdt_detail

using namespace fdt_detail;

int fdt_setprop(void *fdt, int nodeoffset, const char *name, const void *val, int len) {
  int err = probe_write(fdt);
  if (err) {
    return err;
  }
  if (len < 0) {
    return -FDT_ERR_BADVALUE;
  }
  uint32_t namelen = uint32_t(strlen(name));
  uint32_t value_size = tag_align(uint32_t(len));
  int old_len;
  int prop = find_property(fdt, nodeoffset, name, int(namelen), &old_len);
  uint8_t *p;
  if (prop >= 0) {
    uint32_t pos = fdt_off_dt_struct(fdt) + uint32_t(prop);
    err = splice_struct(fdt, pos + PROPERTY_HEADER_SIZE, tag_align(uint32_t(old_len)), value_size);
    if (err) {
      return err;
    }
    p = bytes(fdt) + pos;
  } else {
    if (prop != -FDT_ERR_NOTFOUND) {
      return prop;
    }
    // A new property goes right after the node's name, in front of the others.
    int after_name = check_node_offset(fdt, nodeoffset);
    if (after_name < 0) {
      return after_name;
    }
    bool appended;
    int name_offset = find_or_add_string(fdt, name, namelen + 1, &appended);
    if (name_offset < 0) {
      return name_offset;
    }
    uint32_t pos = fdt_off_dt_struct(fdt) + uint32_t(after_name);
    err = splice_struct(fdt, pos, 0, PROPERTY_HEADER_SIZE + value_size);
    if (err) {
      if (appended) {
        add_to_header(fdt, FDT_FIELD(size_dt_strings), -(namelen + 1));
      }
      return err;
    }
    p = bytes(fdt) + pos;
    store32(p, FDT_PROP);
    store32(p + 8, uint32_t(name_offset));
  }
  store32(p + 4, uint32_t(len));
  if (len) {
    memcpy(p + PROPERTY_HEADER_SIZE, val, size_t(len));
  }
  return 0;
}

int fdt_add_subnode(void *fdt, int parentoffset, const char *name) {
  int err = probe_write(fdt);
  if (err) {
    return err;
  }
  uint32_t namelen = uint32_t(strlen(name));
  int offset = subnode_offset_namelen(fdt, parentoffset, name, int(namelen));
  if (offset >= 0) {
    return -FDT_ERR_EXISTS;
  }
  if (offset != -FDT_ERR_NOTFOUND) {
    return offset;
  }
  // The new node goes after the parent's properties, in front of its first child.
  int next;
  if (next_tag(fdt, parentoffset, &next) != FDT_BEGIN_NODE) {
    return -FDT_ERR_INTERNAL;
  }
  uint32_t tag;
  do {
    offset = next;
    tag = next_tag(fdt, offset, &next);
  } while (tag == FDT_PROP || tag == FDT_NOP);

  uint32_t name_size = tag_align(namelen + 1);
  uint32_t pos = fdt_off_dt_struct(fdt) + uint32_t(offset);
  err = splice_struct(fdt, pos, 0, TAG_SIZE + name_size + TAG_SIZE);
  if (err) {
    return err;
  }
  uint8_t *p = bytes(fdt) + pos;
  store32(p, FDT_BEGIN_NODE);
  memset(p + TAG_SIZE, 0, name_size);
  memcpy(p + TAG_SIZE, name, namelen);
  store32(p + TAG_SIZE + name_size, FDT_END_NODE);
  return offset;
}

int fdt_del_mem_rsv(void *fdt, int n) {
  int err = probe_write(fdt);
  if (err) {
    return err;
  }
  if (n < 0 || n >= fdt_num_mem_rsv(fdt)) {
    return -FDT_ERR_NOTFOUND;
  }
  err = splice(fdt, fdt_off_mem_rsvmap(fdt) + uint32_t(n) * RESERVE_ENTRY_SIZE, RESERVE_ENTRY_SIZE,
               0);
  if (err == 0) {
    add_to_header(fdt, FDT_FIELD(off_dt_struct), -RESERVE_ENTRY_SIZE);
    add_to_header(fdt, FDT_FIELD(off_dt_strings), -RESERVE_ENTRY_SIZE);
  }
  return err;
}
