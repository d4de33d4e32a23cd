#include "uefi/core/memory_map.h"

#include <gtest/gtest.h>

#include <vector>

#include "uefi/core/system_table.h"
#include "uefi/testing/boot_services_spy.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::MemoryLayout;
using fake_efi::Service;

constexpr UINT32 DEAD = 0xDEADBEEF;

// A map of exactly `descriptors` entries that the pool blocks of the reads leave as it is:
// one conventional range whose top page (where the fake puts a pool block) borders loader
// data of the same attributes, then one-page MMIO ranges with gaps, outside the fake's RAM.
MemoryLayout layout_of(const FakeFirmware& fw, UINTN descriptor_size, size_t descriptors) {
  const EFI_PHYSICAL_ADDRESS base = fw.ram_base();
  MemoryLayout layout{descriptor_size, 1, {}};
  layout.regions.push_back({EfiConventionalMemory, base, 0x4000, EFI_MEMORY_WB});
  layout.regions.push_back({EfiLoaderData, base + 0x4000000, 1, EFI_MEMORY_WB});
  for (size_t i = 2; i < descriptors; ++i) {
    layout.regions.push_back({EfiMemoryMappedIO, 0xF0000000 + 0x2000 * i, 1, EFI_MEMORY_UC});
  }
  return layout;
}

// The caller's words, filled with a pattern that shows which ones were written.
struct Words {
  EFI_MEMORY_DESCRIPTOR* mmap = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(UINTN{DEAD});
  UINTN mmap_size = DEAD, desc_size = DEAD, map_key = DEAD, buffer_size = DEAD;
  UINT32 desc_ver = DEAD;
  MemoryMapQuery query() {
    return {&mmap, &mmap_size, &desc_size, &desc_ver, &map_key, &buffer_size};
  }
};

class FetchMemoryMapTest : public ::testing::Test {
 protected:
  void TearDown() override { system_table = nullptr; }
};

TEST_F(FetchMemoryMapTest, BufferSizesAndRetries) {
  struct Case {
    UINTN descriptor_size;
    size_t descriptors;
    std::vector<UINTN> pool_sizes;  // one per attempt
  };
  const Case cases[] = {
      {40, 12, {1280}},       {40, 24, {1280}},  // exactly 8 descriptors spare
      {40, 25, {1280, 1320}},  // 7 spare: again with the map's size plus 8 descriptors
      {40, 40, {1280, 1920}},  // too small: the size asked for plus 8 descriptors
      {48, 18, {1280}},        // 26 whole descriptors in the first buffer, 8 spare
      {48, 19, {1280, 1296}},  // 7 spare of 48 bytes (9 of 40 bytes would have passed)
      {48, 30, {1280, 1824}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.descriptors << " descriptors of " << c.descriptor_size);
    FakeFirmware fw;
    fw.set_memory_layout(layout_of(fw, c.descriptor_size, c.descriptors));
    fw.set_descriptor_version(3);
    system_table = fw.system_table();
    BootServicesSpy spy(system_table);
    Words w;
    const MemoryMapQuery q = w.query();

    ASSERT_EQ(fetch_memory_map(&q), EFI_SUCCESS);
    EXPECT_EQ(spy.pool_sizes, c.pool_sizes);
    EXPECT_EQ(fw.call_count(Service::GetMemoryMap), c.pool_sizes.size());
    EXPECT_EQ(fw.call_count(Service::FreePool), c.pool_sizes.size() - 1);
    ASSERT_EQ(fw.memory_map().size(), c.descriptors);
    EXPECT_EQ(w.mmap_size, c.descriptors * c.descriptor_size);
    EXPECT_EQ(w.desc_size, c.descriptor_size);
    EXPECT_EQ(w.buffer_size, c.pool_sizes.back());
    EXPECT_EQ(w.desc_ver, 3u);
    EXPECT_EQ(w.map_key, fw.map_key());

    // The one block left is the buffer, of EfiLoaderData, holding the map.
    const auto pool = fw.live_pool();
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool[0].address, w.mmap);
    EXPECT_EQ(pool[0].size, w.buffer_size);
    EXPECT_EQ(pool[0].type, EfiLoaderData);
    const auto* bytes = reinterpret_cast<const UINT8*>(w.mmap);
    for (size_t i = 0; i < c.descriptors; ++i) {
      const auto* d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(bytes + i * w.desc_size);
      EXPECT_EQ(d->Type, fw.memory_map()[i].type);
      EXPECT_EQ(d->PhysicalStart, fw.memory_map()[i].start);
    }
    system_table->BootServices->FreePool(w.mmap);
  }
}

TEST_F(FetchMemoryMapTest, KeyAndVersionAreOptional) {
  FakeFirmware fw;
  system_table = fw.system_table();
  Words w;
  const MemoryMapQuery q = {&w.mmap, &w.mmap_size, &w.desc_size, nullptr, nullptr, &w.buffer_size};
  ASSERT_EQ(fetch_memory_map(&q), EFI_SUCCESS);
  EXPECT_EQ(w.desc_size, 48u);  // the EDK2 fixture's
  EXPECT_EQ(w.map_key, DEAD);
  EXPECT_EQ(w.desc_ver, DEAD);
  system_table->BootServices->FreePool(w.mmap);
}

// Every failure returns the firmware's status and leaves nothing allocated (the fake checks
// for leaks when it goes) and the buffer word untouched.
TEST_F(FetchMemoryMapTest, FailuresHoldNothing) {
  struct Case {
    const char* what;
    Service service;
    unsigned nth;
    EFI_STATUS status;
    unsigned pool_calls, map_calls;
  };
  const Case cases[] = {
      {"first AllocatePool", Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, 1, 0},
      {"AllocatePool of the retry", Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES, 2, 1},
      {"GetMemoryMap", Service::GetMemoryMap, 1, EFI_INVALID_PARAMETER, 1, 1},
      {"GetMemoryMap of the retry", Service::GetMemoryMap, 2, EFI_DEVICE_ERROR, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFirmware fw;
    fw.set_memory_layout(layout_of(fw, 40, 40));  // the first buffer is too small
    system_table = fw.system_table();
    fw.fail_call(c.service, c.status, c.nth);
    Words w;
    const MemoryMapQuery q = w.query();
    EXPECT_EQ(fetch_memory_map(&q), c.status);
    EXPECT_EQ(fw.call_count(Service::AllocatePool), c.pool_calls);
    EXPECT_EQ(fw.call_count(Service::GetMemoryMap), c.map_calls);
    EXPECT_TRUE(fw.live_pool().empty());
    EXPECT_EQ(w.mmap, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(UINTN{DEAD}));
  }
}

}  // namespace
