// The library's interface as a table of functions, filled once with this library (names
// orvik_fdt_*) and once with the system's libfdt, so that a test runs the same calls on both.
// Test code only; each table lives in a file that sees only its own library's header.
#pragma once

#include <stdint.h>

struct FdtApi {
  const char *name;
  int (*check_header)(const void *fdt);
  int (*open_into)(const void *fdt, void *buf, int bufsize);
  int (*pack)(void *fdt);
  int (*path_offset)(const void *fdt, const char *path);
  int (*subnode_offset)(const void *fdt, int parentoffset, const char *name);
  int (*add_subnode)(void *fdt, int parentoffset, const char *name);
  int (*next_node)(const void *fdt, int offset, int *depth);
  const void *(*getprop)(const void *fdt, int nodeoffset, const char *name, int *lenp);
  int (*setprop)(void *fdt, int nodeoffset, const char *name, const void *val, int len);
  int (*setprop_inplace)(void *fdt, int nodeoffset, const char *name, const void *val, int len);
  int (*num_mem_rsv)(const void *fdt);
  int (*del_mem_rsv)(void *fdt, int n);
  int (*create_empty_tree)(void *buf, int bufsize);
  // FDT_ERR_NOTFOUND ... FDT_ERR_ALIGNMENT in that order, then FDT_ERR_MAX.
  int error_codes[20];
  // FDT_MAGIC, FDT_BEGIN_NODE, FDT_END_NODE, FDT_PROP, FDT_NOP, FDT_END.
  uint32_t tokens[6];
};

extern const FdtApi ours_api;
extern const FdtApi libfdt_api;
