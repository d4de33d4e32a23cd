// Renames the library's public functions to orvik_fdt_*, so that a host test program can link
// this library and the system's libfdt side by side and compare them. Included by libfdt.h
// when ORVIK_FDT_PREFIX is defined (only the comparison builds define it).
#pragma once

#define fdt_check_header      orvik_fdt_check_header
#define fdt_open_into         orvik_fdt_open_into
#define fdt_pack              orvik_fdt_pack
#define fdt_path_offset       orvik_fdt_path_offset
#define fdt_subnode_offset    orvik_fdt_subnode_offset
#define fdt_add_subnode       orvik_fdt_add_subnode
#define fdt_next_node         orvik_fdt_next_node
#define fdt_getprop           orvik_fdt_getprop
#define fdt_setprop           orvik_fdt_setprop
#define fdt_setprop_inplace   orvik_fdt_setprop_inplace
#define fdt_num_mem_rsv       orvik_fdt_num_mem_rsv
#define fdt_del_mem_rsv       orvik_fdt_del_mem_rsv
#define fdt_create_empty_tree orvik_fdt_create_empty_tree
#define fdt32_ld              orvik_fdt32_ld
#define fdt_header_word       orvik_fdt_header_word
#define fdt_magic             orvik_fdt_magic
#define fdt_totalsize         orvik_fdt_totalsize
#define fdt_off_dt_struct     orvik_fdt_off_dt_struct
#define fdt_off_dt_strings    orvik_fdt_off_dt_strings
#define fdt_off_mem_rsvmap    orvik_fdt_off_mem_rsvmap
#define fdt_version           orvik_fdt_version
#define fdt_last_comp_version orvik_fdt_last_comp_version
#define fdt_boot_cpuid_phys   orvik_fdt_boot_cpuid_phys
#define fdt_size_dt_strings   orvik_fdt_size_dt_strings
#define fdt_size_dt_struct    orvik_fdt_size_dt_struct
#define fdt_detail            orvik_fdt_detail
