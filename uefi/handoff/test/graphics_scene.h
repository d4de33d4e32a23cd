// Test fixture for the graphics set-up: one fake firmware with graphics output devices, the
// entry's count query, and display_setup on a record of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "efi/guids.h"
#include "uefi/handoff/display_setup.h"
#include "uefi/handoff/framebuffer_options.h"
#include "uefi/testing/fake_graphics_output.h"
#include "uefi/testing/live_firmware.h"

namespace graphics_test {

using Request = struct ModeRequest;

inline Request no_request() { return {MODE_REQUEST_NONE, 0, 0, 0, 0}; }

class Scene : public LiveFirmware {
 public:
  ~Scene() {
    devices.clear();  // before the firmware
    ModeRequest = no_request();
  }

  fake_efi::FakeGraphicsOutput& add(std::vector<fake_efi::GraphicsMode> modes, UINT32 current,
                                    bool console_out = false) {
    devices.push_back(
        std::make_unique<fake_efi::FakeGraphicsOutput>(fw, std::move(modes), current));
    if (console_out) devices.back()->make_console_out();
    return *devices.back();
  }
  // What the entry asks before the set-up: the byte size of the handle array.
  UINTN count_query() {
    UINTN size = 0;
    EXPECT_EQ(fw.system_table()->BootServices->LocateHandle(
                  ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    return size;
  }
  EFI_STATUS setup(const Request& request) {
    ModeRequest = request;
    return display_setup(&record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, count_query());
  }
  // The handles that HandleProtocol was asked for the graphics output protocol, in order.
  std::vector<EFI_HANDLE> asked_handles() const {
    std::vector<EFI_HANDLE> out;
    for (const auto& call : fw.calls()) {
      if (call.service == fake_efi::Service::HandleProtocol &&
          call.guid == EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID) {
        out.push_back(reinterpret_cast<EFI_HANDLE>(call.args[0]));
      }
    }
    return out;
  }

  std::vector<std::unique_ptr<fake_efi::FakeGraphicsOutput>> devices;
  DisplayInfo record{};
};

}  // namespace graphics_test
