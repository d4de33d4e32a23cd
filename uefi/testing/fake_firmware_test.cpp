// The fake firmware is the yardstick of every UEFI-side test: its own behaviour is pinned here.
#include "uefi/testing/fake_firmware.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>

namespace {

using fake_efi::FakeFirmware;
using fake_efi::Flavour;
using fake_efi::Service;

// One GetMemoryMap result, unpacked so that tests can index descriptors without caring about the
// firmware's record size. The key belongs to the map as it was at that call; any later change to
// the map makes it stale for ExitBootServices.
struct MapRead {
  EFI_STATUS status;
  std::vector<EFI_MEMORY_DESCRIPTOR> descriptors;
  UINTN key, descriptor_size;
  UINT32 version;
};

// Reads the map in a single call with a fixed 8192-byte buffer, with no size probe first. If the
// call fails, including for a map larger than that, status carries the error and descriptors stays
// empty, so callers that index into the result need to check it. The buffer is host memory, not a
// pool block, so reading the map does not itself change the key.
MapRead read_map(EFI_BOOT_SERVICES* bs) {
  MapRead r{};
  std::vector<UINT8> buffer(8192);
  UINTN size = buffer.size();
  r.status = bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()),
                              &r.key, &r.descriptor_size, &r.version);
  // The step is the record size reported by the firmware, not sizeof: with 48-byte records the
  // offsets are 0, 48, 96, and stepping by the struct's own size would read from the middle of the
  // second record.
  for (UINTN off = 0; r.status == EFI_SUCCESS && off < size; off += r.descriptor_size) {
    EFI_MEMORY_DESCRIPTOR d;
    // Copying only sizeof d drops whatever padding follows each record and avoids reading a
    // descriptor through a cast pointer into a byte buffer.
    std::memcpy(&d, buffer.data() + off, sizeof d);
    r.descriptors.push_back(d);
  }
  return r;
}

// Checks the pointers that a loader follows first: system table, both service tables, and the
// loaded image protocol on the image handle. A new instance starts with no configuration tables,
// and its RAM begins on a 2 MiB boundary.
TEST(FakeFirmware, TablesAreWiredUp) {
  FakeFirmware fw;
  EFI_SYSTEM_TABLE* st = fw.system_table();
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(st->RuntimeServices->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(st->NumberOfTableEntries, 0u);
  void* image = nullptr;
  ASSERT_EQ(
      st->BootServices->HandleProtocol(fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &image),
      EFI_SUCCESS);
  EXPECT_EQ(image, &fw.loaded_image());
  EXPECT_EQ(fw.loaded_image().SystemTable, st);
  EXPECT_EQ(fw.ram_base() % (2u << 20), 0u);
  EXPECT_LT(fw.ram_base() + FakeFirmware::RAM_SIZE, 1ull << 32);
}

// Learns the usual base from one instance, blocks that address with a mapping of its own, and
// checks that the next instance settles on another aligned range that still ends no higher than 4
// GiB.
TEST(FakeFirmware, RamElsewhereBelow4GiBWhenTheUsualBaseIsTaken) {
  constexpr size_t SLACK = 2u << 20;
  // MAP_FIXED_NOREPLACE makes mmap fail instead of replacing an existing mapping, so the same
  // flags can both occupy an address and probe whether a range is free. PROT_NONE with
  // MAP_NORESERVE claims addresses without committing memory.
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE;
  EFI_PHYSICAL_ADDRESS usual = 0;
  {
    // The instance has to be destroyed before the mmap below, since its own RAM covers the address
    // that is about to be taken.
    FakeFirmware fw;  // QEMU virt's RAM base, or another when that is taken already
    usual = fw.ram_base();
  }
  void* usual_page = reinterpret_cast<void*>(static_cast<uintptr_t>(usual));
  // One page at the start is enough: a fixed mapping of the whole RAM range would collide with it.
  void* taken = mmap(usual_page, 4096, PROT_NONE, flags, -1, 0);
  // Compared with the requested address rather than with MAP_FAILED, because a kernel that does
  // not know MAP_FIXED_NOREPLACE treats the address as a hint and may return a different one.
  ASSERT_EQ(taken, usual_page);
  EFI_PHYSICAL_ADDRESS base = 0;
  {
    FakeFirmware fw;
    base = fw.ram_base();
    EXPECT_NE(base, usual);
    EXPECT_EQ(base % (2u << 20), 0u);
    EXPECT_LE(base + FakeFirmware::RAM_SIZE, 1ull << 32);
  }
  munmap(taken, 4096);
  // Nothing of that RAM, nor of 2 MiB beyond it, is left mapped.
  void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(base));
  // This succeeds at the wanted address only if the entire range is free, so a leftover mapping
  // from the destroyed instance, such as an alignment remainder after the RAM, shows up here.
  void* again = mmap(want, FakeFirmware::RAM_SIZE + SLACK, PROT_NONE, flags, -1, 0);
  EXPECT_EQ(again, want);
  // Unmaps whatever address came back, even when the check above failed because it was not the
  // wanted one.
  if (again != MAP_FAILED) munmap(again, FakeFirmware::RAM_SIZE + SLACK);
}

