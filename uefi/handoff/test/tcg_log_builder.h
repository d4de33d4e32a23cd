// Test helper: TPM event logs as bytes, built from the layouts of the TCG PC Client Platform
// Firmware Profile (little-endian, packed): the Spec ID header that opens a crypto-agile log,
// crypto-agile events, TCG 1.2 events and the final-events table.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tcg_log {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t TPM_ALG_SHA1 = 0x0004;
constexpr uint16_t TPM_ALG_SHA256 = 0x000B;
constexpr uint16_t TPM_ALG_SHA384 = 0x000C;
constexpr uint32_t EV_POST_CODE = 0x00000001;
constexpr uint32_t EV_SEPARATOR = 0x00000004;
constexpr uint32_t EV_EFI_ACTION = 0x80000007;

struct Algorithm {
  uint16_t id;
  uint16_t digest_size;
};
// The two banks of a usual firmware: SHA-1 and SHA-256.
inline const std::vector<Algorithm> SHA1_SHA256 = {{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}};

inline void put(Bytes& out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void put_u32_at(Bytes& out, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// The first event of a crypto-agile log: a TCG_PCR_EVENT (PCR 0, EV_NO_ACTION, zero digest)
// whose data is TCG_EfiSpecIDEventStruct with the algorithms' digest sizes and vendor bytes.
inline Bytes spec_id_header(const std::vector<Algorithm>& algorithms, size_t vendor_bytes = 0) {
  Bytes data;
  const char signature[16] = "Spec ID Event03";
  data.insert(data.end(), signature, signature + 16);
  put(data, 0, 4);  // platformClass
  put(data, 0, 1);  // specVersionMinor
  put(data, 2, 1);  // specVersionMajor
  put(data, 0, 1);  // specErrata
  put(data, 2, 1);  // uintnSize: 64-bit words
  put(data, algorithms.size(), 4);
  for (const Algorithm& a : algorithms) {
    put(data, a.id, 2);
    put(data, a.digest_size, 2);
  }
  put(data, vendor_bytes, 1);
  for (size_t i = 0; i < vendor_bytes; ++i) data.push_back(static_cast<uint8_t>(0xC0 + i));

  Bytes event;
  put(event, 0, 4);     // PCRIndex
  put(event, 3, 4);     // EV_NO_ACTION
  event.resize(28, 0);  // the SHA-1 digest, zero
  put(event, data.size(), 4);
  append(event, data);
  return event;
}

// A crypto-agile event (TCG_PCR_EVENT2) with one digest per (algorithm, size) and data_size
// bytes of data. Digest and data bytes are distinct from zero.
inline Bytes event2(uint32_t pcr, uint32_t type, const std::vector<Algorithm>& digests,
                    size_t data_size) {
  Bytes event;
  put(event, pcr, 4);
  put(event, type, 4);
  put(event, digests.size(), 4);
  for (const Algorithm& d : digests) {
    put(event, d.id, 2);
    for (size_t i = 0; i < d.digest_size; ++i) event.push_back(static_cast<uint8_t>(0x11 + i));
  }
  put(event, data_size, 4);
  for (size_t i = 0; i < data_size; ++i) event.push_back(static_cast<uint8_t>(0x80 + i));
  return event;
}

// A TCG 1.2 event (TCG_PCR_EVENT) with data_size bytes of data.
inline Bytes event1(uint32_t pcr, uint32_t type, size_t data_size) {
  Bytes event;
  put(event, pcr, 4);
  put(event, type, 4);
  for (int i = 0; i < 20; ++i) event.push_back(static_cast<uint8_t>(0x30 + i));
  put(event, data_size, 4);
  for (size_t i = 0; i < data_size; ++i) event.push_back(static_cast<uint8_t>(0x90 + i));
  return event;
}

// EFI_TCG2_FINAL_EVENTS_TABLE: Version 1, NumberOfEvents, then the events back to back.
inline Bytes final_events(uint64_t number_of_events, const std::vector<Bytes>& events) {
  Bytes table;
  put(table, 1, 8);
  put(table, number_of_events, 8);
  for (const Bytes& e : events) append(table, e);
  return table;
}

// A log of events back to back, with the offset of each event.
struct Log {
  Bytes bytes;
  std::vector<size_t> offsets;
  size_t last() const { return offsets.back(); }
};
inline Log log_of(const std::vector<Bytes>& events) {
  Log log;
  for (const Bytes& e : events) {
    log.offsets.push_back(log.bytes.size());
    append(log.bytes, e);
  }
  return log;
}

}  // namespace tcg_log
