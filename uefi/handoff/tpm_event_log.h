// The TPM event-log table handed to the kernel: a copy of the firmware's measured-boot log,
// which is reachable only through EFI_TCG2_PROTOCOL while boot services last, published under
// ORVIK_EFI_TPM_LOG_TABLE_GUID in EfiACPIReclaimMemory pool.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The table's head. log_len bytes of the log follow it directly, then TPM_LOG_TABLE_TAIL zero
// bytes; all little-endian.
struct __attribute__((packed)) TpmLogTable {
  uint32_t log_len;  // bytes of the log copied behind the head
  uint32_t
      final_events_len;  // bytes of the events counted in the final-events table; 0 for TCG 1.2
  uint8_t log_format;    // EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 or _TCG_2
};
static_assert(sizeof(TpmLogTable) == 9);
static_assert(offsetof(TpmLogTable, final_events_len) == 4);
static_assert(offsetof(TpmLogTable, log_format) == 8);

inline constexpr uint32_t TPM_LOG_TABLE_TAIL = 3;
// The longest log copied: the table's size, sizeof(TpmLogTable) + log_len + TPM_LOG_TABLE_TAIL,
// must fit in 32 bits.
inline constexpr uint32_t TPM_LOG_MAX_LEN = 0xFFFFFFFFu - sizeof(TpmLogTable) - TPM_LOG_TABLE_TAIL;

// The length in bytes of the crypto-agile event (TCG_PCR_EVENT2) at `event`, its digests sized
// by the digest-size table of the Spec ID header at `header` (the log's first event); 0 when
// the event cannot be measured: the header is no Spec ID header ("Spec ID Event03", PCR 0,
// EV_NO_ACTION, a zero digest, at least one algorithm and no more than its own event data can
// list), the event's digest count differs from the header's, it names an algorithm missing
// from the table, it would run past event_room bytes, or its EventType and EventSize are both 0.
// Reads nothing at or past event_room bytes from `event` or header_room bytes from `header`,
// and nothing unaligned: every field is read byte by byte.
uint32_t tcg2_event_length(const uint8_t* event, uint32_t event_room, const uint8_t* header,
                           uint32_t header_room);

// The total length of the leading events of the final-events table at `table`
// (EFI_TCG2_FINAL_EVENTS_TABLE: NumberOfEvents, then the events from offset 16) that can be
// measured, at most as many as the low 32 bits of NumberOfEvents count as a signed number (none
// when that is 0 or negative). The walk ends at the first event that measures 0, and at the
// end of the table_room bytes.
uint32_t final_events_length(const uint8_t* table, uint32_t table_room, const uint8_t* header,
                             uint32_t header_room);

// Copies the firmware's log into the table and publishes it: the crypto-agile log when the
// firmware has one, else the TCG 1.2 log. Nothing happens without EFI_TCG2_PROTOCOL, without a
// log, or with a log at or above 4 GiB, which the image cannot reach; the log ends with the
// last entry that can be measured. A failed allocation prints an error; a failed install frees
// the table silently.
void publish_tpm_event_log();