// Runs the same checks for both flavours, whose descriptor records differ in size (48 and 40
// bytes). The key has to change on an allocation and again on the matching free.
TEST(FakeFirmware, MemoryMapFixturesAndTheirKeys) {
  for (auto [flavour, size] : {std::pair{Flavour::EDK2, 48u}, std::pair{Flavour::UBOOT, 40u}}) {
    FakeFirmware fw(flavour);
    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
    UINTN needed = 0, key = 0, descriptor_size = 0;
    UINT32 version = 0;
    // A zero size and a null buffer form the usual probe: the call fails, yet still reports the
    // bytes needed, the record size and the version. Here the size needed is exact, with no
    // headroom for a map that grows before the next call.
    EXPECT_EQ(bs->GetMemoryMap(&needed, nullptr, &key, &descriptor_size, &version),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(descriptor_size, size);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(needed, fw.memory_map().size() * size);

    const MapRead first = read_map(bs);
    ASSERT_EQ(first.status, EFI_SUCCESS);
    // Ascending order without overlap: a descriptor at 0x1000 with 2 pages ends at 0x3000, so the
    // next one may start at 0x3000 or after a gap, but not before.
    for (size_t i = 1; i < first.descriptors.size(); ++i) {
      EXPECT_GE(
          first.descriptors[i].PhysicalStart,
          first.descriptors[i - 1].PhysicalStart + first.descriptors[i - 1].NumberOfPages * 4096);
    }
    VOID* block;
    ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 100, &block), EFI_SUCCESS);
    const MapRead second = read_map(bs);
    EXPECT_NE(second.key, first.key);
    bool shown = false;
    for (const auto& d : second.descriptors) {
      // The page range is half open: the block's address has to be at or after the first byte and
      // strictly before the first byte past the last page.
      shown |= d.Type == EfiLoaderData && d.PhysicalStart <= reinterpret_cast<UINT64>(block) &&
               reinterpret_cast<UINT64>(block) < d.PhysicalStart + d.NumberOfPages * 4096;
    }
    EXPECT_TRUE(shown) << "the pool block's pages are in the map as EfiLoaderData";
    EXPECT_EQ(bs->FreePool(block), EFI_SUCCESS);
    // Compared with the second key, not the first, since the point is that the free is a change of
    // its own. The free also keeps the instance's leak check quiet at the end of this iteration.
    EXPECT_NE(read_map(bs).key, second.key);
  }
}

// Covers the three allocation types, their different failure codes, and freeing in pieces.
// Addresses returned by the fake are dereferenced directly, because its RAM is mapped in the test
// process at those same addresses.
TEST(FakeFirmware, PagesAreRealMemoryBelow4GiB) {
  FakeFirmware fw;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  // For AllocateMaxAddress and AllocateAddress the variable is both input and output: it holds the
  // limit or the wanted address before the call and the allocated address after it.
  EFI_PHYSICAL_ADDRESS any = 0, below = fw.ram_base() + 0x1000000, exact = fw.ram_base() + 0x200000;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 3, &any), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &below), EFI_SUCCESS);
  // The limit applies to the last byte of the allocation, not to its start: two pages at below end
  // at below + 8191, and that byte must not exceed the limit.
  EXPECT_LE(below + 2 * 4096 - 1, fw.ram_base() + 0x1000000);
  ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &exact), EFI_SUCCESS);
  EXPECT_EQ(exact, fw.ram_base() + 0x200000);
  // New pages carry a non-zero fill, so code that wrongly relies on zeroed memory fails in a test.
  // The memset that follows writes all three pages to show that they are backed.
  EXPECT_EQ(*reinterpret_cast<UINT8*>(any), 0xA5) << "fresh memory is not zeroed";
  std::memset(reinterpret_cast<void*>(any), 0, 3 * 4096);

  EFI_PHYSICAL_ADDRESS again = exact;
  // The page at exact is still allocated, so asking for that address again is refused.
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &again), EFI_NOT_FOUND);
  // This address lies inside the RAM but is not free in the default layout, so AllocateAddress
  // fails there as it does for a page taken by the test.
  EFI_PHYSICAL_ADDRESS loader_code = fw.ram_base() + 0x6000000;
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &loader_code), EFI_NOT_FOUND);
  // No RAM page fits under a limit just below the base. The status is EFI_OUT_OF_RESOURCES,
  // whereas an unavailable exact address gives EFI_NOT_FOUND.
  EFI_PHYSICAL_ADDRESS too_low = fw.ram_base() - 1;
  EXPECT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &too_low),
            EFI_OUT_OF_RESOURCES);

  // Part of an allocation can go back: the head and the tail, then the middle.
  EXPECT_EQ(bs->FreePages(any, 1), EFI_SUCCESS);
  // The third of the three pages, at offset 8192. After this only the middle page remains, cut off
  // on both sides.
  EXPECT_EQ(bs->FreePages(any + 2 * 4096, 1), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(any + 4096, 1), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(below, 2), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(exact, 1), EFI_SUCCESS);
  EXPECT_TRUE(fw.live_pages().empty());
}

