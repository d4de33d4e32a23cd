// Fuzz target: any bytes as the boot loader's device tree, through the RAM-start scan (built
// over this project's device-tree library) and, where the system's libfdt reads the tree
// soundly, through a plain model of the same scan over libfdt; the two answers must agree.
// The tree's buffer ends at its totalsize, so the sanitizers see any read past the tree.
//
// Input: the tree; when at least four bytes follow its totalsize, the first four of them
// (big-endian) are the proposed RAM start, else 0x40000000.
#include <libfdt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "lib/fdt/test/fdt_scenarios.h"
#include "startup/memory_start.h"

namespace {

constexpr uint32_t DEFAULT_PROPOSAL = 0x40000000;

uint32_t model_cell_count(const void* tree, const char* name) {
  const int root = fdt_path_offset(tree, "/");
  if (root < 0) return 1;
  int length = 0;
  const void* value = fdt_getprop(tree, root, name, &length);
  if (value == nullptr || length < 4) return 1;
  return be32(static_cast<const uint8_t*>(value));
}

// The scan as the boot-loader road describes it: the proposal stands without a tree, inside a
// region, or without a usable region; else the lowest base below 4 GiB rounded up to 2 MiB,
// when that is below 4 GiB.
uint32_t model_memory_start(uint32_t proposed, const void* tree) {
  if (be32(static_cast<const uint8_t*>(tree)) != FDT_MAGIC) return proposed;
  const uint32_t ac = model_cell_count(tree, "#address-cells");
  const uint32_t sc = model_cell_count(tree, "#size-cells");
  if (ac < 1 || ac > 2 || sc < 1 || sc > 2) return proposed;
  uint64_t lowest = UINT64_MAX;
  for (int node = fdt_next_node(tree, -1, nullptr); node >= 0;
       node = fdt_next_node(tree, node, nullptr)) {
    int length = 0;
    const void* type = fdt_getprop(tree, node, "device_type", &length);
    if (type == nullptr || length < 7 || memcmp(type, "memory", 7) != 0) continue;
    const void* regions = fdt_getprop(tree, node, "orvik,usable-memory", &length);
    if (regions == nullptr) regions = fdt_getprop(tree, node, "reg", &length);
    if (regions == nullptr || length < 0) continue;
    std::vector<uint32_t> cells;
    for (int i = 0; i + 4 <= length; i += 4)
      cells.push_back(be32(static_cast<const uint8_t*>(regions) + i));
    for (size_t e = 0; e + ac + sc <= cells.size(); e += ac + sc) {
      const uint64_t size =
          sc == 1 ? cells[e + ac] : uint64_t{cells[e + ac]} << 32 | cells[e + ac + 1];
      if (size == 0 || (ac == 2 && cells[e] != 0)) continue;
      const uint64_t base = cells[e + ac - 1];
      if (base <= proposed && proposed < base + size) return proposed;
      lowest = std::min(lowest, base);
    }
  }
  if (lowest >= 0xFFFFFFFF) return proposed;  // no region, or only one at the very top
  const uint64_t start = (lowest + 0x1FFFFF) & ~uint64_t{0x1FFFFF};
  return start > 0xFFFFFFFF ? proposed : uint32_t(start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 40 || size > (1 << 16)) return 0;
  const uint32_t total = std::clamp<uint32_t>(be32(data + 4), 40, uint32_t(size));
  uint32_t proposed = DEFAULT_PROPOSAL;
  if (size >= size_t{total} + 4) proposed = be32(data + total);
  Blob tree(data, data + total);
  set_be32(tree.data() + 4, total);

  const uint32_t ours = select_memory_start(proposed, tree.data());
  if (libfdt_reads_soundly(tree.data(), tree.size())) {
    const uint32_t model = model_memory_start(proposed, tree.data());
    if (ours != model) {
      fprintf(stderr, "memory_start_fuzz: proposal 0x%08x: scan 0x%08x, model 0x%08x\n", proposed,
              ours, model);
      abort();
    }
  }
  return 0;
}
