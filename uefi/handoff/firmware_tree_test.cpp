#include "uefi/handoff/firmware_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "lib/fdt/libfdt.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/live_firmware.h"

namespace {

using fake_efi::FakeFirmware;

constexpr uint32_t DEAD = 0xDEADBEEF;
constexpr int TREE_SIZE = 256;
const std::string REFUSED =
    "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n";

struct Found {
  void* tree;
  uint32_t size = DEAD;
  std::string messages;
};

// Looks the tree up with `table` (or nothing) under EFI_DTB_TABLE_GUID.
Found look_up(void* table) {
  LiveFirmware live;
  FakeFirmware& fw = live.fw;
  if (table != nullptr) fw.install_table(EFI_DTB_TABLE_GUID, table);
  fw.install_table(ORVIK_EFI_SEED_TABLE_GUID, &fw);  // another table in front of nothing
  Found out;
  out.tree = tree_from_configuration_table(&out.size);
  out.messages = fw.output_text();
  std::erase(out.messages, '\r');
  return out;
}

TEST(FirmwareTree, HeaderDecides) {
  // Room for a tree at a multiple of 8 bytes and at 4 past one.
  alignas(8) static UINT8 room[TREE_SIZE + 8];
  struct Case {
    const char* what;
    size_t offset;                       // of the tree in room
    std::function<void(UINT8*)> damage;  // applied to a valid tree
    bool accepted;
  };
  auto set_word = [](UINT8* tree, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) tree[offset + i] = static_cast<UINT8>(value >> (24 - 8 * i));
  };
  const Case cases[] = {
      {"a valid tree", 0, [](UINT8*) {}, true},
      {"no magic", 0, [&](UINT8* t) { set_word(t, offsetof(FdtHeader, magic), 0xd00dfeee); },
       false},
      {"a version this library does not read", 0,
       [&](UINT8* t) { set_word(t, offsetof(FdtHeader, version), 15); }, false},
      {"the strings block past totalsize", 0,
       [&](UINT8* t) { set_word(t, offsetof(FdtHeader, size_dt_strings), TREE_SIZE); }, false},
      {"a tree 4 bytes past a multiple of 8", 4, [](UINT8*) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(room, 0, sizeof room);
    UINT8* tree = room + c.offset;
    alignas(8) UINT8 made[TREE_SIZE];
    ASSERT_EQ(fdt_create_empty_tree(made, TREE_SIZE), 0);
    std::memcpy(tree, made, TREE_SIZE);
    c.damage(tree);
    const Found f = look_up(tree);
    if (c.accepted) {
      EXPECT_EQ(f.tree, tree);
      EXPECT_EQ(f.size, static_cast<uint32_t>(TREE_SIZE)) << "the header's totalsize";
      EXPECT_EQ(f.messages, "");
    } else {
      EXPECT_EQ(f.tree, nullptr);
      EXPECT_EQ(f.size, DEAD) << "the size is left untouched";
      EXPECT_EQ(f.messages, REFUSED);
    }
  }
}

TEST(FirmwareTree, NoTable) {
  const Found f = look_up(nullptr);
  EXPECT_EQ(f.tree, nullptr);
  EXPECT_EQ(f.size, DEAD);
  EXPECT_EQ(f.messages, "");
}

}  // namespace