// EXPECT_NONFATAL_FAILURE passes only if its statement yields exactly one non-fatal failure whose
// text contains the given string, so each bad free has to be reported once and no more.
TEST(FakeFirmware, DoubleFreesFailTheTest) {
  FakeFirmware fw;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  VOID* block;
  EFI_PHYSICAL_ADDRESS pages;
  ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 16, &block), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &pages), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(block), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(pages, 2), EFI_SUCCESS);
  EXPECT_NONFATAL_FAILURE(bs->FreePool(block), "already freed");
  EXPECT_NONFATAL_FAILURE(bs->FreePages(pages, 2), "already freed");
  // Not the address that AllocatePages returned but the second page of that allocation, so the
  // fake has to recognise freed memory by range and not just by its start.
  EXPECT_NONFATAL_FAILURE(bs->FreePages(pages + 4096, 1), "already freed");
}

// The leak and open-event checks run when an instance is destroyed. Each case therefore builds its
// FakeFirmware inside the checked statement, whose closing brace triggers the report while gtest
// is still capturing failures.
TEST(FakeFirmware, LeaksOverrunsAndOpenEventsFailTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        FakeFirmware fw;
        VOID* block;
        fw.system_table()->BootServices->AllocatePool(EfiLoaderData, 24, &block);
      },
      "leak: pool block of 24 bytes");
  EXPECT_NONFATAL_FAILURE(
      {
        FakeFirmware fw;
        EFI_PHYSICAL_ADDRESS pages;
        fw.system_table()->BootServices->AllocatePages(AllocateAnyPages, EfiLoaderData, 4, &pages);
      },
      "leak: 4 pages");
  // A block of 24 bytes has valid indices 0 to 23, so the write at 24 is the first byte past its
  // end. The block is then freed, because a leak report would be a second failure and the macro
  // accepts exactly one.
  EXPECT_NONFATAL_FAILURE(
      {
        FakeFirmware fw;
        VOID* block;
        fw.system_table()->BootServices->AllocatePool(EfiLoaderData, 24, &block);
        static_cast<char*>(block)[24] = 0;
        fw.system_table()->BootServices->FreePool(block);
      },
      "written past its end");
  EXPECT_NONFATAL_FAILURE(
      {
        FakeFirmware fw;
        EFI_EVENT event;
        fw.system_table()->BootServices->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &event);
      },
      "never closed");
  {
    FakeFirmware fw;  // a kept allocation is no leak
    VOID* table;
    fw.system_table()->BootServices->AllocatePool(EfiACPIReclaimMemory, 12, &table);
    // Without this the destructor would report the block as leaked. It stands for memory that is
    // handed on to the operating system, and it can still be looked up afterwards.
    fw.keep(table);
    EXPECT_EQ(fw.find_pool(table)->type, EfiACPIReclaimMemory);
  }
}

// InstallConfigurationTable adds, replaces or removes depending on whether the GUID is already
// present and whether the table pointer is null.
TEST(FakeFirmware, ConfigurationTables) {
  FakeFirmware fw;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  // Only the addresses of these matter, as distinct table pointers; their values are never read.
  int a, b, c;
  // A null table means removal, and with nothing installed under that GUID there is nothing to
  // remove.
  EXPECT_EQ(bs->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_NOT_FOUND);
  const UINTN key = fw.map_key();
  EXPECT_EQ(bs->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &a), EFI_SUCCESS);
  // Installing a table changes the map key, so a key read before an install can no longer be used
  // to exit.
  EXPECT_NE(fw.map_key(), key);
  EXPECT_EQ(bs->InstallConfigurationTable(&ORVIK_EFI_SEED_TABLE_GUID, &b), EFI_SUCCESS);
  EXPECT_EQ(bs->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &c), EFI_SUCCESS);  // replaces
  EFI_SYSTEM_TABLE* st = fw.system_table();
  // Three installs leave two entries: the third reused the slot of the first, so the device tree
  // entry stays at index 0 and points to c.
  ASSERT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_TRUE(st->ConfigurationTable[0].VendorGuid == EFI_DTB_TABLE_GUID);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &c);
  EXPECT_EQ(st->ConfigurationTable[1].VendorTable, &b);
  EXPECT_EQ(bs->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_SUCCESS);  // removes
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  // Removal closes the gap: the entry that was at index 1 moves to index 0, and the array stays
  // dense up to NumberOfTableEntries.
  EXPECT_TRUE(st->ConfigurationTable[0].VendorGuid == ORVIK_EFI_SEED_TABLE_GUID);
  EXPECT_EQ(fw.find_table(EFI_DTB_TABLE_GUID), nullptr);
}

