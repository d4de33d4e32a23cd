// The device tree that the firmware publishes as a configuration table.
#pragma once

#include <stdint.h>

// The tree registered under EFI_DTB_TABLE_GUID, when fdt_check_header accepts it (which also
// asks for a start at a multiple of 8 bytes), with *size_out set to its header's totalsize.
// NULL, with *size_out untouched, when there is no such table or its header is refused; a
// refusal is reported as an error. The tree stays the firmware's: neither copied nor freed.
void* tree_from_configuration_table(uint32_t* size_out);
