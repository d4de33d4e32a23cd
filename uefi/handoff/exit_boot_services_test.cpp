// The exit from boot services through prepare_tree_and_leave_boot_services: the final map in
// the tree, the retry, the runtime map handed to SetVirtualAddressMap, and what may happen
// after the first ExitBootServices call (the fake fails the test for any other service, any
// output and any release there).
#include "uefi/handoff/exit_boot_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "uefi/core/boot_options.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/runtime_map.h"
#include "uefi/handoff/test/prepare_run.h"
#include "uefi/handoff/test/tree_check.h"
#include "uefi/handoff/tree_rebuild.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/fake_pci_io.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::Flavour;
using fake_efi::MemoryRegion;
using fake_efi::Service;
using prepare_run::descriptors;
using tree_check::TreeReader;

const std::string EXITING = "EFI stub: Exiting boot services...\r\n";
const std::string EXIT_FAILED = "EFI stub: ERROR: Exit boot services failed.\r\n";

struct MapShape {
  UINTN size, desc_size;
  UINT32 version;
};

// The final map's place and shape as the tree gives them.
struct TreeMap {
  UINT64 start;
  UINT32 size, desc_size, version;
};

TreeMap tree_map(const FdtApi& api, const void* tree) {
  const TreeReader t(api, tree);
  return {t.u64("/chosen", "orvik,uefi-mmap-start").value_or(0),
          t.u32("/chosen", "orvik,uefi-mmap-size").value_or(0),
          t.u32("/chosen", "orvik,uefi-mmap-desc-size").value_or(0),
          t.u32("/chosen", "orvik,uefi-mmap-desc-ver").value_or(0)};
}

std::vector<EFI_MEMORY_DESCRIPTOR> runtime_of(const std::vector<EFI_MEMORY_DESCRIPTOR>& map) {
  std::vector<EFI_MEMORY_DESCRIPTOR> out;
  for (const auto& d : map) {
    if (d.Attribute & EFI_MEMORY_RUNTIME) out.push_back(d);
  }
  return out;
}

bool same(const EFI_MEMORY_DESCRIPTOR& a, const EFI_MEMORY_DESCRIPTOR& b) {
  return a.Type == b.Type && a.PhysicalStart == b.PhysicalStart &&
         a.VirtualStart == b.VirtualStart && a.NumberOfPages == b.NumberOfPages &&
         a.Attribute == b.Attribute;
}

// The arguments of the one SetVirtualAddressMap call.
const fake_efi::Call* virtual_map_call(const FakeFirmware& fw) {
  for (const auto& call : fw.calls()) {
    if (call.service == Service::SetVirtualAddressMap) return &call;
  }
  return nullptr;
}

// The final map as the tree describes it, read from its buffer.
std::vector<EFI_MEMORY_DESCRIPTOR> final_map_of(const prepare_run::Run& r) {
  const TreeMap m = tree_map(OURS_API, r.tree());
  return descriptors(reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(m.start), m.size, m.desc_size);
}

// Runtime regions as firmware places them when they get in the way of a test: outside the
// fake's RAM, one page each, 1 MiB apart.
void add_runtime_mmio(std::vector<MemoryRegion>& regions, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    regions.push_back(
        {EfiMemoryMappedIO, 0xC0000000 + (UINT64{i} << 20), 1, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME});
  }
}

class ExitTest : public ::testing::Test {
 protected:
  void SetUp() override { prepare_run::reset_settings(); }
  void TearDown() override {
    prepare_run::reset_settings();
    system_table = nullptr;
  }
};

