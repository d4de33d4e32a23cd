// A TPM for the fake firmware, as far as its event log goes: EFI_TCG2_PROTOCOL on a handle of
// its own, whose GetEventLog reports a log per format (EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 and
// _TCG_2). A log is given as bytes and copied into firmware memory below 4 GiB; a format without
// a log answers EFI_INVALID_PARAMETER, as for a format the firmware does not support.
// GetEventLog enters through FakeFirmware::call (Service::GetEventLog). The other members are
// not modelled.
#pragma once

#include <optional>
#include <vector>

#include "uefi/testing/fake_firmware.h"

namespace fake_efi {

class FakeTcg2 {
 public:
  explicit FakeTcg2(FakeFirmware& fw);
  ~FakeTcg2();  // takes the protocol off its handle
  FakeTcg2(const FakeTcg2&) = delete;
  FakeTcg2& operator=(const FakeTcg2&) = delete;

  EFI_HANDLE handle() const { return handle_; }

  // The log of `format`: GetEventLog reports its first byte and the byte at last_entry_offset
  // as the last entry, or a last entry of 0 without an offset. Returns the log's address.
  EFI_PHYSICAL_ADDRESS set_log(EFI_TCG2_EVENT_LOG_FORMAT format, const std::vector<UINT8>& bytes,
                               std::optional<size_t> last_entry_offset);
  // GetEventLog of `format` succeeds with these addresses, whatever lies there.
  void set_log_addresses(EFI_TCG2_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS location,
                         EFI_PHYSICAL_ADDRESS last_entry);
  // The firmware's final-events table (EFI_TCG2_FINAL_EVENTS_TABLE and its events) as bytes in
  // firmware memory, published as a configuration table. Returns its address.
  UINT8* publish_final_events(const std::vector<UINT8>& table);

 private:
  struct Instance {
    EFI_TCG2_PROTOCOL protocol;
    FakeTcg2* owner;
  };
  struct Log {
    EFI_PHYSICAL_ADDRESS location;
    EFI_PHYSICAL_ADDRESS last_entry;
  };
  static EFI_STATUS get_event_log_slot(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                       EFI_PHYSICAL_ADDRESS* location,
                                       EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated);
  EFI_STATUS get_event_log(EFI_TCG2_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS* location,
                           EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated);
  UINT8* firmware_copy(const std::vector<UINT8>& bytes);

  FakeFirmware& fw_;
  EFI_HANDLE handle_;
  Instance instance_{};
  std::optional<Log> logs_[2];  // TCG 1.2, TCG 2
};

}  // namespace fake_efi
