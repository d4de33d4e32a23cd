/*
 * Serves EFI_GRAPHICS_OUTPUT_PROTOCOL from a list of modes held in memory. A call lands in a
 * static slot, which first lets FakeFirmware::call answer with a status of its own; otherwise the
 * slot finds the device from the protocol pointer and runs its query_mode or set_mode. The
 * constructor and set_mode change the current mode through enter, which rewrites in place the mode
 * record that the protocol's Mode pointer shows, so a caller holding that pointer sees the new
 * mode.
 */
#include "uefi/testing/fake_graphics_output.h"

#include <gtest/gtest.h>

namespace fake_efi {

GraphicsMode graphics_mode(UINT32 width, UINT32 height, INT32 pixel_format, EFI_PIXEL_BITMASK masks,
                           UINT32 pixels_per_scan_line, EFI_PHYSICAL_ADDRESS frame_buffer_base) {
  const UINT32 stride = pixels_per_scan_line != 0 ? pixels_per_scan_line : width;
  GraphicsMode mode{};
  mode.info.Version = 0;
  mode.info.HorizontalResolution = width;
  mode.info.VerticalResolution = height;
  mode.info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(pixel_format);
  mode.info.PixelInformation = masks;
  mode.info.PixelsPerScanLine = stride;
  mode.frame_buffer_base = frame_buffer_base;
  // The cast comes first so that the product is formed in UINTN, not UINT32. A mode 800 wide and
  // 600 high with 832 pixels per scan line gets 832 * 600 * 4 = 1996800 bytes, padding included.
  mode.frame_buffer_size = static_cast<UINTN>(stride) * height * 4;
  return mode;
}

FakeGraphicsOutput::FakeGraphicsOutput(FakeFirmware& fw, std::vector<GraphicsMode> modes,
                                       UINT32 current)
    : fw_(fw), handle_(fw.create_handle()), modes_(std::move(modes)) {
  instance_.protocol.QueryMode = query_mode_slot;
  instance_.protocol.SetMode = set_mode_slot;
  instance_.protocol.Blt = blt_slot;
  instance_.protocol.Mode = &mode_;
  instance_.owner = this;
  mode_.MaxMode = static_cast<UINT32>(modes_.size());
  mode_.Info = &current_info_;
  mode_.SizeOfInfo = sizeof current_info_;
  // ADD_FAILURE does not stop the constructor. enter is skipped because it would index past
  // modes_, and the device is still installed, with mode number 0 and an empty frame buffer.
  if (current >= modes_.size()) {
    ADD_FAILURE() << "the current mode must be one of the modes listed";
  } else {
    enter(current);
  }
  fw_.install_protocol(handle_, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &instance_.protocol);
}

FakeGraphicsOutput::~FakeGraphicsOutput() {
  fw_.remove_protocol(handle_, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
  fw_.remove_protocol(handle_, EFI_CONSOLE_OUT_DEVICE_GUID);
}

void FakeGraphicsOutput::make_console_out() {
  fw_.install_protocol(handle_, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
}

void FakeGraphicsOutput::fail_query(UINT32 mode, EFI_STATUS status) {
  query_failures_.push_back({mode, status});
}

// number must be below modes_.size(); it is not checked here, but both callers check it first.
void FakeGraphicsOutput::enter(UINT32 number) {
  const GraphicsMode& m = modes_[number];
  mode_.Mode = number;
  current_info_ = m.info;
  mode_.FrameBufferBase = m.frame_buffer_base;
  mode_.FrameBufferSize = m.frame_buffer_size;
}

FakeGraphicsOutput& FakeGraphicsOutput::of(EFI_GRAPHICS_OUTPUT_PROTOCOL* self) {
  // The cast holds because protocol is the first member of Instance, so both share one address.
  return *reinterpret_cast<Instance*>(self)->owner;
}

EFI_STATUS FakeGraphicsOutput::query_mode_slot(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number,
                                               UINTN* size,
                                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  auto& f = FakeFirmware::live();
  if (auto s = f.call(Service::GopQueryMode, nullptr, self, number, size, info)) return *s;
  return of(self).query_mode(number, size, info);
}

EFI_STATUS FakeGraphicsOutput::set_mode_slot(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number) {
  auto& f = FakeFirmware::live();
  if (auto s = f.call(Service::GopSetMode, nullptr, self, number)) return *s;
  return of(self).set_mode(number);
}

EFI_STATUS FakeGraphicsOutput::blt_slot(EFI_GRAPHICS_OUTPUT_PROTOCOL*,
                                        EFI_GRAPHICS_OUTPUT_BLT_PIXEL*,
                                        EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN,
                                        UINTN, UINTN, UINTN, UINTN) {
  ADD_FAILURE() << "fake firmware: Blt is not modelled";
  return EFI_UNSUPPORTED;
}

EFI_STATUS FakeGraphicsOutput::query_mode(UINT32 number, UINTN* size,
                                          EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  queried_.push_back(number);
  // The two bounds differ after set_max_mode. With 3 modes listed and MaxMode 5, mode 4 passes the
  // first and is stopped by the second, which guards the index below; with MaxMode 2, mode 2 is
  // refused although it is listed.
  if (size == nullptr || info == nullptr || number >= mode_.MaxMode || number >= modes_.size()) {
    return EFI_INVALID_PARAMETER;
  }
  // The first entry for a mode wins, so a second fail_query for the same mode changes nothing.
  for (const auto& [mode, status] : query_failures_) {
    if (mode == number) return status;
  }
  auto* answer = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
      fw_.firmware_pool(EfiBootServicesData, sizeof **info));
  if (answer == nullptr) return EFI_OUT_OF_RESOURCES;
  *answer = modes_[number].info;
  *info = answer;
  *size = sizeof *answer;
  return EFI_SUCCESS;
}

EFI_STATUS FakeGraphicsOutput::set_mode(UINT32 number) {
  set_calls_.push_back(number);
  if (number >= mode_.MaxMode || number >= modes_.size()) return EFI_UNSUPPORTED;
  enter(number);
  return EFI_SUCCESS;
}

}  // namespace fake_efi
