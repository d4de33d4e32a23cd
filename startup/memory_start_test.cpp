#include "startup/memory_start.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> load(const std::string& name) {
  std::ifstream f(std::string(MEMORY_START_TESTDATA) + "/" + name + ".dtb", std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return {std::istreambuf_iterator<char>(f), {}};
}

struct Case {
  const char* fixture;
  uint32_t proposed;
  uint32_t expected;
  const char* why;
};

const Case CASES[] = {
    {"cells_1", 0x40000000, 0x40000000, "proposal at a region's base"},
    {"cells_1", 0x47FFFFFF, 0x47FFFFFF, "proposal at a region's last byte"},
    {"cells_1", 0x48000000, 0x40000000, "proposal at a region's end is outside it"},
    {"cells_1", 0x00000000, 0x40000000, "proposal below every region"},
    {"cells_absent", 0x40000000, 0x40200000, "absent counts are 1; 1 MiB past 2 MiB rounds up"},
    {"cells_short", 0x40000000, 0x40200000, "counts shorter than a cell are 1"},
    {"cells_2", 0xF0000000, 0xF0000000, "a 4 GiB region from 0x80000000 holds the proposal"},
    {"cells_2", 0x40000000, 0x80000000, "entry above 4 GiB skipped"},
    {"size_cells_3", 0x40000000, 0x40000000, "size count above 2 keeps the proposal"},
    {"address_cells_3", 0x40000000, 0x40000000, "address count above 2 keeps the proposal"},
    {"address_cells_0", 0x40000000, 0x40000000, "address count 0 keeps the proposal"},
    {"size_cells_0", 0x40000000, 0x40000000, "size count 0 keeps the proposal"},
    {"nested", 0x40000000, 0x40400000, "memory node at depth, root counts apply"},
    {"usable_memory", 0x40000000, 0x40400000, "usable memory wins over reg"},
    {"usable_memory", 0x40300000, 0x40300000, "proposal inside the usable memory"},
    {"usable_memory_short", 0x40000000, 0x40000000, "short usable memory: node skipped, not reg"},
    {"regions", 0x44000000, 0x44000000, "inside a region although another lies lower"},
    {"regions", 0x30000000, 0x20200000, "size 0 ignored; 'memoryx' is no memory node"},
    {"trailing_cells", 0x00000000, 0x40200000, "extra cell and partial cell ignored"},
    {"trailing_cells", 0x50000000, 0x50000000, "the whole entry before a partial cell counts"},
    {"high_base", 0x40000000, 0x40000000, "lowest base past 0xFFE00000 keeps the proposal"},
    {"top_base", 0x40000000, 0x40000000, "a base of 0xFFFFFFFF is no region"},
    {"zero_base", 0x40000000, 0x00000000, "lowest base 0 stays 0"},
    {"no_memory", 0x40000000, 0x40000000, "no memory node"},
};

TEST(SelectMemoryStart, FixtureTable) {
  for (const auto& c : CASES) {
    const auto tree = load(c.fixture);
    EXPECT_EQ(select_memory_start(c.proposed, tree.data()), c.expected)
        << c.fixture << ": " << c.why;
  }
}

TEST(SelectMemoryStart, OtherBootDataKeepsTheProposal) {
  EXPECT_EQ(select_memory_start(0x40000000, nullptr), 0x40000000u);
  // An ATAG list: ATAG_CORE (size 5, tag 0x54410001), ...
  const uint32_t atags[] = {5, 0x54410001, 0, 4096, 0, 0, 0};
  EXPECT_EQ(select_memory_start(0x40000000, atags), 0x40000000u);
  auto tree = load("cells_1");
  tree[3] ^= 1;  // the magic word alone decides what the boot data is
  EXPECT_EQ(select_memory_start(0x00000000, tree.data()), 0x00000000u);
}

