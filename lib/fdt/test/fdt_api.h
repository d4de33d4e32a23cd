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

extern const FdtApi OURS_API;
extern const FdtApi LIBFDT_API;

// An FdtApi over the libfdt names in scope where it is expanded: each table's file expands it
// after the one library header it includes.
#define FDT_API_TABLE(name)                                                                \
  {                                                                                        \
    name, fdt_check_header, fdt_open_into, fdt_pack, fdt_path_offset, fdt_subnode_offset,  \
        fdt_add_subnode, fdt_next_node, fdt_getprop, fdt_setprop, fdt_setprop_inplace,     \
        fdt_num_mem_rsv, fdt_del_mem_rsv, fdt_create_empty_tree,                           \
        {FDT_ERR_NOTFOUND,   FDT_ERR_EXISTS,     FDT_ERR_NOSPACE,      FDT_ERR_BADOFFSET,  \
         FDT_ERR_BADPATH,    FDT_ERR_BADPHANDLE, FDT_ERR_BADSTATE,     FDT_ERR_TRUNCATED,  \
         FDT_ERR_BADMAGIC,   FDT_ERR_BADVERSION, FDT_ERR_BADSTRUCTURE, FDT_ERR_BADLAYOUT,  \
         FDT_ERR_INTERNAL,   FDT_ERR_BADNCELLS,  FDT_ERR_BADVALUE,     FDT_ERR_BADOVERLAY, \
         FDT_ERR_NOPHANDLES, FDT_ERR_BADFLAGS,   FDT_ERR_ALIGNMENT,    FDT_ERR_MAX},       \
    {                                                                                      \
      FDT_MAGIC, FDT_BEGIN_NODE, FDT_END_NODE, FDT_PROP, FDT_NOP, FDT_END                  \
    }                                                                                      \
  }