// Follows the lookups from a protocol GUID to handles, from a handle to an interface, and from a
// device path to a handle. The failure codes differ between these calls, and callers may branch on
// them.
TEST(FakeFirmware, HandlesProtocolsAndDevicePaths) {
  FakeFirmware fw;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  int gop1, gop2, load_file;
  EFI_HANDLE h1 = fw.create_handle(), h2 = fw.create_handle(), provider = fw.create_handle();
  fw.install_protocol(h1, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop1);
  fw.install_protocol(h2, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop2);

  // The same probe pattern as GetMemoryMap: a zero size returns the bytes needed, here two
  // handles, and size is then passed on unchanged to the real call.
  UINTN size = 0;
  EXPECT_EQ(
      bs->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr),
      EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE found[2];
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, found),
            EFI_SUCCESS);
  EXPECT_EQ(found[0], h1);
  EXPECT_EQ(found[1], h2);
  // Reset so that this is again a probe; with no handle carrying the protocol the answer is
  // EFI_NOT_FOUND rather than EFI_BUFFER_TOO_SMALL.
  size = 0;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr),
            EFI_NOT_FOUND);

  VOID* interface;
  EXPECT_EQ(bs->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &interface),
            EFI_SUCCESS);
  // Two handles offer this protocol; LocateProtocol returns the interface of the first one.
  EXPECT_EQ(interface, &gop1);
  EXPECT_EQ(bs->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface), EFI_NOT_FOUND);
  // The handle exists but lacks the protocol, which gives EFI_UNSUPPORTED, while LocateProtocol
  // reports EFI_NOT_FOUND when no handle has it. After the failures the out pointer is null and no
  // longer holds &gop1.
  EXPECT_EQ(bs->HandleProtocol(h1, &EFI_RNG_PROTOCOL_GUID, &interface), EFI_UNSUPPORTED);
  EXPECT_EQ(interface, nullptr);

  // A provider on a vendor media path: LocateDevicePath matches it and leaves the end node.
  struct Path {
    // The length bytes {20, 0} are stored low byte first and give 20: a 4-byte node header plus a
    // 16-byte GUID. Adding that length to the node's address leads to the end node.
    VENDOR_DEVICE_PATH vendor;
    EFI_DEVICE_PATH_PROTOCOL end;
  };
  static const Path INITRD_PATH = {
      {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}}, ORVIK_EFI_INITRD_MEDIA_GUID},
      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  static const Path OTHER_PATH = {
      {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}}, ORVIK_EFI_SEED_TABLE_GUID},
      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  const EFI_DEVICE_PATH_PROTOCOL* path = &INITRD_PATH.vendor.Header;
  EFI_HANDLE device = nullptr;
  // Nothing offers the protocol yet. The same path variable is used again below, so this failed
  // call must leave it pointing at the vendor node.
  EXPECT_EQ(bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &device), EFI_NOT_FOUND);
  fw.install_protocol(provider, EFI_LOAD_FILE2_PROTOCOL_GUID, &load_file);
  fw.install_protocol(provider, EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<Path*>(&INITRD_PATH));
  // A path of the same shape and node types whose vendor GUID differs, so a match on type and
  // length alone would be caught here.
  const EFI_DEVICE_PATH_PROTOCOL* wrong = &OTHER_PATH.vendor.Header;
  EXPECT_EQ(bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &wrong, &device), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &device), EFI_SUCCESS);
  EXPECT_EQ(device, provider);
  // On success the path pointer is moved past the part that matched: 20 bytes on, to the end node,
  // which tells the caller that the whole path was matched.
  EXPECT_EQ(path, &INITRD_PATH.end);
}

