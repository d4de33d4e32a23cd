#include "uefi/handoff/tpm_event_log.h"

#include "efi/efi_status.h"
#include "efi/guids.h"
#include "efi/tcg2.h"
#include "lib/string_routines.h"
#include "uefi/core/config_table.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"

namespace {

// Of internal linkage, so that the firmware is handed PC-relative addresses.
constexpr EFI_GUID TCG2_PROTOCOL_GUID = EFI_TCG2_PROTOCOL_GUID;
constexpr EFI_GUID FINAL_EVENTS_GUID = EFI_TCG2_FINAL_EVENTS_TABLE_GUID;
constexpr EFI_GUID TPM_LOG_TABLE_GUID = ORVIK_EFI_TPM_LOG_TABLE_GUID;

constexpr char SPEC_ID_SIGNATURE[16] = "Spec ID Event03";
static_assert(sizeof(SPEC_ID_SIGNATURE) == sizeof(TCG_EfiSpecIDEventStruct::signature));

// Where the Spec ID header's fields lie, from the start of its TCG_PCR_EVENT.
constexpr uint32_t SPEC_ID_DATA = sizeof(TCG_PCR_EVENT);
constexpr uint32_t SPEC_ID_SIGNATURE_AT =
    SPEC_ID_DATA + offsetof(TCG_EfiSpecIDEventStruct, signature);
constexpr uint32_t SPEC_ID_ALGORITHMS_AT =
    SPEC_ID_DATA + offsetof(TCG_EfiSpecIDEventStruct, numberOfAlgorithms);
constexpr uint32_t SPEC_ID_SIZES_AT = SPEC_ID_DATA + sizeof(TCG_EfiSpecIDEventStruct);

uint32_t read_u16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t read_u32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The bytes from a 32-bit address to the end of the address space; the address is not 0.
uint32_t room_to_4gib(uint32_t address) { return 0u - address; }

// The number of algorithms of a Spec ID header, or 0 when `header` is none. The digest-size
// table must lie inside the header's own event data.
uint32_t spec_id_algorithms(const uint8_t* header, uint32_t room) {
  if (room < sizeof(TCG_PCR_EVENT)) return 0;
  if (read_u32(header + offsetof(TCG_PCR_EVENT, PCRIndex)) != 0) return 0;
  if (read_u32(header + offsetof(TCG_PCR_EVENT, EventType)) != EV_NO_ACTION) return 0;
  for (uint32_t i = 0; i < sizeof(TCG_PCR_EVENT::Digest); ++i) {
    if (header[offsetof(TCG_PCR_EVENT, Digest) + i] != 0) return 0;
  }
  const uint32_t data_size = read_u32(header + offsetof(TCG_PCR_EVENT, EventSize));
  if (data_size > room - sizeof(TCG_PCR_EVENT) || data_size < sizeof(TCG_EfiSpecIDEventStruct)) {
    return 0;
  }
  if (orvik::memcmp(header + SPEC_ID_SIGNATURE_AT, SPEC_ID_SIGNATURE, sizeof SPEC_ID_SIGNATURE) !=
      0) {
    return 0;
  }
  const uint32_t algorithms = read_u32(header + SPEC_ID_ALGORITHMS_AT);
  const uint32_t listable =
      (data_size - sizeof(TCG_EfiSpecIDEventStruct)) / sizeof(TCG_EfiSpecIdEventAlgorithmSize);
  return algorithms <= listable ? algorithms : 0;
}

// The digest size that the header's table gives the algorithm (its first entry for it), or -1.
int32_t digest_size(const uint8_t* header, uint32_t algorithms, uint32_t algorithm_id) {
  const uint8_t* entry = header + SPEC_ID_SIZES_AT;
  for (uint32_t i = 0; i < algorithms; ++i, entry += sizeof(TCG_EfiSpecIdEventAlgorithmSize)) {
    if (read_u16(entry + offsetof(TCG_EfiSpecIdEventAlgorithmSize, algorithmId)) == algorithm_id) {
      return static_cast<int32_t>(
          read_u16(entry + offsetof(TCG_EfiSpecIdEventAlgorithmSize, digestSize)));
    }
  }
  return -1;
}

// The length of a TCG 1.2 event (TCG_PCR_EVENT and its data), 0 when it would run past room.
uint32_t tcg1_event_length(const uint8_t* event, uint32_t room) {
  if (room < sizeof(TCG_PCR_EVENT)) return 0;
  const uint32_t data_size = read_u32(event + offsetof(TCG_PCR_EVENT, EventSize));
  if (data_size > room - sizeof(TCG_PCR_EVENT)) return 0;
  return sizeof(TCG_PCR_EVENT) + data_size;
}

// From the log's start to the end of its last entry that can be measured. A log whose last
// entry lies before its start is not walked.
uint32_t log_length(EFI_TCG2_EVENT_LOG_FORMAT format, uint32_t log, uint32_t last) {
  if (last == 0 || last < log) return 0;
  const auto* const event = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(last));
  const uint32_t last_length =
      format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2
          ? tcg1_event_length(event, room_to_4gib(last))
          : tcg2_event_length(event, room_to_4gib(last),
                              reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(log)),
                              room_to_4gib(log));
  // The last entry ends at or below 4 GiB, so the sum does not wrap.
  const uint32_t length = (last - log) + last_length;
  return length <= TPM_LOG_MAX_LEN ? length : TPM_LOG_MAX_LEN;
}

}  // namespace

