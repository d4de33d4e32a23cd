// Fuzzes tcg2_event_length and the final-events walk over arbitrary bytes.
//
// Input: a 16-bit little-endian header length h, then h bytes taken as the log's first event
// (the Spec ID header), then the rest taken as a final-events table; each sits in a heap block
// of exactly its size, so ASan sees any read past either. Checked besides: a length never
// exceeds the room it was measured in; the walk's total fits in the table's events; and an
// event that measures L > 0 measures L again alone in a block of L bytes, and 0 in L - 1.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "uefi/handoff/tpm_event_log.h"

namespace {

uint8_t* copy(const uint8_t* data, size_t size) {
  auto* block = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
  if (size != 0) memcpy(block, data, size);
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x10000) return 0;
  size_t header_size = data[0] | (data[1] << 8);
  if (header_size > size - 2) header_size = size - 2;
  const size_t table_size = size - 2 - header_size;
  uint8_t* header = copy(data + 2, header_size);
  uint8_t* table = copy(data + 2 + header_size, table_size);
  const auto h = static_cast<uint32_t>(header_size);
  const auto t = static_cast<uint32_t>(table_size);

  // The table's bytes measured as one event, from its first byte.
  const uint32_t length = tcg2_event_length(table, t, header, h);
  if (length > t) __builtin_trap();
  if (length != 0) {
    uint8_t* alone = copy(table, length);
    if (tcg2_event_length(alone, length, header, h) != length) __builtin_trap();
    free(alone);
    uint8_t* short_one = copy(table, length - 1);
    if (tcg2_event_length(short_one, length - 1, header, h) != 0) __builtin_trap();
    free(short_one);
  }

  const uint32_t total = final_events_length(table, t, header, h);
  if (total != 0 && total > t - 16) __builtin_trap();
  // The walk's first event is the one at offset 16.
  if (t >= 16 && total != 0 && total < tcg2_event_length(table + 16, t - 16, header, h))
    __builtin_trap();

  free(table);
  free(header);
  return 0;
}
