// The record list for the re-entry's cleans: its room, its end mark, ranges that reach 4 GiB,
// and the final memory map read from the tree.
#include "uefi/handoff/kernel_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/byte_order.h"
#include "lib/fdt/libfdt.h"
#include "uefi/handoff/tree_rebuild.h"

namespace {

std::vector<KernelRecord> listed(const KernelRecordList& list) {
  std::vector<KernelRecord> out;
  for (const KernelRecord& r : list.records) {
    if (r.size == 0) break;
    out.push_back(r);
  }
  return out;
}

TEST(KernelRecords, RoomEndMarkAndTheTopOfMemory) {
  KernelRecordList list;
  for (KernelRecord& r : list.records) r = {0xA5A5A5A5, 0xA5A5A5A5};
  list.records[0] = {0, 0};
  add_kernel_record(&list, 0x1000, 0);  // nothing to clean: not listed
  for (uint32_t i = 0; i < KERNEL_RECORDS_MAX + 3; ++i)
    add_kernel_record(&list, 0x10000 * (i + 1), 16);
  const auto records = listed(list);
  ASSERT_EQ(records.size(), size_t{KERNEL_RECORDS_MAX});
  EXPECT_EQ(records.back().start, 0x10000u * KERNEL_RECORDS_MAX);
  EXPECT_EQ(list.records[KERNEL_RECORDS_MAX].size, 0u) << "the end mark stays in the last slot";

  const struct {
    uint32_t start, size, listed_size;
  } cases[] = {
      {0xFFFFF000, 0x1000, 0x1000},  // ends exactly at 4 GiB
      {0xFFFFF000, 0x2000, 0x1000},  // would pass it: cut there
      {0xFFFFFFFF, 0xFFFFFFFF, 1},
      {0x00000000, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    KernelRecordList one{};
    add_kernel_record(&one, c.start, c.size);
    ASSERT_EQ(listed(one).size(), 1u);
    EXPECT_EQ(one.records[0].start, c.start);
    EXPECT_EQ(one.records[0].size, c.listed_size);
    EXPECT_EQ(one.records[1].size, 0u);
  }
}

// The map's place and size come from /chosen; a tree without them adds nothing.
TEST(KernelRecords, FinalMemoryMapFromTheTree) {
  std::vector<uint8_t> tree(4096);
  ASSERT_EQ(fdt_create_empty_tree(tree.data(), static_cast<int>(tree.size())), 0);
  KernelRecordList list{};
  list_final_memory_map(&list, tree.data());
  EXPECT_EQ(list.records[0].size, 0u) << "no /chosen";

  const int chosen = fdt_add_subnode(tree.data(), 0, "chosen");
  ASSERT_GE(chosen, 0);
  uint8_t start[8], size[4];
  store_be64(start, 0x7C528010);
  store_be32(size, 1248);
  ASSERT_EQ(fdt_setprop(tree.data(), chosen, ChosenProperties::MMAP_START, start, 8), 0);
  list_final_memory_map(&list, tree.data());
  EXPECT_EQ(list.records[0].size, 0u) << "no size";

  ASSERT_EQ(fdt_setprop(tree.data(), chosen, ChosenProperties::MMAP_SIZE, size, 4), 0);
  list_final_memory_map(&list, tree.data());
  EXPECT_EQ(list.records[0].start, 0x7C528010u);
  EXPECT_EQ(list.records[0].size, 1248u);

  // A map above 4 GiB is out of the image's reach: not listed.
  KernelRecordList high{};
  store_be64(start, 0x17C528010ull);
  ASSERT_EQ(fdt_setprop_inplace(tree.data(), chosen, ChosenProperties::MMAP_START, start, 8), 0);
  list_final_memory_map(&high, tree.data());
  EXPECT_EQ(high.records[0].size, 0u);
}

}  // namespace