// Waiting costs no real time: the fake moves its own clock, counted in UEFI's 100 ns units, to the
// moment when a timer fires.
TEST(FakeFirmware, TimersRunOnSimulatedTime) {
  FakeFirmware fw;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  EFI_EVENT slow, fast;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &slow), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &fast), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(slow, TimerRelative, 5000), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(fast, TimerRelative, 300), EFI_SUCCESS);
  EFI_EVENT both[2] = {slow, fast};
  // Starts outside the valid range of 0 and 1, so an index that was never written cannot pass for
  // a result.
  UINTN index = 9;
  // The slow timer is listed first but is due at 5000, the fast one at 300. The wait ends at the
  // earlier time and returns that event's position in the array, 1.
  EXPECT_EQ(bs->WaitForEvent(2, both, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(fw.now(), 300u);
  // The first wait consumed the fast event and a relative timer fires once, so this wait runs on
  // to the slow one. Its 5000 counts from when the timer was set, not from 300, hence the clock
  // reads 5000 afterwards.
  EXPECT_EQ(bs->WaitForEvent(2, both, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(fw.now(), 5000u);
  // Neither timer is armed any more. Instead of hanging the test run, the fake reports a failure,
  // and its clock stays where it was.
  EXPECT_NONFATAL_FAILURE(bs->WaitForEvent(2, both, &index), "forever");
  // Stall takes microseconds and the clock counts 100 ns units: 7 µs is 70 units, so 5000 becomes
  // 5070.
  EXPECT_EQ(bs->Stall(7), EFI_SUCCESS);
  EXPECT_EQ(fw.now(), 5070u);
  EXPECT_EQ(bs->CloseEvent(slow), EFI_SUCCESS);
  EXPECT_EQ(bs->CloseEvent(fast), EFI_SUCCESS);
  EXPECT_NONFATAL_FAILURE(bs->CloseEvent(fast), "unknown event");
}

// Walks through the whole life of an instance: boot services, a refused exit, the successful exit,
// then the single switch to virtual addresses. The steps build on each other, so their order
// matters.
TEST(FakeFirmware, VariablesExitAndRuntimeMap) {
  FakeFirmware fw;
  EFI_RUNTIME_SERVICES* rt = fw.system_table()->RuntimeServices;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE,
                  EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {1});
  UINT8 value = 0;
  UINT32 attributes = 0;
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &attributes, &size, &value),
            EFI_SUCCESS);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  // Too small a buffer reports the size needed and writes it to size. That value of 1 is still in
  // use for the GetVariable call after the exit.
  size = 0;
  EXPECT_EQ(rt->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, &value),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 1u);
  // The name matches but the vendor GUID does not; a variable is identified by both.
  EXPECT_EQ(rt->GetVariable(u"SecureBoot", &MOK_VARIABLE_GUID, nullptr, &size, &value),
            EFI_NOT_FOUND);

  EXPECT_EQ(rt->SetVirtualAddressMap(0, 48, 1, nullptr), EFI_UNSUPPORTED) << "before the exit";
  const MapRead map = read_map(bs);
  // A wrong key is refused, yet the attempt already moves the state to LEAVING. The map itself has
  // not changed, so the correct key from the earlier read still works on the next line but one.
  EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), map.key + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.exit_state(), FakeFirmware::ExitState::LEAVING);
  EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), map.key), EFI_SUCCESS);
  EXPECT_TRUE(fw.boot_services_exited());
  VOID* block;
  EXPECT_NONFATAL_FAILURE(bs->AllocatePool(EfiLoaderData, 8, &block), "after ExitBootServices");
  EXPECT_NONFATAL_FAILURE(fw.system_table()->ConOut->OutputString(fw.system_table()->ConOut, u"x"),
                          "after ExitBootServices");
  EXPECT_EQ(rt->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, &value),
            EFI_SUCCESS)
      << "runtime services stay";

  // The EDK2 fixture's four runtime ranges, in any order, each exactly once.
  std::vector<EFI_MEMORY_DESCRIPTOR> runtime;
  for (const auto& d : map.descriptors) {
    // Inserting at the front reverses the map's order, which shows that the ranges need not be
    // passed in ascending order.
    if (d.Attribute & EFI_MEMORY_RUNTIME) runtime.insert(runtime.begin(), d);
  }
  ASSERT_EQ(runtime.size(), 4u);
  // Virtual ranges are laid out back to back from an arbitrary page-aligned start, so they cannot
  // overlap.
  UINT64 next = 0x20000000;
  for (auto& d : runtime) {
    d.VirtualStart = next;
    next += d.NumberOfPages * 4096;
  }
  // Records are packed at the firmware's 48-byte stride, 192 bytes for four, not at sizeof. The
  // tail of each record stays zero.
  std::vector<UINT8> given(runtime.size() * 48);
  for (size_t i = 0; i < runtime.size(); ++i)
    std::memcpy(given.data() + i * 48, &runtime[i], sizeof runtime[i]);
  EXPECT_EQ(rt->SetVirtualAddressMap(given.size(), 48, 1,
                                     reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(given.data())),
            EFI_SUCCESS);
  ASSERT_TRUE(fw.virtual_map().has_value());
  ASSERT_EQ(fw.virtual_map()->size(), 4u);
  EXPECT_EQ((*fw.virtual_map())[0].VirtualStart, 0x20000000u);
  // The stored map keeps the order it was given in: index 3 is the range that came first in the
  // firmware's own map.
  EXPECT_EQ((*fw.virtual_map())[3].PhysicalStart, 0x04000000u);
  EXPECT_EQ(rt->SetVirtualAddressMap(given.size(), 48, 1,
                                     reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(given.data())),
            EFI_UNSUPPORTED)
      << "already in virtual mode";
}