// Success at the first ExitBootServices: the hook has written the final map's address, size,
// descriptor size and version in place, the runtime map is the final map's runtime
// descriptors with their virtual addresses, and nothing but SetVirtualAddressMap follows.
TEST_F(ExitTest, FirstExitSucceeds) {
  for (Flavour flavour : {Flavour::EDK2, Flavour::UBOOT}) {
    SCOPED_TRACE(flavour == Flavour::EDK2 ? "EDK2" : "U-Boot");
    FakeFirmware fw(flavour);
    const auto r = prepare_run::run(fw, {"console=ttyAMA0", 0, 0, nullptr, 0});
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.output, EXITING);
    EXPECT_EQ(prepare_run::services_from_first_exit(fw),
              (std::vector<Service>{Service::ExitBootServices, Service::SetVirtualAddressMap}));
    // Nothing between the final GetMemoryMap and the exit.
    const auto& log = fw.call_log();
    const auto exit = std::find(log.begin(), log.end(), Service::ExitBootServices);
    ASSERT_NE(exit, log.begin());
    EXPECT_EQ(*(exit - 1), Service::GetMemoryMap);

    const UINTN ds = flavour == Flavour::EDK2 ? 48 : 40;
    for (const FdtApi* api : tree_check::both_libraries()) {
      SCOPED_TRACE(api->name);
      const TreeMap m = tree_map(*api, r.tree());
      EXPECT_EQ(m.start, reinterpret_cast<UINT64>(r.final_map));
      EXPECT_EQ(m.size, fw.memory_map().size() * ds) << "the map's size, not its buffer's";
      EXPECT_LT(m.size, fw.find_pool(r.final_map)->size);
      EXPECT_EQ(m.desc_size, ds);
      EXPECT_EQ(m.version, 1u);
      EXPECT_EQ(TreeReader(*api, r.tree()).check_header(), 0);
    }
    const auto final_map = final_map_of(r);
    const auto runtime = runtime_of(final_map);
    ASSERT_EQ(runtime.size(), flavour == Flavour::EDK2 ? 4u : 3u);
    const auto* call = virtual_map_call(fw);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->args, (std::vector<UINT64>{runtime.size() * ds, ds, 1,
                                               reinterpret_cast<UINT64>(r.runtime_map)}));
    ASSERT_TRUE(fw.virtual_map().has_value()) << "the firmware accepted the runtime map";
    const auto given = descriptors(r.runtime_map, runtime.size() * ds, ds);
    for (size_t i = 0; i < runtime.size(); ++i) {
      EXPECT_TRUE(same(given[i], runtime[i])) << "runtime descriptor " << i;
      EXPECT_NE(runtime[i].VirtualStart, runtime[i].PhysicalStart);
    }
    EXPECT_EQ(runtime[0].VirtualStart % (64 << 10), runtime[0].PhysicalStart % (64 << 10));
    for (const auto& d : final_map) {
      if (!(d.Attribute & EFI_MEMORY_RUNTIME)) {
        EXPECT_EQ(d.VirtualStart, 0u);
      }
    }
  }
}

// The first ExitBootServices is refused because the map changed; the one retry reads the map
// into the same buffer, offering all of it, allocates nothing, and the tree and the runtime
// map describe the second map, which has a runtime region fewer than the first.
TEST_F(ExitTest, RefusedFirstExitAndRetry) {
  FakeFirmware fw;
  size_t first_final_map = 0;  // descriptors
  fw.refuse_first_exit([&] {
    first_final_map = fw.memory_map().size();
    fw.edit_memory_map([](std::vector<MemoryRegion>& regions) {
      for (auto& r : regions) {
        if (r.type == EfiRuntimeServicesData) {
          r.type = EfiBootServicesData;  // the firmware gave up a runtime buffer at its exit
          r.attribute &= ~EFI_MEMORY_RUNTIME;
        }
      }
      regions.push_back({EfiMemoryMappedIO, 0xF0000000, 1, EFI_MEMORY_UC});  // and mapped a device
    });
  });
  std::vector<std::pair<UINT64, UINTN>> map_reads;  // buffer, size offered
  fw.on_call(Service::GetMemoryMap, [&] {
    const auto& args = fw.calls().back().args;
    map_reads.push_back({args[1], *reinterpret_cast<const UINTN*>(args[0])});
  });
  const auto r = prepare_run::run(fw, {});
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.output, EXITING);
  EXPECT_EQ(prepare_run::services_from_first_exit(fw),
            (std::vector<Service>{Service::ExitBootServices, Service::GetMemoryMap,
                                  Service::ExitBootServices, Service::SetVirtualAddressMap}));
  ASSERT_GE(map_reads.size(), 3u);
  const auto& final_read = map_reads[map_reads.size() - 2];
  const auto& retry = map_reads.back();
  EXPECT_EQ(retry.first, final_read.first) << "the same buffer";
  EXPECT_EQ(retry.first, reinterpret_cast<UINT64>(r.final_map));
  EXPECT_EQ(retry.second, fw.find_pool(r.final_map)->size) << "all of the buffer is offered";

  const TreeMap m = tree_map(LIBFDT_API, r.tree());
  ASSERT_NE(fw.memory_map().size(), first_final_map);
  EXPECT_EQ(m.size, fw.memory_map().size() * 48) << "the second map's size";
  EXPECT_EQ(m.start, reinterpret_cast<UINT64>(r.final_map));
  const auto runtime = runtime_of(final_map_of(r));
  ASSERT_EQ(runtime.size(), 3u);
  const auto* call = virtual_map_call(fw);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->args[0], 3u * 48) << "the second run's count";
  ASSERT_TRUE(fw.virtual_map().has_value());
  EXPECT_EQ(fw.virtual_map()->size(), 3u);
}

