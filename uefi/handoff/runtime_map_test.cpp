// The runtime map's layout rules, on maps built here descriptor by descriptor.
#include "uefi/handoff/runtime_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "uefi/core/boot_options.h"
#include "uefi/handoff/test/prepare_run.h"

namespace {

constexpr UINT64 MIB = 1 << 20;
constexpr UINT64 KIB = 1 << 10;
constexpr UINT64 RUNTIME = EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;
// What a descriptor's VirtualStart holds before the call, so that a change shows.
constexpr UINT64 UNTOUCHED = 0x5555000;
constexpr UINT8 TAIL_FILL = 0xC3;  // the bytes of a descriptor past the 40-byte record

// A memory map in one buffer, descriptors desc_size bytes apart.
class Map {
 public:
  explicit Map(UINTN desc_size) : desc_size_(desc_size) {}
  void add(UINT32 type, UINT64 start, UINT64 pages, UINT64 attribute) {
    EFI_MEMORY_DESCRIPTOR d{type, 0, start, UNTOUCHED, pages, attribute};
    const size_t at = bytes_.size();
    bytes_.resize(at + desc_size_, TAIL_FILL);
    std::memcpy(bytes_.data() + at, &d, sizeof d);
  }
  EFI_MEMORY_DESCRIPTOR* data() { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes_.data()); }
  UINTN size() const { return bytes_.size(); }
  UINTN desc_size() const { return desc_size_; }
  EFI_MEMORY_DESCRIPTOR at(size_t i) const {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, bytes_.data() + i * desc_size_, sizeof d);
    return d;
  }
  const UINT8* raw(size_t i) const { return bytes_.data() + i * desc_size_; }

 private:
  UINTN desc_size_;
  std::vector<UINT8> bytes_;
};

// The runtime map's buffer, filled with a pattern beforehand.
struct Output {
  explicit Output(size_t bytes) : buffer(bytes, 0xEE) {}
  EFI_MEMORY_DESCRIPTOR* data() { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()); }
  std::vector<UINT8> buffer;
  uint32_t count = 0xDEAD;
};

class RuntimeMapTest : public ::testing::TestWithParam<UINTN> {
 protected:
  void SetUp() override { prepare_run::reset_settings(); }
  void TearDown() override { prepare_run::reset_settings(); }
};

INSTANTIATE_TEST_SUITE_P(DescriptorSizes, RuntimeMapTest, ::testing::Values(40, 48));

// Regions from runtime_virtual_base on: 2 MiB alignment for a region that starts on 2 MiB and
// spans at least 2 MiB, else 64 KiB, each keeping its offset in its 64 KiB granule; the
// descriptors that are not runtime are neither copied nor changed; the copies keep map order
// and every byte of the firmware's descriptor size.
TEST_P(RuntimeMapTest, LayoutOfThePlacedRegions) {
  const UINT64 V = runtime_virtual_base;
  Map map(GetParam());
  map.add(EfiConventionalMemory, 0x40000000 - 0x100000, 0x100, EFI_MEMORY_WB);
  map.add(EfiRuntimeServicesCode, 0x40000000, 512, RUNTIME);  // 2 MiB at 2 MiB
  map.add(EfiRuntimeServicesData, 0x40411000, 3, RUNTIME);    // 0x1000 into a granule
  map.add(EfiBootServicesData, 0x40420000, 4, EFI_MEMORY_WB);
  map.add(EfiRuntimeServicesData, 0x40600000, 1, RUNTIME);    // at 2 MiB, but small
  map.add(EfiRuntimeServicesCode, 0x40800000, 768, RUNTIME);  // 3 MiB at 2 MiB
  map.add(EfiMemoryMappedIO, 0x09010000, 1, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);  // listed lower
  map.add(EfiRuntimeServicesData, 0x120000000, 16, RUNTIME);                      // above 4 GiB
  const std::vector<size_t> runtime = {1, 2, 4, 5, 6, 7};
  const std::vector<UINT64> expected = {V,
                                        V + 2 * MIB + 0x1000,
                                        V + 2 * MIB + 64 * KIB,
                                        V + 4 * MIB,
                                        V + 7 * MIB,  // where the cursor ended after the 3 MiB
                                        V + 7 * MIB + 64 * KIB};
  const Map before = map;
  Output out(map.size());
  EXPECT_EQ(runtime_region_map_size(map.data(), map.size(), map.desc_size()),
            runtime.size() * GetParam());

  build_runtime_region_map(map.data(), map.size(), map.desc_size(), out.data(), &out.count);

  ASSERT_EQ(out.count, runtime.size());
  for (size_t i = 0; i < runtime.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "runtime descriptor " << i);
    EXPECT_EQ(map.at(runtime[i]).VirtualStart, expected[i]);
    // The copy: the descriptor with its new address, all desc_size bytes of it.
    EXPECT_EQ(std::memcmp(out.buffer.data() + i * GetParam(), map.raw(runtime[i]), GetParam()), 0);
  }
  for (size_t i : {0u, 3u}) {
    EXPECT_EQ(std::memcmp(map.raw(i), before.raw(i), GetParam()), 0)
        << "descriptor " << i << " changed";
  }
  EXPECT_EQ(out.buffer[runtime.size() * GetParam()], 0xEE)
      << "written past the runtime descriptors";
}