// Once ExitBootServices has been called and has failed, only GetMemoryMap and ExitBootServices
// are allowed; a first call can be refused after the map changed under the caller.
TEST(FakeFirmware, RefusedFirstExit) {
  FakeFirmware fw;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  // Armed before the exit, so that even a correct and current key is refused once. This forces
  // callers to have a retry path that reads the map again.
  fw.refuse_first_exit();
  const MapRead before = read_map(bs);
  EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), before.key), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(fw.boot_services_exited());
  const MapRead after = read_map(bs);
  EXPECT_NE(after.key, before.key);
  // The extra descriptor means that a retry buffer sized exactly for the first map would now be
  // too small.
  EXPECT_EQ(after.descriptors.size(), before.descriptors.size() + 1) << "the firmware took a page";
  VOID* block;
  EXPECT_NONFATAL_FAILURE(bs->AllocatePool(EfiLoaderData, 8, &block),
                          "after a failed ExitBootServices");
  // Freeing null is refused for the phase it is called in, so the message is about the failed exit
  // and not about the pointer.
  EXPECT_NONFATAL_FAILURE(bs->FreePool(nullptr), "after a failed ExitBootServices");
  EXPECT_NONFATAL_FAILURE(fw.system_table()->ConOut->OutputString(fw.system_table()->ConOut, u"x"),
                          "after a failed ExitBootServices");
  // A runtime service, but also refused in this phase with a test failure; before any exit attempt
  // the same call merely returned EFI_UNSUPPORTED.
  EXPECT_NONFATAL_FAILURE(
      fw.system_table()->RuntimeServices->SetVirtualAddressMap(0, 48, 1, nullptr),
      "after a failed ExitBootServices");
  EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), after.key), EFI_SUCCESS);
}

// Elsewhere an injected failure has no side effects, but for ExitBootServices the state still
// moves to LEAVING. The key passed is the current one, so the injected status is the only cause of
// the failure.
TEST(FakeFirmware, InjectedExitFailureStillEndsBootServicesInPart) {
  FakeFirmware fw;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  fw.fail_call(Service::ExitBootServices, EFI_DEVICE_ERROR);
  EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), fw.map_key()), EFI_DEVICE_ERROR);
  EXPECT_EQ(fw.exit_state(), FakeFirmware::ExitState::LEAVING);
  EFI_PHYSICAL_ADDRESS pages;
  EXPECT_NONFATAL_FAILURE(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &pages),
                          "after a failed ExitBootServices");
}

// Each faulty map given to SetVirtualAddressMap, made from a correct one.
TEST(FakeFirmware, SetVirtualAddressMapChecksWhatItIsGiven) {
  // One way to spoil a correct call. spoil edits the descriptors, the total size, the record size
  // and the version in place; status is what the firmware has to answer. Each case should break a
  // single rule: the range given twice, for example, also shifts its virtual address by
  // 0x10000000, so that it does not fail as a virtual overlap instead.
  struct Case {
    const char* what;
    std::function<void(std::vector<EFI_MEMORY_DESCRIPTOR>&, UINTN& size, UINTN& ds,
                       UINT32& version)>
        spoil;
    EFI_STATUS status;
  };
  using D = std::vector<EFI_MEMORY_DESCRIPTOR>;
  // clang-format off
  const Case cases[] = {
      {"correct", [](D&, UINTN&, UINTN&, UINT32&) {}, EFI_SUCCESS},
      {"record size instead of the firmware's", [](D&, UINTN& size, UINTN& ds, UINT32&) { ds = 40; size = 4 * 40; },
       EFI_INVALID_PARAMETER},
      {"another version", [](D&, UINTN&, UINTN&, UINT32& v) { v = 2; }, EFI_INVALID_PARAMETER},
      {"part of a descriptor", [](D&, UINTN& size, UINTN&, UINT32&) { size -= 8; }, EFI_INVALID_PARAMETER},
      {"a range without EFI_MEMORY_RUNTIME",
       [](D& d, UINTN&, UINTN&, UINT32&) { d[1].Attribute &= ~EFI_MEMORY_RUNTIME; }, EFI_INVALID_PARAMETER},
      {"a range not in the map", [](D& d, UINTN&, UINTN&, UINT32&) { d[2].PhysicalStart += 0x1000; },
       EFI_INVALID_PARAMETER},
      {"a virtual address inside a page", [](D& d, UINTN&, UINTN&, UINT32&) { d[0].VirtualStart += 0x800; },
       EFI_INVALID_PARAMETER},
      {"overlapping virtual ranges", [](D& d, UINTN&, UINTN&, UINT32&) { d[3].VirtualStart = d[2].VirtualStart; },
       EFI_INVALID_PARAMETER},
      {"a range given twice", [](D& d, UINTN&, UINTN&, UINT32&) { d[3] = d[2]; d[3].VirtualStart += 0x10000000; },
       EFI_INVALID_PARAMETER},
      {"a runtime range left out", [](D&, UINTN& size, UINTN&, UINT32&) { size -= 48; }, EFI_NO_MAPPING},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new instance for each case, because the exit cannot be undone and an accepted map rules
    // out a second one.
    FakeFirmware fw;
    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
    const MapRead map = read_map(bs);
    D runtime;
    for (const auto& d : map.descriptors) {
      if (d.Attribute & EFI_MEMORY_RUNTIME) runtime.push_back(d);
    }
    // The cases index d[0] to d[3] without checks, so the count is asserted before spoil runs.
    ASSERT_EQ(runtime.size(), 4u);
    UINT64 next = 0x20000000;
    for (auto& d : runtime) {
      d.VirtualStart = next;
      next += d.NumberOfPages * 4096;
    }
    UINTN size = 4 * 48, ds = 48;
    UINT32 version = 1;
    // Has to run before the copy: edits to descriptors must reach the buffer, and a changed ds
    // also sets the stride used there. With ds = 40 the last record ends at 3 * 40 + 40 = 160,
    // within the 192 bytes allocated. Cutting size by 8 leaves 184, not a multiple of 48; cutting
    // it by 48 leaves three whole records, which is valid in form but lacks a range.
    c.spoil(runtime, size, ds, version);
    std::vector<UINT8> given(runtime.size() * 48);
    for (size_t i = 0; i < runtime.size(); ++i)
      std::memcpy(given.data() + i * ds, &runtime[i], sizeof runtime[i]);
    // Before the exit the answer would be EFI_UNSUPPORTED whatever the map contains, so the cases
    // can only be told apart after it.
    ASSERT_EQ(bs->ExitBootServices(fw.image_handle(), map.key), EFI_SUCCESS);
    EXPECT_EQ(fw.system_table()->RuntimeServices->SetVirtualAddressMap(
                  size, ds, version, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(given.data())),
              c.status);
    // A rejected map must not be stored, not even in part.
    EXPECT_EQ(fw.virtual_map().has_value(), c.status == EFI_SUCCESS);
  }
}

