/*
 * Tests the lookup on a system table owned by the fixture: each test fills in the array and count,
 * points the global system_table at it and compares the pointers returned.
 */
#include "uefi/core/config_table.h"

#include <gtest/gtest.h>

#include "efi/system_table.h"
#include "uefi/core/system_table.h"

namespace {

constexpr EFI_GUID G1 = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb}};
constexpr EFI_GUID G2 = {
    0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
// G1 but for its last byte, and but for its first.
constexpr EFI_GUID G1_LAST = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbc}};
constexpr EFI_GUID G1_FIRST = {
    0x11111110, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb}};

class ConfigTableTest : public ::testing::Test {
 protected:
  // `st` is destroyed with the fixture, so the global must not keep its address.
  void TearDown() override { system_table = nullptr; }
  EFI_SYSTEM_TABLE st{};
};

TEST_F(ConfigTableTest, FirstEqualEntryWins) {
  // Only the addresses matter, as distinct pointers that tell the entries apart.
  int a, b, c;
  EFI_CONFIGURATION_TABLE entries[] = {{G2, &a}, {G1, &b}, {G1, &c}};
  st.ConfigurationTable = entries;
  st.NumberOfTableEntries = 3;
  system_table = &st;
  EXPECT_EQ(find_configuration_table(G1), &b);
  EXPECT_EQ(find_configuration_table(G2), &a);
  EXPECT_EQ(find_configuration_table(G1_LAST), nullptr);
  EXPECT_EQ(find_configuration_table(G1_FIRST), nullptr);
  // Entries past the count are not looked at.
  st.NumberOfTableEntries = 1;
  // Both G1 entries are still in the array, but the count now covers only the G2 entry.
  EXPECT_EQ(find_configuration_table(G1), nullptr);
}

TEST_F(ConfigTableTest, EmptyArray) {
  // A count of 0 ends the loop before the null array is read.
  st.ConfigurationTable = nullptr;
  st.NumberOfTableEntries = 0;
  system_table = &st;
  EXPECT_EQ(find_configuration_table(G1), nullptr);
  EXPECT_EQ(find_configuration_table(EFI_GUID{}), nullptr);
}

}  // namespace
