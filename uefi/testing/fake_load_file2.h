// An EFI_LOAD_FILE2_PROTOCOL provider for host tests of the UEFI side ("Protocols - Media
// Access", Load File 2 Protocol, of the UEFI standard), as a boot loader installs one to hand
// out an initial RAM disk.
//
// The provider lives on a handle of its own with a device path (by default the vendor media
// path of ORVIK_EFI_INITRD_MEDIA_GUID), so LocateDevicePath finds it. By default it answers
// as a correct provider of its contents: without a buffer, or with one too small, it reports
// their size and EFI_BUFFER_TOO_SMALL; with a large enough buffer it copies them and reports
// their size. Like EDK2's provider it wants the remaining device path (the end node) as
// FilePath, and BootPolicy FALSE. Each answer can be set instead. A load into the fake's RAM
// outside a live allocation of the caller's fails the test and writes nothing. LoadFile
// enters through FakeFirmware::call().
//
// Declare the provider after its FakeFirmware, so that it goes first.
#pragma once

#include <optional>
#include <vector>

#include "efi/efi.h"
#include "uefi/testing/fake_firmware.h"

namespace fake_efi {

// The 24 bytes of a vendor media node for the GUID, followed by the end node.
std::vector<UINT8> vendor_media_path(const EFI_GUID& guid);

class FakeLoadFile2 {
 public:
  FakeLoadFile2(FakeFirmware& fw, std::vector<UINT8> contents,
                std::vector<UINT8> device_path = vendor_media_path(ORVIK_EFI_INITRD_MEDIA_GUID));
  ~FakeLoadFile2();
  FakeLoadFile2(const FakeLoadFile2&) = delete;
  FakeLoadFile2& operator=(const FakeLoadFile2&) = delete;

  EFI_HANDLE handle() const { return handle_; }
  EFI_LOAD_FILE2_PROTOCOL* protocol() { return &provider_.protocol; }

  // A set answer: the status returned and, when given, the size written to *BufferSize. A
  // load answered with EFI_SUCCESS copies as much of the contents as the buffer offered holds.
  struct Answer {
    EFI_STATUS status;
    std::optional<UINTN> size;
  };
  std::optional<Answer> query_answer;  // a call without a buffer
  std::optional<Answer> load_answer;   // a call with a buffer

  // Every call as it arrived.
  struct Request {
    const EFI_DEVICE_PATH_PROTOCOL* file_path;
    BOOLEAN boot_policy;
    std::optional<UINTN> offered;  // *BufferSize on entry; unset for a null BufferSize
    VOID* buffer;
  };
  const std::vector<Request>& requests() const { return requests_; }

 private:
  struct Provider {
    EFI_LOAD_FILE2_PROTOCOL protocol;  // first, so that This leads back here
    FakeLoadFile2* self;
  };
  static EFI_STATUS load_file(EFI_LOAD_FILE2_PROTOCOL* self, const EFI_DEVICE_PATH_PROTOCOL* path,
                              BOOLEAN boot_policy, UINTN* size, VOID* buffer);
  EFI_STATUS answer(const EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN boot_policy, UINTN* size,
                    VOID* buffer);

  FakeFirmware& fw_;
  std::vector<UINT8> contents_;
  std::vector<UINT8> device_path_;
  EFI_HANDLE handle_;
  Provider provider_;
  std::vector<Request> requests_;
};

}  // namespace fake_efi