// Fixtures whose runtime ranges lie anywhere: kept in their own order, above 4 GiB too, and
// changed by the firmware itself.
TEST(FakeFirmware, UnsortedMapsAndFirmwareEdits) {
  FakeFirmware fw;
  // The conventional regions have to lie inside the fake's real RAM, so they are given relative to
  // its base; the runtime and device ranges are only described and can lie anywhere.
  const EFI_PHYSICAL_ADDRESS r = fw.ram_base();
  fw.set_memory_layout(
      {40,
       1,
       {{EfiRuntimeServicesData, 0x100000000, 16, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME},
        {EfiConventionalMemory, r + 0x1000000, 0x1000, EFI_MEMORY_WB},
        {EfiMemoryMappedIO, 0x09010000, 1, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
        {EfiConventionalMemory, r, 0x1000, EFI_MEMORY_WB}},
       true});
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  EFI_PHYSICAL_ADDRESS any = 0, exact = r + 0x10000;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &any), EFI_SUCCESS);
  // The region at r + 0x1000000 has 0x1000 pages, 16 MiB, and ends at r + 0x2000000. Two pages
  // from its top start 0x2000 lower.
  EXPECT_EQ(any, r + 0x2000000 - 0x2000)
      << "the highest free pages, wherever their region is listed";
  ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &exact), EFI_SUCCESS);
  const MapRead map = read_map(bs);
  std::vector<EFI_PHYSICAL_ADDRESS> starts;
  for (const auto& d : map.descriptors) starts.push_back(d.PhysicalStart);
  // Four regions become seven. Taking the top of the higher RAM region splits it in two, and
  // taking a page inside the lower one splits it in three: r, exact and the rest. The pieces stay
  // at their region's place in the list.
  const std::vector<EFI_PHYSICAL_ADDRESS> expected = {
      0x100000000, r + 0x1000000, any, 0x09010000, r, exact, exact + 0x1000};
  EXPECT_EQ(starts, expected);

  // Removes the range at 4 GiB, the first in the list, as firmware might between two reads. The
  // key changes although no service was called to allocate or free.
  fw.edit_memory_map(
      [](std::vector<fake_efi::MemoryRegion>& regions) { regions.erase(regions.begin()); });
  EXPECT_NE(read_map(bs).key, map.key);
  EXPECT_EQ(read_map(bs).descriptors.front().PhysicalStart, r + 0x1000000);
  EXPECT_EQ(bs->FreePages(any, 2), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(exact, 1), EFI_SUCCESS);
}

// An injected failure replaces the service's work, but the call still counts: it runs the hook and
// appears in both the counter and the log.
TEST(FakeFirmware, FailureInjectionCallLogAndHooks) {
  FakeFirmware fw;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  VOID* blocks[4];
  // The last argument selects which call fails, counted from 1: the first and third allocations
  // succeed and the second is refused.
  fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES, 2);
  unsigned hook_runs = 0;
  fw.on_call(Service::AllocatePool, [&] { ++hook_runs; });
  EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &blocks[0]), EFI_SUCCESS);
  blocks[1] = nullptr;
  const size_t live = fw.live_pool().size();
  EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &blocks[1]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(blocks[1], nullptr) << "an injected failure has no side effects";
  EXPECT_EQ(fw.live_pool().size(), live);
  EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &blocks[2]), EFI_SUCCESS);
  fw.fail_always(Service::FreePool, EFI_DEVICE_ERROR);
  // fail_always applies to repeated calls, and since no free takes place, the second call with the
  // same pointer is not a double free.
  EXPECT_EQ(bs->FreePool(blocks[0]), EFI_DEVICE_ERROR);
  EXPECT_EQ(bs->FreePool(blocks[0]), EFI_DEVICE_ERROR);
  EXPECT_EQ(hook_runs, 3u);
  EXPECT_EQ(fw.call_count(Service::AllocatePool), 3u);
  const std::vector<Service> expected = {Service::AllocatePool, Service::AllocatePool,
                                         Service::AllocatePool, Service::FreePool,
                                         Service::FreePool};
  EXPECT_EQ(fw.call_log(), expected);
  // blocks[0] and blocks[2] are still allocated because FreePool was made to fail; without this
  // the destructor would report them.
  fw.allow_leaks();
}

