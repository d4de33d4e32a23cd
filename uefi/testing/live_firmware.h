// Test fixture: a fake firmware that is the UEFI side's firmware (system_table) for its
// lifetime, with the log level the image starts with.
#pragma once

#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/testing/fake_firmware.h"

class LiveFirmware {
 public:
  LiveFirmware() {
    system_table = fw.system_table();
    log_level = 7;
  }
  ~LiveFirmware() { system_table = nullptr; }
  LiveFirmware(const LiveFirmware&) = delete;
  LiveFirmware& operator=(const LiveFirmware&) = delete;

  fake_efi::FakeFirmware fw;
};
