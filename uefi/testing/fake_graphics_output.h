// A graphics output device for the fake firmware: EFI_GRAPHICS_OUTPUT_PROTOCOL on a handle of
// its own, with a list of modes. QueryMode answers in a pool block of the fake's (the caller
// frees it, and the fake's leak check sees a block that was not freed); SetMode changes the
// current mode, its information and frame buffer. Both members enter through
// FakeFirmware::call (Service::GopQueryMode, Service::GopSetMode), so failure injection, hooks
// and the call log cover them. Blt is not modelled.
#pragma once

#include <vector>

#include "uefi/testing/fake_firmware.h"

namespace fake_efi {

struct GraphicsMode {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  EFI_PHYSICAL_ADDRESS frame_buffer_base;
  UINTN frame_buffer_size;
};

// A mode of width x height pixels; pixels_per_scan_line 0 means the width. The frame buffer
// is 4 bytes per pixel of every scan line.
GraphicsMode graphics_mode(UINT32 width, UINT32 height, INT32 pixel_format,
                           EFI_PIXEL_BITMASK masks = {}, UINT32 pixels_per_scan_line = 0,
                           EFI_PHYSICAL_ADDRESS frame_buffer_base = 0x80000000);

class FakeGraphicsOutput {
 public:
  // A new handle carrying the protocol; `current` is the mode in force, taken from `modes`.
  FakeGraphicsOutput(FakeFirmware& fw, std::vector<GraphicsMode> modes, UINT32 current);
  ~FakeGraphicsOutput();  // takes the protocol off its handle
  FakeGraphicsOutput(const FakeGraphicsOutput&) = delete;
  FakeGraphicsOutput& operator=(const FakeGraphicsOutput&) = delete;

  EFI_HANDLE handle() const { return handle_; }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol() { return &instance_.protocol; }
  UINT32 current_mode() const { return mode_.Mode; }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& mode() const { return mode_; }

  // Marks the handle as the console-out device (EFI_CONSOLE_OUT_DEVICE_GUID, a protocol
  // without an interface, as firmware installs it).
  void make_console_out();
  // MaxMode as reported, when it is to differ from the number of modes listed; QueryMode of a
  // mode number not listed answers EFI_INVALID_PARAMETER.
  void set_max_mode(UINT32 max_mode) { mode_.MaxMode = max_mode; }
  // QueryMode of this mode answers status, without allocating.
  void fail_query(UINT32 mode, EFI_STATUS status);

  // The mode numbers that QueryMode and SetMode of this device served, in order (calls that an
  // injected failure answered are in the firmware's call log only).
  const std::vector<UINT32>& queried() const { return queried_; }
  const std::vector<UINT32>& set_calls() const { return set_calls_; }

 private:
  struct Instance {
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;
    FakeGraphicsOutput* owner;
  };
  static FakeGraphicsOutput& of(EFI_GRAPHICS_OUTPUT_PROTOCOL* self);
  static EFI_STATUS query_mode_slot(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number, UINTN* size,
                                    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  static EFI_STATUS set_mode_slot(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number);
  static EFI_STATUS blt_slot(EFI_GRAPHICS_OUTPUT_PROTOCOL*, EFI_GRAPHICS_OUTPUT_BLT_PIXEL*,
                             EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN,
                             UINTN, UINTN);
  EFI_STATUS query_mode(UINT32 number, UINTN* size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  EFI_STATUS set_mode(UINT32 number);
  void enter(UINT32 number);

  FakeFirmware& fw_;
  EFI_HANDLE handle_;
  Instance instance_{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current_info_{};
  std::vector<GraphicsMode> modes_;
  std::vector<std::pair<UINT32, EFI_STATUS>> query_failures_;
  std::vector<UINT32> queried_;
  std::vector<UINT32> set_calls_;
};

}  // namespace fake_efi
