// The fake Load File 2 provider.
#include "uefi/testing/fake_load_file2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace fake_efi {

std::vector<UINT8> vendor_media_path(const EFI_GUID& guid) {
  // The node is a 4-byte header and a 16-byte GUID, so its length is 20, stored low byte first
  // with a high byte of 0. The end node adds 4 bytes, which makes 24.
  std::vector<UINT8> path = {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), 0};
  for (unsigned i = 0; i < 16; ++i) path.push_back(efi_guid_byte(guid, i));
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}

FakeLoadFile2::FakeLoadFile2(FakeFirmware& fw, std::vector<UINT8> contents,
                             std::vector<UINT8> device_path)
    : fw_(fw),
      contents_(std::move(contents)),
      device_path_(std::move(device_path)),
      handle_(fw.create_handle()) {
  provider_.protocol.LoadFile = load_file;
  provider_.self = this;
  fw_.install_protocol(handle_, EFI_DEVICE_PATH_PROTOCOL_GUID, device_path_.data());
  fw_.install_protocol(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID, &provider_.protocol);
}

FakeLoadFile2::~FakeLoadFile2() {
  fw_.remove_protocol(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID);
  fw_.remove_protocol(handle_, EFI_DEVICE_PATH_PROTOCOL_GUID);
}

EFI_STATUS FakeLoadFile2::load_file(EFI_LOAD_FILE2_PROTOCOL* self,
                                    const EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN boot_policy,
                                    UINTN* size, VOID* buffer) {
  auto& f = FakeFirmware::live();
  // A call answered here never reaches answer(), so requests() does not hold it.
  if (auto s = f.call(Service::LoadFile, nullptr, self, path, boot_policy, size, buffer)) return *s;
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  return reinterpret_cast<Provider*>(self)->self->answer(path, boot_policy, size, buffer);
}

EFI_STATUS FakeLoadFile2::answer(const EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN boot_policy,
                                 UINTN* size, VOID* buffer) {
  // Recorded before any check, so refused calls are kept too.
  requests_.push_back(
      {path, boot_policy, size == nullptr ? std::nullopt : std::optional<UINTN>(*size), buffer});
  if (path == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (boot_policy != FALSE) return EFI_UNSUPPORTED;      // LoadFile2 loads no boot options
  if (!is_device_path_end(*path)) return EFI_NOT_FOUND;  // only the remaining path is known here

  const std::optional<Answer>& set = buffer == nullptr ? query_answer : load_answer;
  const bool fits = buffer != nullptr && *size >= contents_.size();
  UINTN copied = fits ? contents_.size() : 0;
  // A set answer replaces the all-or-nothing rule. With 5000 bytes of contents and 100 offered, a
  // set EFI_SUCCESS copies 100 bytes where the default would copy none; any other set status
  // copies nothing.
  if (set)
    copied = buffer != nullptr && set->status == EFI_SUCCESS
                 ? std::min<UINTN>(*size, contents_.size())
                 : 0;
  const auto address = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(buffer);
  // Only buffers inside the fake's RAM are checked; a buffer elsewhere, such as one on the test's
  // stack, is written without this check. The refusal comes before the copy and before *size
  // changes, and it overrides a set answer.
  if (copied != 0 && fw_.in_ram(address) && !fw_.owns_range(address, copied)) {
    ADD_FAILURE() << "fake LoadFile2: load of " << copied << " bytes into 0x" << std::hex << address
                  << ", outside the caller's allocations";
    return EFI_INVALID_PARAMETER;
  }
  if (copied != 0) std::memcpy(buffer, contents_.data(), copied);
  if (set) {
    // Without a set size, *size keeps the value the caller passed in.
    if (set->size) *size = *set->size;
    return set->status;
  }
  *size = contents_.size();
  // By now *size holds the full size in both cases, so a caller told EFI_BUFFER_TOO_SMALL knows
  // how much to allocate.
  return fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

}  // namespace fake_efi
