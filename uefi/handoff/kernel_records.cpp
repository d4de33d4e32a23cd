#include "uefi/handoff/kernel_records.h"

#include "efi/guids.h"
#include "lib/byte_order.h"
#include "lib/fdt/libfdt.h"
#include "lib/string_routines.h"
#include "uefi/core/config_table.h"
#include "uefi/core/cpu_state.h"
#include "uefi/core/reservation_table.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/display_info.h"
#include "uefi/handoff/rng_seed.h"
#include "uefi/handoff/tpm_event_log.h"
#include "uefi/handoff/tree_rebuild.h"

namespace {

// Copies with internal linkage: the image reaches them PC-relative, where the header's inline
// GUIDs (weak definitions) would be reached through a GOT.
constexpr EFI_GUID CPU_STATE_GUID = ORVIK_EFI_CPU_STATE_TABLE_GUID;
constexpr EFI_GUID DISPLAY_INFO_GUID = ORVIK_EFI_DISPLAY_INFO_TABLE_GUID;
constexpr EFI_GUID SEED_GUID = ORVIK_EFI_SEED_TABLE_GUID;
constexpr EFI_GUID TPM_LOG_GUID = ORVIK_EFI_TPM_LOG_TABLE_GUID;
constexpr EFI_GUID RESERVATION_GUID = ORVIK_EFI_RESERVATION_TABLE_GUID;

uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// header + length + tail, or 0 when that passes 4 GiB (no range to clean then).
uint32_t table_size(uint32_t header, uint32_t length, uint32_t tail) {
  const uint64_t size = uint64_t{header} + length + tail;
  return size > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(size);
}

void add_table(KernelRecordList* list, const EFI_GUID& guid, uint32_t fixed_size) {
  const void* const table = find_configuration_table(guid);
  if (table != nullptr) add_kernel_record(list, address_of(table), fixed_size);
}

}  // namespace

void add_kernel_record(KernelRecordList* list, uint32_t start, uint32_t size) {
  if (size == 0) return;
  KernelRecord* r = list->records;
  KernelRecord* const last = list->records + KERNEL_RECORDS_MAX;  // stays the end mark
  while (r < last && r->size != 0) ++r;
  if (r == last) return;
  // A range that ends exactly at 4 GiB has the end address 0, which the cleans take as the
  // top of the address space.
  constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
  r->start = start;
  r->size = uint64_t{start} + size > FOUR_GIB ? static_cast<uint32_t>(FOUR_GIB - start) : size;
  r[1] = KernelRecord{0, 0};
}

void list_kernel_tables(KernelRecordList* list) {
  orvik::memset(list, 0, sizeof *list);
  add_kernel_record(list, address_of(system_table), sizeof(EFI_SYSTEM_TABLE));
  add_kernel_record(
      list, address_of(system_table->ConfigurationTable),
      static_cast<uint32_t>(system_table->NumberOfTableEntries * sizeof(EFI_CONFIGURATION_TABLE)));

  add_table(list, CPU_STATE_GUID, sizeof(CpuStateTable));
  add_table(list, DISPLAY_INFO_GUID, sizeof(DisplayInfo));
  add_table(list, RESERVATION_GUID, sizeof(ReservationTable));
  // The seed's length word counts the seed bytes after it.
  if (const void* seed = find_configuration_table(SEED_GUID)) {
    add_kernel_record(list, address_of(seed),
                      table_size(offsetof(SeedTable, seed), load_le32(seed), 0));
  }
  // The log follows the head, then a few zero bytes.
  if (const void* log = find_configuration_table(TPM_LOG_GUID)) {
    add_kernel_record(list, address_of(log),
                      table_size(sizeof(TpmLogTable), load_le32(log), TPM_LOG_TABLE_TAIL));
  }
}

void list_final_memory_map(KernelRecordList* list, const void* tree) {
  const int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen < 0) return;
  int start_length, size_length;
  const void* const start = fdt_getprop(tree, chosen, ChosenProperties::MMAP_START, &start_length);
  const void* const size = fdt_getprop(tree, chosen, ChosenProperties::MMAP_SIZE, &size_length);
  if (start == nullptr || size == nullptr || start_length != 8 || size_length != 4) return;
  // The upper word of the 64-bit start is 0: the map lies below 4 GiB.
  if (load_be32(start) != 0) return;
  add_kernel_record(list, load_be32(static_cast<const uint8_t*>(start) + 4), load_be32(size));
}
