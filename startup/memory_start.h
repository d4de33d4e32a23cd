// RAM start for the boot-loader road, from the memory nodes of the boot loader's device tree.
//
// Runs before the image's data-address table is corrected and before its zero-initialised
// data is cleared, on the image's stack: it reads the tree, writes nothing and keeps no state.
#pragma once
#include <stdint.h>

extern "C" {
// The RAM start to use: `proposed_start` (the running address rounded down to 128 MiB) when
// there is no device tree, when the proposal lies in one of its memory regions, or when the
// tree gives no usable region; otherwise the lowest region base rounded up to 2 MiB.
uint32_t select_memory_start(uint32_t proposed_start, const void* boot_data);

// The root node's cell count `name` (#address-cells or #size-cells): 1 when the root or the
// property cannot be read or the property is shorter than a cell.
uint32_t read_root_cell_count(const void* tree, const char* name);
}
