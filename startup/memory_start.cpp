#include "startup/memory_start.h"

#include <string.h>
#include "lib/fdt/libfdt.h"

namespace {

constexpr uint32_t KERNEL_BASE_ALIGN = 0x200000;
constexpr uint32_t NO_REGION = 0xFFFFFFFF;
constexpr char MEMORY_TYPE[] = "memory";

// Device-tree cells are big-endian and need not be aligned for the processor.
uint32_t cell(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

}  // namespace

extern "C" uint32_t read_root_cell_count(const void* tree, const char* name) {
  const int root = fdt_path_offset(tree, "/");
  if (root < 0) return 1;
  int length = 0;
  const void* value = fdt_getprop(tree, root, name, &length);
  if (value == nullptr || length <= 3) return 1;
  return cell(value);
}

extern "C" uint32_t select_memory_start(uint32_t proposed, const void* tree) {
  if (tree == nullptr || cell(tree) != FDT_MAGIC) return proposed;
  const uint32_t ac = read_root_cell_count(tree, "#address-cells");
  const uint32_t sc = read_root_cell_count(tree, "#size-cells");
  // An entry needs one or two address cells and one or two size cells; with 0 it would be
  // read from outside the property, or the walk over it would not advance.
  if (ac == 0 || sc == 0 || ac > 2 || sc > 2) return proposed;
  const uint32_t n = ac + sc;

  uint32_t lowest = NO_REGION;
  for (int node = fdt_next_node(tree, -1, nullptr); node >= 0;
       node = fdt_next_node(tree, node, nullptr)) {
    // A memory node's device_type starts with the text "memory" and its NUL, read within the
    // property's own length: a value cut short at the end of the tree is not read past.
    int length = 0;
    const void* type = fdt_getprop(tree, node, "device_type", &length);
    if (type == nullptr || length < static_cast<int>(sizeof MEMORY_TYPE) ||
        memcmp(type, MEMORY_TYPE, sizeof MEMORY_TYPE) != 0)
      continue;
    const auto* regions =
        static_cast<const uint8_t*>(fdt_getprop(tree, node, "orvik,usable-memory", &length));
    if (regions == nullptr)
      regions = static_cast<const uint8_t*>(fdt_getprop(tree, node, "reg", &length));
    if (regions == nullptr) continue;
    const uint32_t cells = static_cast<uint32_t>(length) >> 2;
    for (uint32_t e = 0; e + n <= cells; e += n) {
      const uint8_t* entry = regions + 4 * e;
      const uint8_t* size_cells = entry + 4 * ac;
      const uint64_t size =
          sc == 1 ? cell(size_cells) : uint64_t{cell(size_cells)} << 32 | cell(size_cells + 4);
      if (size == 0) continue;
      if (ac == 2 && cell(entry) != 0) continue;  // memory above 4 GiB
      const uint32_t base = cell(entry + 4 * (ac - 1));
      if (base <= proposed && proposed < uint64_t{base} + size) return proposed;
      if (base < lowest) lowest = base;
    }
  }
  if (lowest == NO_REGION) return proposed;
  const uint32_t start = ((lowest - 1) | (KERNEL_BASE_ALIGN - 1)) + 1;
  // No 2 MiB boundary at or above a base past 0xFFE00000 lies below 4 GiB.
  if (start == 0 && lowest != 0) return proposed;
  return start;
}