// Failures from the first ExitBootServices call on: no third attempt, nothing printed, nothing
// released, EFI_LOAD_ERROR; the runner checks that the tree and both maps stay allocated.
TEST_F(ExitTest, FailuresAfterTheFirstExitCall) {
  struct Case {
    const char* what;
    std::function<void(FakeFirmware&)> arm;
    std::vector<Service> from_first_exit;
  };
  const std::vector<Service> retry = {Service::ExitBootServices, Service::GetMemoryMap,
                                      Service::ExitBootServices};
  const std::vector<Service> retry_read = {Service::ExitBootServices, Service::GetMemoryMap};
  const Case cases[] = {
      {"first exit fails otherwise",
       [](FakeFirmware& fw) { fw.fail_call(Service::ExitBootServices, EFI_DEVICE_ERROR); },
       {Service::ExitBootServices}},
      {"retry fails too",
       [](FakeFirmware& fw) {
         fw.refuse_first_exit();
         fw.fail_call(Service::ExitBootServices, EFI_INVALID_PARAMETER, 2);
       },
       retry},
      {"retry's map outgrew its buffer",
       [](FakeFirmware& fw) {
         fw.refuse_first_exit([&fw] {
           fw.edit_memory_map([](std::vector<MemoryRegion>& regions) {
             for (unsigned i = 0; i < 64; ++i)
               regions.push_back({EfiMemoryMappedIO, 0xE0000000 + (UINT64{i} << 16), 1, 1});
           });
         });
       },
       retry_read},
      {"retry's map read fails",
       [](FakeFirmware& fw) {
         fw.refuse_first_exit();
         fw.on_call(Service::ExitBootServices,
                    [&fw] { fw.fail_call(Service::GetMemoryMap, EFI_DEVICE_ERROR); });
       },
       retry_read},
      {"retry's map has more runtime regions than the runtime buffer holds",
       [](FakeFirmware& fw) {
         fw.refuse_first_exit(
             [&fw] { fw.edit_memory_map([](auto& regions) { add_runtime_mmio(regions, 40); }); });
       },
       retry_read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFirmware fw;
    c.arm(fw);
    const auto r = prepare_run::run(fw, {"console=ttyAMA0", 0, 0, nullptr, 0});
    EXPECT_EQ(r.status, EFI_LOAD_ERROR);
    EXPECT_EQ(r.output, EXITING);
    EXPECT_EQ(prepare_run::services_from_first_exit(fw), c.from_first_exit);
    EXPECT_FALSE(fw.boot_services_exited());
  }
}

// Runs change on the tree once it is built, at the start of the final map's read (the first
// pool allocation after the tree's pages).
void after_build(FakeFirmware& fw, std::function<void(void* tree)> change) {
  fw.on_call(Service::AllocatePool, [&fw, change, done = false]() mutable {
    if (!done && !fw.live_pages().empty()) {
      done = true;
      change(reinterpret_cast<void*>(fw.live_pages()[0].address));
    }
  });
}

// The name of the node at offset: it follows the node's begin token in the structure block.
char* node_name(void* tree, int offset) {
  const auto* header = static_cast<const uint8_t*>(tree);
  const uint32_t structure = uint32_t{header[8]} << 24 | uint32_t{header[9]} << 16 |
                             uint32_t{header[10]} << 8 | header[11];
  return static_cast<char*>(tree) + structure + offset + 4;
}

// Failures before the first ExitBootServices call: the exit's message, the final map's buffer
// released by the exit (when it was read), then the tree and the first map's buffer,
// EFI_LOAD_ERROR.
TEST_F(ExitTest, FailuresBeforeTheFirstExitCall) {
  struct Case {
    const char* what;
    std::function<void(FakeFirmware&, void* tree)> change;
    bool final_map_read;
  };
  // clang-format off
  const Case cases[] = {
      {"final map's buffer",
       [](FakeFirmware& fw, void*) { fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES, 0); }, false},
      {"final map's read", [](FakeFirmware& fw, void*) { fw.fail_call(Service::GetMemoryMap, EFI_DEVICE_ERROR); },
       false},
      {"no /chosen in the tree",
       [](FakeFirmware&, void* tree) {
         char* name = node_name(tree, LIBFDT_API.path_offset(tree, "/chosen"));
         ASSERT_EQ(std::string(name), "chosen");
         name[0] = 'x';
       },
       true},
      {"a placeholder of another length",
       [](FakeFirmware&, void* tree) {
         const uint8_t two[2] = {0, 0};
         ASSERT_EQ(LIBFDT_API.setprop(tree, LIBFDT_API.path_offset(tree, "/chosen"), "orvik,uefi-mmap-desc-ver", two, 2),
                   0);
       },
       true},
      {"more runtime regions than the runtime buffer holds",
       [](FakeFirmware& fw, void*) { fw.edit_memory_map([](auto& regions) { add_runtime_mmio(regions, 40); }); },
       true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFirmware fw;
    after_build(fw, [&fw, &c](void* tree) { c.change(fw, tree); });
    const auto r = prepare_run::run(fw, {"console=ttyAMA0", 0x48000000, 0x1000, nullptr, 0});
    EXPECT_EQ(r.status, EFI_LOAD_ERROR);
    EXPECT_EQ(r.output, EXITING + EXIT_FAILED);
    EXPECT_EQ(fw.call_count(Service::ExitBootServices), 0u);
    EXPECT_TRUE(fw.live_pool().empty());
    EXPECT_TRUE(fw.live_pages().empty());
    std::vector<Service> releases;
    for (Service s : fw.call_log()) {
      if (s == Service::FreePool || s == Service::FreePages) releases.push_back(s);
    }
    std::vector<Service> expected = {Service::FreePages, Service::FreePool};
    if (c.final_map_read) expected.insert(expected.begin(), Service::FreePool);
    ASSERT_GE(releases.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.rbegin(), expected.rend(), releases.rbegin()));
    // The release order: the tree's pages, then the first map's buffer.
    const auto& calls = fw.calls();
    EXPECT_EQ(calls.back().args[0], calls[1].args[1]) << "the buffer of the first GetMemoryMap";
  }
}

