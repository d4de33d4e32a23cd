// This library in the table of fdt_api.h.
#include "lib/fdt/libfdt.h"
#include "lib/fdt/test/fdt_api.h"

const FdtApi ours_api = {
    "ours",
    fdt_check_header, fdt_open_into, fdt_pack, fdt_path_offset, fdt_subnode_offset,
    fdt_add_subnode, fdt_next_node, fdt_getprop, fdt_setprop, fdt_setprop_inplace,
    fdt_num_mem_rsv, fdt_del_mem_rsv, fdt_create_empty_tree,
    {FDT_ERR_NOTFOUND, FDT_ERR_EXISTS, FDT_ERR_NOSPACE, FDT_ERR_BADOFFSET, FDT_ERR_BADPATH,
     FDT_ERR_BADPHANDLE, FDT_ERR_BADSTATE, FDT_ERR_TRUNCATED, FDT_ERR_BADMAGIC,
     FDT_ERR_BADVERSION, FDT_ERR_BADSTRUCTURE, FDT_ERR_BADLAYOUT, FDT_ERR_INTERNAL,
     FDT_ERR_BADNCELLS, FDT_ERR_BADVALUE, FDT_ERR_BADOVERLAY, FDT_ERR_NOPHANDLES,
     FDT_ERR_BADFLAGS, FDT_ERR_ALIGNMENT, FDT_ERR_MAX},
    {FDT_MAGIC, FDT_BEGIN_NODE, FDT_END_NODE, FDT_PROP, FDT_NOP, FDT_END},
};
