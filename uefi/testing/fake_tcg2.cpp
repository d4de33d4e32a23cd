/*
 * Publishes a TPM protocol on a fresh handle and answers its event log query from addresses that a
 * test has set. Log bytes are first copied into firmware memory, then their address is stored by
 * format, and the query reports what is stored. Calls enter through a static slot and the
 * firmware's call hook before they reach the owning object. The firmware must outlive this object,
 * whose destructor still uses it.
 */
#include "uefi/testing/fake_tcg2.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fake_efi {

namespace {

// A slot of the protocol that is not modelled: the call fails the test.
template <typename... A>
EFI_STATUS unmodelled(A...) {
  ADD_FAILURE() << "fake firmware: this EFI_TCG2_PROTOCOL member is not modelled";
  return EFI_UNSUPPORTED;
}

// Maps a format to its place in logs_; nullopt marks a value that must not be used as an index.
std::optional<size_t> log_index(EFI_TCG2_EVENT_LOG_FORMAT format) {
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) return 0;
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) return 1;
  return std::nullopt;
}

}  // namespace

FakeTcg2::FakeTcg2(FakeFirmware& fw) : fw_(fw), handle_(fw.create_handle()) {
  EFI_TCG2_PROTOCOL& p = instance_.protocol;
  // The template arguments spell out each slot's signature, so an unexpected call fails the test
  // instead of jumping through a null pointer.
  p.GetCapability = unmodelled<EFI_TCG2_PROTOCOL*, EFI_TCG2_BOOT_SERVICE_CAPABILITY*>;
  p.GetEventLog = get_event_log_slot;
  p.HashLogExtendEvent =
      unmodelled<EFI_TCG2_PROTOCOL*, UINT64, EFI_PHYSICAL_ADDRESS, UINT64, EFI_TCG2_EVENT*>;
  p.SubmitCommand = unmodelled<EFI_TCG2_PROTOCOL*, UINT32, UINT8*, UINT32, UINT8*>;
  p.GetActivePcrBanks = unmodelled<EFI_TCG2_PROTOCOL*, UINT32*>;
  p.SetActivePcrBanks = unmodelled<EFI_TCG2_PROTOCOL*, UINT32>;
  p.GetResultOfSetActivePcrBanks = unmodelled<EFI_TCG2_PROTOCOL*, UINT32*, UINT32*>;
  instance_.owner = this;
  fw_.install_protocol(handle_, EFI_TCG2_PROTOCOL_GUID, &p);
}

FakeTcg2::~FakeTcg2() { fw_.remove_protocol(handle_, EFI_TCG2_PROTOCOL_GUID); }

UINT8* FakeTcg2::firmware_copy(const std::vector<UINT8>& bytes) {
  auto* block = static_cast<UINT8*>(fw_.firmware_pool(EfiBootServicesData, bytes.size()));
  if (block == nullptr) {
    ADD_FAILURE() << "no firmware memory for " << bytes.size() << " bytes";
    return nullptr;
  }
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  fw_.keep(block);  // the firmware's own
  return block;
}

EFI_PHYSICAL_ADDRESS FakeTcg2::set_log(EFI_TCG2_EVENT_LOG_FORMAT format,
                                       const std::vector<UINT8>& bytes,
                                       std::optional<size_t> last_entry_offset) {
  const auto location = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(firmware_copy(bytes));
  // The offset counts from the start of the log: a copy at 0x1000 with offset 0x20 gives a last
  // entry of 0x1020.
  set_log_addresses(format, location, last_entry_offset ? location + *last_entry_offset : 0);
  return location;
}

void FakeTcg2::set_log_addresses(EFI_TCG2_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS location,
                                 EFI_PHYSICAL_ADDRESS last_entry) {
  const auto index = log_index(format);
  if (!index) {
    ADD_FAILURE() << "no such log format: " << format;
    return;
  }
  // Replaces any earlier log of this format; the earlier bytes stay in firmware memory.
  logs_[*index] = Log{location, last_entry};
}

UINT8* FakeTcg2::publish_final_events(const std::vector<UINT8>& table) {
  UINT8* block = firmware_copy(table);
  fw_.install_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, block);
  return block;
}

EFI_STATUS FakeTcg2::get_event_log_slot(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                        EFI_PHYSICAL_ADDRESS* location,
                                        EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated) {
  auto& f = FakeFirmware::live();
  // A status from the hook is the final answer, and the stored logs are then not consulted.
  if (auto s = f.call(Service::GetEventLog, nullptr, self, format, location, last_entry, truncated))
    return *s;
  // Valid because protocol is the first member of Instance, so both share one address.
  return reinterpret_cast<Instance*>(self)->owner->get_event_log(format, location, last_entry,
                                                                 truncated);
}

EFI_STATUS FakeTcg2::get_event_log(EFI_TCG2_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS* location,
                                   EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated) {
  const auto index = log_index(format);
  // The order matters: the index must be known good before logs_ is read with it. The output
  // pointers are written only after every check has passed, so a refused call leaves them
  // untouched.
  if (!index || !logs_[*index] || location == nullptr || last_entry == nullptr ||
      truncated == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *location = logs_[*index]->location;
  *last_entry = logs_[*index]->last_entry;
  *truncated = FALSE;
  return EFI_SUCCESS;
}

}  // namespace fake_efi