uint32_t tcg2_event_length(const uint8_t* event, uint32_t event_room, const uint8_t* header,
                           uint32_t header_room) {
  const uint32_t algorithms = spec_id_algorithms(header, header_room);
  if (algorithms == 0 || event_room < sizeof(TCG_PCR_EVENT2_HEAD)) return 0;
  if (read_u32(event + offsetof(TCG_PCR_EVENT2_HEAD, count)) != algorithms) return 0;

  // Each test keeps p at or below event_room before the read it guards.
  uint32_t p = sizeof(TCG_PCR_EVENT2_HEAD);
  for (uint32_t i = 0; i < algorithms; ++i) {
    if (event_room - p < 2) return 0;
    const int32_t size = digest_size(header, algorithms, read_u16(event + p));
    p += 2;
    if (size < 0 || static_cast<uint32_t>(size) > event_room - p) return 0;
    p += static_cast<uint32_t>(size);
  }
  if (event_room - p < 4) return 0;
  const uint32_t data_size = read_u32(event + p);
  p += 4;
  if (data_size > event_room - p) return 0;
  p += data_size;
  if (read_u32(event + offsetof(TCG_PCR_EVENT2_HEAD, EventType)) == 0 && data_size == 0) return 0;
  return p;
}

uint32_t final_events_length(const uint8_t* table, uint32_t table_room, const uint8_t* header,
                             uint32_t header_room) {
  if (table_room < sizeof(EFI_TCG2_FINAL_EVENTS_TABLE)) return 0;
  // A NumberOfEvents of 0 has a count of 0 as well: no test of the high word is needed.
  const auto count =
      static_cast<int32_t>(read_u32(table + offsetof(EFI_TCG2_FINAL_EVENTS_TABLE, NumberOfEvents)));
  const uint8_t* const events = table + sizeof(EFI_TCG2_FINAL_EVENTS_TABLE);
  const uint32_t events_room = table_room - sizeof(EFI_TCG2_FINAL_EVENTS_TABLE);
  uint32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Each length is at most the room left, so the sum stays within the table.
    const uint32_t length = tcg2_event_length(events + sum, events_room - sum, header, header_room);
    if (length == 0) break;
    sum += length;
  }
  return sum;
}

void publish_tpm_event_log() {
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  VOID* interface;
  if (bs->LocateProtocol(&TCG2_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS) return;
  auto* const tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(interface);

  EFI_PHYSICAL_ADDRESS location = 0;
  EFI_PHYSICAL_ADDRESS last_entry = 0;
  BOOLEAN truncated;
  EFI_TCG2_EVENT_LOG_FORMAT format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
  EFI_STATUS status = tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated);
  if (status != EFI_SUCCESS || location == 0) {
    format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
    status = tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated);
    if (status != EFI_SUCCESS || location == 0) return;
  }
  if ((location >> 32) != 0 || (last_entry >> 32) != 0) return;
  const auto log = static_cast<uint32_t>(location);
  const uint32_t log_len = log_length(format, log, static_cast<uint32_t>(last_entry));

  const UINTN table_size = sizeof(TpmLogTable) + log_len + TPM_LOG_TABLE_TAIL;
  VOID* block;
  if (bs->AllocatePool(EfiACPIReclaimMemory, table_size, &block) != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Unable to allocate memory for event log\n");
    return;
  }
  const auto* const log_bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(log));

  uint32_t final_len = 0;
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
    const auto* const final_events =
        static_cast<const uint8_t*>(find_configuration_table(FINAL_EVENTS_GUID));
    if (final_events != nullptr) {
      final_len = final_events_length(
          final_events,
          room_to_4gib(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(final_events))), log_bytes,
          room_to_4gib(log));
    }
  }

  orvik::memset(block, 0, table_size);
  auto* const table = static_cast<TpmLogTable*>(block);
  table->log_len = log_len;
  table->final_events_len = final_len;
  table->log_format = static_cast<uint8_t>(format);
  orvik::memcpy(static_cast<uint8_t*>(block) + sizeof(TpmLogTable), log_bytes, log_len);

  if (bs->InstallConfigurationTable(&TPM_LOG_TABLE_GUID, table) != EFI_SUCCESS) bs->FreePool(table);
}