// The runtime map's buffer is the first map's: 1,280 bytes on this fixture, 26 descriptors of
// 48 bytes. A final map with that many runtime descriptors is taken; one more is refused
// before anything is written (a write past the block's end would fail the test).
TEST_F(ExitTest, RuntimeBufferCapacity) {
  for (unsigned runtime : {26u, 27u}) {
    SCOPED_TRACE(testing::Message() << runtime << " runtime descriptors");
    FakeFirmware fw;  // EDK2's map: four of them
    after_build(fw, [&fw, runtime](void*) {
      fw.edit_memory_map([runtime](auto& regions) { add_runtime_mmio(regions, runtime - 4); });
    });
    const auto r = prepare_run::run(fw, {});
    ASSERT_EQ(fw.calls()[0].service, Service::AllocatePool);
    EXPECT_EQ(fw.calls()[0].args[1], 1280u);
    if (runtime == 26) {
      EXPECT_EQ(r.status, EFI_SUCCESS);
      ASSERT_TRUE(fw.virtual_map().has_value());
      EXPECT_EQ(fw.virtual_map()->size(), 26u);
    } else {
      EXPECT_EQ(r.status, EFI_LOAD_ERROR);
      EXPECT_EQ(r.output, EXITING + EXIT_FAILED);
      EXPECT_EQ(fw.call_count(Service::ExitBootServices), 0u);
    }
  }
}

