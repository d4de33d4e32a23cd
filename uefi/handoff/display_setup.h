// Graphics set-up before the kernel region is reserved: choose one graphics output device, set
// the mode that the graphics request (ModeRequest) asks for, and describe the mode in force in
// the display-information record.
#pragma once

#include "efi/efi_types.h"
#include "uefi/handoff/display_info.h"

// protocol is EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID; handle_bytes is the byte size of the handle
// array that LocateHandle reported for it. The device is the first handle in the firmware's
// order whose current mode is usable and that is also the console-out device, else the first
// one whose current mode is usable. The mode is set at most once.
//
// EFI_SUCCESS once a device was chosen and the record filled, also when the requested mode is
// not available (an error message says why, and the record describes the mode in force);
// EFI_NOT_FOUND when no device has a usable current mode; otherwise the failing status of
// AllocatePool or LocateHandle. The handle buffer is freed on every path.
EFI_STATUS display_setup(DisplayInfo* record, const EFI_GUID* protocol, UINTN handle_bytes);