// A failure chosen by the call's arguments; a protocol installed with a null interface (a tag)
// is still found by LocateHandle.
TEST(FakeFirmware, FailuresByArgumentAndTagProtocols) {
  FakeFirmware fw;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  int gop;
  EFI_HANDLE tagged = fw.create_handle(), real = fw.create_handle();
  fw.install_protocol(tagged, EFI_PCI_IO_PROTOCOL_GUID, nullptr);
  fw.install_protocol(real, EFI_PCI_IO_PROTOCOL_GUID, &gop);
  // The predicate sees the recorded arguments as UINT64 values, with the handle at index 0, which
  // is why the pointer is cast for the comparison.
  fw.fail_when(
      Service::HandleProtocol,
      [&](const fake_efi::Call& c) { return c.args[0] == reinterpret_cast<UINT64>(real); },
      EFI_DEVICE_ERROR);
  UINTN size = 0;
  ASSERT_EQ(bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  // Starts non-null so that the null read back is known to have been written by the call. Callers
  // therefore cannot take a null interface as a sign of failure; only the status tells.
  VOID* interface = &gop;
  EXPECT_EQ(bs->HandleProtocol(tagged, &EFI_PCI_IO_PROTOCOL_GUID, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, nullptr);
  EXPECT_EQ(bs->HandleProtocol(real, &EFI_PCI_IO_PROTOCOL_GUID, &interface), EFI_DEVICE_ERROR);
  // The condition stays in force for every matching call, unlike fail_call, which picks out one.
  // The call on the image handle below does not match and succeeds.
  EXPECT_EQ(bs->HandleProtocol(real, &EFI_PCI_IO_PROTOCOL_GUID, &interface), EFI_DEVICE_ERROR);
  EXPECT_EQ(bs->HandleProtocol(fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface),
            EFI_SUCCESS);
}

TEST(FakeFirmware, CallRecordsCarryArgumentsAndGuids) {
  FakeFirmware fw;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  EFI_PHYSICAL_ADDRESS address = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 3, &address), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePages(address, 3), EFI_SUCCESS);
  VOID* interface = nullptr;
  ASSERT_EQ(bs->HandleProtocol(fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface),
            EFI_SUCCESS);
  // With the failure injected, FreePool can be given a made-up pointer: the call is recorded and
  // refused before the pointer is treated as a block.
  fw.fail_call(Service::FreePool, EFI_DEVICE_ERROR);
  EXPECT_EQ(bs->FreePool(reinterpret_cast<VOID*>(0x1234)), EFI_DEVICE_ERROR);

  const auto& calls = fw.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].service, Service::AllocatePages);
  // Pointer arguments are recorded as addresses, not as what they point to: the fourth value is
  // where the result goes, not the address that was allocated.
  EXPECT_EQ(calls[0].args, (std::vector<UINT64>{AllocateAnyPages, EfiLoaderData, 3,
                                                reinterpret_cast<UINT64>(&address)}));
  EXPECT_FALSE(calls[0].guid.has_value());
  EXPECT_EQ(calls[1].args, (std::vector<UINT64>{address, 3}));
  EXPECT_EQ(calls[2].service, Service::HandleProtocol);
  // GUID arguments are also kept by value in a separate field, so tests can compare them without
  // following a recorded pointer; calls without one leave it empty.
  ASSERT_TRUE(calls[2].guid.has_value());
  EXPECT_TRUE(*calls[2].guid == EFI_LOADED_IMAGE_PROTOCOL_GUID);
  EXPECT_EQ(calls[2].args[0], reinterpret_cast<UINT64>(fw.image_handle()));
  EXPECT_EQ(calls[3].args, std::vector<UINT64>{0x1234}) << "a failed call is recorded too";
}

// A service that the fake does not implement reports a test failure naming it, so code that starts
// to use one is noticed instead of receiving a made-up answer. This holds for the console as well
// as for the boot services.
TEST(FakeFirmware, UnmodelledServicesFailTheTest) {
  FakeFirmware fw;
  EXPECT_NONFATAL_FAILURE(fw.system_table()->BootServices->SignalEvent(nullptr),
                          "SignalEvent is not modelled");
  EXPECT_NONFATAL_FAILURE(fw.system_table()->ConOut->ClearScreen(fw.system_table()->ConOut),
                          "ClearScreen is not modelled");
}

}  // namespace