// The cursor counts in 64 bits: it may run past 4 GiB.
TEST_P(RuntimeMapTest, CursorPastFourGiB) {
  runtime_virtual_base = (1ull << 32) - 64 * KIB;
  Map map(GetParam());
  map.add(EfiRuntimeServicesData, 0x40011000, 16, RUNTIME);
  map.add(EfiRuntimeServicesCode, 0x40100000, 1, RUNTIME);
  Output out(map.size());
  build_runtime_region_map(map.data(), map.size(), map.desc_size(), out.data(), &out.count);
  ASSERT_EQ(out.count, 2u);
  EXPECT_EQ(map.at(0).VirtualStart, (1ull << 32) - 64 * KIB + 0x1000);
  // The cursor ended at 4 GiB + 0x1000; the next region starts on the next 64 KiB.
  EXPECT_EQ(map.at(1).VirtualStart, (1ull << 32) + 64 * KIB);
}

// Kept layout: every runtime region keeps its physical address, and is still copied.
TEST_P(RuntimeMapTest, KeptLayout) {
  keep_runtime_layout = 1;
  Map map(GetParam());
  map.add(EfiRuntimeServicesCode, 0x40000000, 512, RUNTIME);
  map.add(EfiConventionalMemory, 0x40200000, 16, EFI_MEMORY_WB);
  map.add(EfiRuntimeServicesData, 0x140001000, 3, RUNTIME);
  Output out(map.size());
  build_runtime_region_map(map.data(), map.size(), map.desc_size(), out.data(), &out.count);
  ASSERT_EQ(out.count, 2u);
  EXPECT_EQ(map.at(0).VirtualStart, 0x40000000u);
  EXPECT_EQ(map.at(1).VirtualStart, UNTOUCHED);
  EXPECT_EQ(map.at(2).VirtualStart, 0x140001000u);
  EXPECT_EQ(std::memcmp(out.buffer.data() + GetParam(), map.raw(2), GetParam()), 0);
}

// No virtual map: runtime regions are marked as mapped at their physical addresses, nothing is
// copied and the count is 0.
TEST_P(RuntimeMapTest, NoVirtualMap) {
  no_virtual_map = 1;
  Map map(GetParam());
  map.add(EfiRuntimeServicesCode, 0x40000000, 512, RUNTIME);
  map.add(EfiConventionalMemory, 0x40200000, 16, EFI_MEMORY_WB);
  Output out(map.size());
  EXPECT_EQ(runtime_region_map_size(map.data(), map.size(), map.desc_size()), 0u);
  build_runtime_region_map(map.data(), map.size(), map.desc_size(), out.data(), &out.count);
  EXPECT_EQ(out.count, 0u);
  EXPECT_EQ(map.at(0).VirtualStart, 0x40000000u);
  EXPECT_EQ(map.at(1).VirtualStart, UNTOUCHED);
  EXPECT_EQ(out.buffer, std::vector<UINT8>(map.size(), 0xEE));
}

// Each run starts again from the buffer's start, the count from 0 and the cursor from the
// base: after a run on a larger map, a run on a smaller one describes that one alone.
TEST_P(RuntimeMapTest, EachRunRebuildsTheMap) {
  Map first(GetParam()), second(GetParam());
  first.add(EfiRuntimeServicesCode, 0x40000000, 512, RUNTIME);
  first.add(EfiRuntimeServicesData, 0x40400000, 512, RUNTIME);
  second.add(EfiRuntimeServicesData, 0x40400000, 512, RUNTIME);
  Output out(first.size());
  build_runtime_region_map(first.data(), first.size(), first.desc_size(), out.data(), &out.count);
  ASSERT_EQ(out.count, 2u);
  build_runtime_region_map(second.data(), second.size(), second.desc_size(), out.data(),
                           &out.count);
  ASSERT_EQ(out.count, 1u);
  EXPECT_EQ(second.at(0).VirtualStart, runtime_virtual_base);
  EXPECT_EQ(std::memcmp(out.buffer.data(), second.raw(0), GetParam()), 0);
}

// After a refused runtime map, the runtime descriptors say that no virtual address is in
// force; the others stay as they were.
TEST_P(RuntimeMapTest, ClearedVirtualStarts) {
  Map map(GetParam());
  map.add(EfiRuntimeServicesCode, 0x40000000, 512, RUNTIME);
  map.add(EfiConventionalMemory, 0x40200000, 16, EFI_MEMORY_WB);
  map.add(EfiMemoryMappedIO, 0x09010000, 1, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
  Output out(map.size());
  build_runtime_region_map(map.data(), map.size(), map.desc_size(), out.data(), &out.count);
  clear_runtime_virtual_starts(map.data(), map.size(), map.desc_size());
  EXPECT_EQ(map.at(0).VirtualStart, 0u);
  EXPECT_EQ(map.at(1).VirtualStart, UNTOUCHED);
  EXPECT_EQ(map.at(2).VirtualStart, 0u);
}

}  // namespace