TEST(SelectMemoryStart, WalkErrorEndsTheWalkWithTheRegionsSeenSoFar) {
  auto tree = load("walk_error");
  EXPECT_EQ(select_memory_start(0x80000000, tree.data()), 0x20000000u) << "intact tree";
  // Corrupt the begin-node tag of "zzz": the walk stops before the lower region.
  const char name[] = "zzz";
  auto* at = static_cast<uint8_t*>(memmem(tree.data(), tree.size(), name, sizeof name));
  ASSERT_NE(at, nullptr);
  at[-1] = 0x77;
  EXPECT_EQ(select_memory_start(0x80000000, tree.data()), 0x40200000u);
}

// A version 17 tree whose root holds `reg` = <0x20000000 0x01000000> and then `device_type`
// with the given value, the last bytes of the tree: the strings block comes before the
// structure block, which ends right after the value (no end tags).
std::vector<uint8_t> root_memory_tree(const std::string& type) {
  std::vector<uint8_t> t;
  auto u32 = [&t](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) t.push_back(static_cast<uint8_t>(v >> shift));
  };
  const char strings[] = "reg\0device_type";  // with its final NUL: 16 bytes
  const uint32_t header = 40, rsvmap = 16, strings_size = sizeof strings;
  const uint32_t struct_size = 8 + 12 + 8 + 12 + static_cast<uint32_t>(type.size());
  const uint32_t total = header + rsvmap + strings_size + struct_size;
  for (uint32_t v : {0xd00dfeedu, total, header + rsvmap + strings_size, header + rsvmap, header,
                     17u, 16u, 0u, strings_size, struct_size})
    u32(v);
  t.resize(header + rsvmap, 0);
  t.insert(t.end(), strings, strings + sizeof strings);
  u32(1);  // begin node, name ""
  u32(0);
  u32(3);  // property reg
  u32(8);
  u32(0);
  u32(0x20000000);
  u32(0x01000000);
  u32(3);  // property device_type
  u32(static_cast<uint32_t>(type.size()));
  u32(4);
  t.insert(t.end(), type.begin(), type.end());
  EXPECT_EQ(t.size(), total);
  return t;
}

TEST(SelectMemoryStart, DeviceTypeIsReadWithinItsLength) {
  // "memory" without its NUL as the tree's last six bytes, a tree of 118 bytes in an
  // allocation of its own size (the sanitized run reports any read past it): no memory node.
  const auto cut = root_memory_tree("memory");
  ASSERT_EQ(cut.size(), 118u);
  EXPECT_EQ(select_memory_start(0x40000000, cut.data()), 0x40000000u);
  // Whatever byte follows the tree in memory, the answer stays the same.
  for (const uint8_t after : {0x00, 0x78}) {
    auto followed = cut;
    followed.push_back(after);
    EXPECT_EQ(select_memory_start(0x40000000, followed.data()), 0x40000000u) << int{after};
  }
  // Well-formed values: the text "memory" with its NUL, alone or first of a list, makes a
  // memory node; other texts do not.
  for (const std::string& type : {std::string("memory", 7), std::string("memory\0x", 9)})
    EXPECT_EQ(select_memory_start(0x40000000, root_memory_tree(type).data()), 0x20000000u)
        << type.size();
  for (const std::string& type : {std::string("memor", 6), std::string("memoryx", 8)})
    EXPECT_EQ(select_memory_start(0x40000000, root_memory_tree(type).data()), 0x40000000u)
        << type.size();
}

TEST(ReadRootCellCount, ValuesPassUnjudged) {
  EXPECT_EQ(read_root_cell_count(load("cells_2").data(), "#size-cells"), 2u);
  EXPECT_EQ(read_root_cell_count(load("size_cells_3").data(), "#size-cells"), 3u);
  EXPECT_EQ(read_root_cell_count(load("address_cells_0").data(), "#address-cells"), 0u);
  EXPECT_EQ(read_root_cell_count(load("cells_absent").data(), "#size-cells"), 1u);
  EXPECT_EQ(read_root_cell_count(load("cells_short").data(), "#address-cells"), 1u);
}

}  // namespace
