// Fuzzes prepare_tree_and_leave_boot_services over arbitrary source trees, source sizes,
// command lines and initial RAM disks, with a small firmware model of its own.
//
// Input: byte 0 holds flags (bit 0: a source is passed; bit 1: its size is passed as 0,
// unknown; bit 2: 40-byte descriptors, else 48; bit 3: the first ExitBootServices is refused;
// bit 4: no_virtual_map; bit 5: the tree's allocation fails; bit 6: keep_runtime_layout;
// bit 7: an empty command line is passed as "" rather than as null),
// bytes 1-4 a source size (little-endian, taken modulo the source's length + 1), bytes 5-20
// the initial RAM disk's start and size (little-endian), byte 21 the command line's length L,
// then L bytes of command line (up to its first NUL), then the source tree.
// The source lies at the start of a page-aligned heap block of whole pages (as a "dtb=" file
// does), the tree buffer in 2 MiB below 4 GiB between two inaccessible pages, pool blocks in
// heap blocks of exactly their size: ASan sees any access past them.
// Checked: the status is EFI_SUCCESS or EFI_LOAD_ERROR; a failure before the exit leaves
// nothing allocated; after an ExitBootServices call only GetMemoryMap and ExitBootServices
// (and, after success, SetVirtualAddressMap) are called, nothing is printed, and the tree and
// both maps stay; a successful tree passes fdt_check_header in both libraries, has no
// reservations, fits its buffer, and holds the /chosen properties as written.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/fdt/test/fdt_api.h"
#include "uefi/core/boot_options.h"
#include "uefi/handoff/runtime_map.h"
#include "uefi/handoff/tree_rebuild.h"
#include "uefi/testing/fuzz_firmware.h"