// Runtime regions anywhere in the map, out of address order and above 4 GiB: the runtime map
// follows the map's order, with the layout rules applied from the base.
TEST_F(ExitTest, RuntimeRegionsAnywhere) {
  FakeFirmware fw;
  const EFI_PHYSICAL_ADDRESS ram = fw.ram_base();
  constexpr UINT64 RT = EFI_MEMORY_WB | EFI_MEMORY_RUNTIME;
  fw.set_memory_layout({48,
                        1,
                        {{EfiRuntimeServicesData, 0x100000000, 16, RT},
                         {EfiConventionalMemory, ram + 0x4000000, 0x3000, EFI_MEMORY_WB},
                         {EfiRuntimeServicesCode, ram + 0x7000000, 0x200, RT},
                         {EfiConventionalMemory, ram, 0x4000, EFI_MEMORY_WB},
                         {EfiMemoryMappedIO, 0x09010000, 1, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
                         {EfiRuntimeServicesData, 0x200003000, 2, RT}},
                        true});
  const auto r = prepare_run::run(fw, {});
  ASSERT_EQ(r.status, EFI_SUCCESS);
  ASSERT_TRUE(fw.virtual_map().has_value());
  const auto& given = *fw.virtual_map();
  const UINT64 V = 0x20000000;
  const std::vector<std::pair<UINT64, UINT64>> expected = {{0x100000000, V},
                                                           {ram + 0x7000000, V + 0x200000},
                                                           {0x09010000, V + 0x400000},
                                                           {0x200003000, V + 0x413000}};
  ASSERT_EQ(given.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(given[i].PhysicalStart, expected[i].first) << i;
    EXPECT_EQ(given[i].VirtualStart, expected[i].second) << i;
  }
}

// The settings: a kept layout still goes to the firmware; no virtual map calls nothing and
// leaves the runtime regions at their physical addresses.
TEST_F(ExitTest, KeptLayoutAndNoVirtualMap) {
  {
    keep_runtime_layout = 1;
    FakeFirmware fw;
    const auto r = prepare_run::run(fw, {});
    ASSERT_EQ(r.status, EFI_SUCCESS);
    ASSERT_TRUE(fw.virtual_map().has_value());
    ASSERT_EQ(fw.virtual_map()->size(), 4u);
    for (const auto& d : *fw.virtual_map()) EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
  }
  {
    keep_runtime_layout = 0;
    no_virtual_map = 1;
    FakeFirmware fw;
    const auto r = prepare_run::run(fw, {});
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(fw.call_count(Service::SetVirtualAddressMap), 0u);
    EXPECT_EQ(prepare_run::services_from_first_exit(fw),
              std::vector<Service>{Service::ExitBootServices});
    const auto runtime = runtime_of(final_map_of(r));
    ASSERT_EQ(runtime.size(), 4u);
    for (const auto& d : runtime) EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
  }
}

// A refused runtime map is no failure: the final map's runtime descriptors then carry
// VirtualStart 0, and the runtime map keeps the addresses it was given.
TEST_F(ExitTest, RefusedRuntimeMap) {
  FakeFirmware fw;
  fw.fail_call(Service::SetVirtualAddressMap, EFI_INVALID_PARAMETER);
  const auto r = prepare_run::run(fw, {});
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.output, EXITING);
  const auto final_map = final_map_of(r);
  const auto runtime = runtime_of(final_map);
  ASSERT_EQ(runtime.size(), 4u);
  for (const auto& d : runtime) EXPECT_EQ(d.VirtualStart, 0u);
  const auto handed = descriptors(r.runtime_map, 4 * 48, 48);
  UINT64 lowest = ~0ull;
  for (const auto& d : handed) lowest = std::min(lowest, d.VirtualStart);
  EXPECT_EQ(lowest, runtime_virtual_base);
}

// With efi=disable_early_pci_dma, the bus masters stop before the final map is read.
TEST_F(ExitTest, PciStopComesFirst) {
  for (uint8_t stop : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "stop_pci_dma " << int(stop));
    stop_pci_dma = stop;
    FakeFirmware fw;
    fake_efi::FakePciIo bridge(0, 0, 1, 0, fake_efi::PCI_CLASS_PCI_BRIDGE, 0x0007);
    bridge.install(fw);
    const auto r = prepare_run::run(fw, {});
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(bridge.command(), stop ? 0x0003 : 0x0007);
    const auto& log = fw.call_log();
    const auto tree = std::find(log.begin(), log.end(), Service::AllocatePages);
    const auto pci = std::find(tree, log.end(), Service::LocateHandle);
    EXPECT_EQ(pci != log.end(), stop == 1);
    if (stop) {
      // After the PCI stop's calls, the final map's buffer and read, then the exit.
      const auto last_pci = std::find(log.rbegin(), log.rend(), Service::FreePool);
      EXPECT_EQ(std::vector<Service>(last_pci.base(), log.end()),
                (std::vector<Service>{Service::AllocatePool, Service::GetMemoryMap,
                                      Service::ExitBootServices, Service::SetVirtualAddressMap}));
    }
  }
}

}  // namespace