namespace {

constexpr UINTN TREE_PAGES = NEW_TREE_SIZE / EFI_PAGE_SIZE;

enum class State { BOOT_SERVICES, LEAVING, EXITED };

struct Firmware {
  State state = State::BOOT_SERVICES;
  UINTN desc_size = 48;
  UINTN key = 1;
  bool refuse_first_exit = false;
  bool fail_tree_allocation = false;
  bool tree_allocated = false;
  unsigned extra_regions = 0;  // the firmware's own allocations at a refused exit
  unsigned virtual_map_calls = 0;
  UINTN virtual_map_size = 0;
  void* tree_area = nullptr;  // NEW_TREE_SIZE bytes below 4 GiB
  std::vector<void*> pool;    // live pool blocks
};

Firmware firmware;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// A boot service other than GetMemoryMap and ExitBootServices may only be called before the
// first ExitBootServices.
void boot_service_allowed() { require(firmware.state == State::BOOT_SERVICES); }

// The map: conventional memory and loader data, three runtime regions (one above 4 GiB), and
// one more boot-services range for every page the firmware took at a refused exit.
std::vector<EFI_MEMORY_DESCRIPTOR> current_map() {
  constexpr UINT64 RT = EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;
  std::vector<EFI_MEMORY_DESCRIPTOR> map = {
      {EfiConventionalMemory, 0, 0x40000000, 0, 0x6000, EFI_MEMORY_WB},
      {EfiLoaderData, 0, 0x46000000, 0, 0x200, EFI_MEMORY_WB},
      {EfiRuntimeServicesCode, 0, 0x47000000, 0, 0x200, RT},
      {EfiBootServicesData, 0, 0x47200000, 0, 0x400, EFI_MEMORY_WB},
      {EfiRuntimeServicesData, 0, 0x47611000, 0, 3, RT},
      {EfiMemoryMappedIO, 0, 0x200000000, 0, 16, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
  };
  for (unsigned i = 0; i < firmware.extra_regions; ++i) {
    map.push_back({EfiBootServicesData, 0, 0x48000000 + 0x1000 * UINT64{i}, 0, 1, EFI_MEMORY_WB});
  }
  return map;
}

EFI_STATUS EFIAPI get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                 UINTN* desc_size, UINT32* version) {
  require(firmware.state != State::EXITED && size != nullptr && desc_size != nullptr);
  const auto descriptors = current_map();
  const UINTN needed = descriptors.size() * firmware.desc_size;
  *desc_size = firmware.desc_size;
  if (version != nullptr) *version = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  require(map != nullptr);
  auto* out = reinterpret_cast<UINT8*>(map);
  for (const auto& d : descriptors) {
    memset(out, 0, firmware.desc_size);
    memcpy(out, &d, sizeof d);
    out += firmware.desc_size;
  }
  *size = needed;
  if (key != nullptr) *key = firmware.key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  boot_service_allowed();
  ++firmware.key;
  const EFI_STATUS status = fuzz_firmware::allocate_pool(type, size, buffer);
  if (status == EFI_SUCCESS) firmware.pool.push_back(*buffer);
  return status;
}

EFI_STATUS EFIAPI free_pool(VOID* buffer) {
  boot_service_allowed();
  ++firmware.key;
  const auto it = std::find(firmware.pool.begin(), firmware.pool.end(), buffer);
  require(it != firmware.pool.end());
  firmware.pool.erase(it);
  return fuzz_firmware::free_pool(buffer);
}

EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS* memory) {
  boot_service_allowed();
  require(type == AllocateMaxAddress && memory_type == EfiLoaderData && pages == TREE_PAGES &&
          *memory == 0xFFFFFFFF && !firmware.tree_allocated);
  if (firmware.fail_tree_allocation) return EFI_OUT_OF_RESOURCES;
  memset(firmware.tree_area, 0xA5, NEW_TREE_SIZE);
  firmware.tree_allocated = true;
  *memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(firmware.tree_area);
  ++firmware.key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  boot_service_allowed();
  require(firmware.tree_allocated &&
          memory == reinterpret_cast<EFI_PHYSICAL_ADDRESS>(firmware.tree_area) &&
          pages == TREE_PAGES);
  firmware.tree_allocated = false;
  ++firmware.key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI exit_boot_services(EFI_HANDLE, UINTN key) {
  require(firmware.state != State::EXITED);
  firmware.state = State::LEAVING;
  if (firmware.refuse_first_exit) {
    firmware.refuse_first_exit = false;
    ++firmware.extra_regions;
    ++firmware.key;
  }
  if (key != firmware.key) return EFI_INVALID_PARAMETER;
  firmware.state = State::EXITED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_virtual_address_map(UINTN size, UINTN desc_size, UINT32 version,
                                          EFI_MEMORY_DESCRIPTOR* map) {
  require(firmware.state == State::EXITED && firmware.virtual_map_calls++ == 0);
  require(desc_size == firmware.desc_size && version == EFI_MEMORY_DESCRIPTOR_VERSION &&
          size % desc_size == 0);
  const auto* bytes = reinterpret_cast<const UINT8*>(map);
  for (UINTN offset = 0; offset < size; offset += desc_size) {
    EFI_MEMORY_DESCRIPTOR d;
    memcpy(&d, bytes + offset, sizeof d);  // ASan: inside the runtime map's block
    require((d.Attribute & EFI_MEMORY_RUNTIME) != 0);
  }
  firmware.virtual_map_size = size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
  boot_service_allowed();
  return fuzz_firmware::output_string(self, text);
}

void install() {
  fuzz_firmware::install();
  static EFI_RUNTIME_SERVICES runtime_services;
  static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
  EFI_BOOT_SERVICES* bs = system_table->BootServices;
  bs->AllocatePool = allocate_pool;
  bs->FreePool = free_pool;
  bs->AllocatePages = allocate_pages;
  bs->FreePages = free_pages;
  bs->GetMemoryMap = get_memory_map;
  bs->ExitBootServices = exit_boot_services;
  runtime_services.SetVirtualAddressMap = set_virtual_address_map;
  system_table->RuntimeServices = &runtime_services;
  con_out.OutputString = output_string;
  system_table->ConOut = &con_out;
  if (firmware.tree_area == nullptr) {
    // The tree buffer with an inaccessible page on either side, below 4 GiB.
    auto* area = static_cast<UINT8*>(mmap(nullptr, NEW_TREE_SIZE + 2 * EFI_PAGE_SIZE, PROT_NONE,
                                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    require(area != MAP_FAILED);
    require(mprotect(area + EFI_PAGE_SIZE, NEW_TREE_SIZE, PROT_READ | PROT_WRITE) == 0);
    firmware.tree_area = area + EFI_PAGE_SIZE;
  }
}

uint64_t little_endian(const uint8_t* p, unsigned bytes) {
  uint64_t value = 0;
  for (unsigned i = bytes; i-- > 0;) value = value << 8 | p[i];
  return value;
}

// The /chosen property in both libraries: present in both or in neither, with equal bytes.
bool chosen_property(const void* tree, const char* name, std::string* value) {
  bool found[2];
  std::string values[2];
  const FdtApi* apis[2] = {&OURS_API, &LIBFDT_API};
  for (int i = 0; i < 2; ++i) {
    const int node = apis[i]->path_offset(tree, "/chosen");
    require(node >= 0);
    int length = 0;
    const auto* p = static_cast<const char*>(apis[i]->getprop(tree, node, name, &length));
    found[i] = p != nullptr;
    if (p != nullptr) values[i].assign(p, length);
  }
  require(found[0] == found[1] && values[0] == values[1]);
  *value = values[0];
  return found[0];
}

std::string be64(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) s[i] = static_cast<char>(v);
  return s;
}

std::string be32(uint32_t v) { return be64(v).substr(4); }

void check_tree(const void* tree, const std::string& command_line, uint64_t initrd_start,
                uint64_t initrd_size, const EFI_MEMORY_DESCRIPTOR* final_map) {
  require(OURS_API.check_header(tree) == 0 && LIBFDT_API.check_header(tree) == 0);
  const auto* header = static_cast<const uint8_t*>(tree);
  require((uint32_t{header[4]} << 24 | uint32_t{header[5]} << 16 | uint32_t{header[6]} << 8 |
           header[7]) <= NEW_TREE_SIZE);
  require(OURS_API.num_mem_rsv(tree) == 0 && LIBFDT_API.num_mem_rsv(tree) == 0);
  std::string value;
  if (!command_line.empty()) {
    require(chosen_property(tree, "bootargs", &value) &&
            value == command_line + std::string(1, '\0'));
  }
  if (initrd_size != 0) {
    require(chosen_property(tree, "orvik,initrd-start", &value) && value == be64(initrd_start));
    require(chosen_property(tree, "orvik,initrd-end", &value) &&
            value == be64(initrd_start + initrd_size));
  }
  require(chosen_property(tree, "orvik,uefi-system-table", &value) &&
          value == be64(reinterpret_cast<uint64_t>(system_table)));
  require(chosen_property(tree, "orvik,uefi-mmap-start", &value) &&
          value == be64(reinterpret_cast<uint64_t>(final_map)));
  require(chosen_property(tree, "orvik,uefi-mmap-size", &value) &&
          value == be32(static_cast<uint32_t>(current_map().size() * firmware.desc_size)));
  require(chosen_property(tree, "orvik,uefi-mmap-desc-size", &value) &&
          value == be32(firmware.desc_size));
  require(chosen_property(tree, "orvik,uefi-mmap-desc-ver", &value) &&
          value == be32(EFI_MEMORY_DESCRIPTOR_VERSION));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 22 || size < 22u + data[21]) return 0;
  const uint8_t flags = data[0];
  const size_t line_length = data[21];
  const std::string command_line(reinterpret_cast<const char*>(data + 22),
                                 strnlen(reinterpret_cast<const char*>(data + 22), line_length));
  const uint8_t* source_bytes = data + 22 + line_length;
  const size_t source_length = size - 22 - line_length;
  const bool with_source = flags & 1;
  const uint32_t source_size =
      (flags & 2) ? 0 : static_cast<uint32_t>(little_endian(data + 1, 4) % (source_length + 1));
  const uint64_t initrd_start = little_endian(data + 5, 8),
                 initrd_size = little_endian(data + 13, 8);

  install();
  void* const tree_area = firmware.tree_area;
  firmware = Firmware{};
  firmware.tree_area = tree_area;
  firmware.desc_size = (flags & 4) ? 40 : 48;
  firmware.refuse_first_exit = (flags & 8) != 0;
  firmware.fail_tree_allocation = (flags & 32) != 0;
  no_virtual_map = (flags >> 4) & 1;
  keep_runtime_layout = (flags >> 6) & 1;
  stop_pci_dma = 0;
  runtime_virtual_base = 0x20000000;

  // The source at the start of whole pages, as a loaded file lies; with no size given, the
  // header's totalsize must not claim more than there is (a firmware table's contract).
  const size_t source_pages = (source_length + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE + 1;
  void* source = nullptr;
  if (posix_memalign(&source, EFI_PAGE_SIZE, source_pages * EFI_PAGE_SIZE) != 0) return 0;
  memset(source, 0, source_pages * EFI_PAGE_SIZE);
  memcpy(source, source_bytes, source_length);
  if (with_source && source_size == 0 && source_length >= 8) {
    const uint32_t claimed = uint32_t{source_bytes[4]} << 24 | uint32_t{source_bytes[5]} << 16 |
                             uint32_t{source_bytes[6]} << 8 | source_bytes[7];
    if (claimed > source_pages * EFI_PAGE_SIZE) {
      free(source);
      return 0;
    }
  }

  uint32_t tree_address = 0x5A5A5000;
  bool exit_called = true;
  const EFI_STATUS status = prepare_tree_and_leave_boot_services(
      nullptr, &tree_address, initrd_start, initrd_size,
      command_line.empty() && !(flags & 128) ? nullptr : command_line.c_str(),
      with_source ? source : nullptr, source_size, &exit_called);
  free(source);

  require(status == EFI_SUCCESS || status == EFI_LOAD_ERROR);
  require(exit_called == (firmware.state != State::BOOT_SERVICES));
  if (firmware.state == State::BOOT_SERVICES) {
    // Failed before the exit: everything released.
    require(status == EFI_LOAD_ERROR && !firmware.tree_allocated && firmware.pool.empty());
    require(tree_address == (firmware.fail_tree_allocation
                                 ? 0x5A5A5000
                                 : reinterpret_cast<uintptr_t>(firmware.tree_area)));
    return 0;
  }
  // Past the first ExitBootServices: the tree and both maps stay (they are the kernel's).
  require(firmware.tree_allocated && firmware.pool.size() == 2);
  require(tree_address == reinterpret_cast<uintptr_t>(firmware.tree_area));
  require(status == EFI_SUCCESS);  // this firmware's retry always succeeds
  require(firmware.virtual_map_calls == (no_virtual_map ? 0u : 1u));
  if (!no_virtual_map) require(firmware.virtual_map_size == 3 * firmware.desc_size);
  check_tree(firmware.tree_area, command_line, initrd_start, initrd_size,
             static_cast<const EFI_MEMORY_DESCRIPTOR*>(firmware.pool[1]));
  // Release what the kernel would have kept, so that the next run starts empty.
  for (void* block : firmware.pool) fuzz_firmware::free_pool(block);
  return 0;
}
