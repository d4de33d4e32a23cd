// A PCI function behind an EFI_PCI_IO_PROTOCOL, for host tests against the fake firmware.
//
// Each FakePciIo has its location (segment, bus, device, function) and a 256-byte
// configuration space (the conventional PCI header and its device-specific part,
// little-endian). GetLocation, Pci.Read and Pci.Write are modelled; Pci.Read and Pci.Write
// move Count elements of 1, 2, 4 or 8 bytes at Offset and refuse, as the UEFI specification
// says, a range outside the configuration space (EFI_UNSUPPORTED) and a null buffer or
// another width (EFI_INVALID_PARAMETER). Every other member fails the test when called.
// The members enter through FakeFirmware::call (services PciGetLocation, PciConfigRead,
// PciConfigWrite), so failure injection, hooks, the call log and the exit rules cover them;
// a call record's first argument is the protocol instance, which names the device.
#pragma once

#include <array>

#include "efi/efi.h"
#include "uefi/testing/fake_firmware.h"

namespace fake_efi {

// Offsets in the configuration header.
inline constexpr UINT32 PCI_COMMAND_OFFSET = 0x04;
inline constexpr UINT32 PCI_CLASS_CODE_OFFSET = 0x0A;  // sub-class, then base class
inline constexpr UINT16 PCI_COMMAND_BUS_MASTER = 0x0004;
inline constexpr UINT16 PCI_CLASS_VGA = 0x0300;
inline constexpr UINT16 PCI_CLASS_PCI_BRIDGE = 0x0604;

class FakePciIo {
 public:
  static constexpr UINT32 CONFIG_SPACE_SIZE = 256;

  FakePciIo(UINTN segment, UINTN bus, UINTN device, UINTN function, UINT16 class_word,
            UINT16 command);
  FakePciIo(const FakePciIo&) = delete;
  FakePciIo& operator=(const FakePciIo&) = delete;

  EFI_PCI_IO_PROTOCOL* protocol() { return &protocol_; }
  UINT64 protocol_word() const {
    return reinterpret_cast<UINT64>(&protocol_);
  }  // as in call records
  UINTN bus() const { return bus_; }

  UINT16 config16(UINT32 offset) const;
  void set_config16(UINT32 offset, UINT16 value);
  UINT16 command() const { return config16(PCI_COMMAND_OFFSET); }

  // Creates a handle carrying this device's EFI_PCI_IO_PROTOCOL.
  EFI_HANDLE install(FakeFirmware& fw);

 private:
  friend struct PciSlots;
  EFI_STATUS get_location(UINTN* segment, UINTN* bus, UINTN* device, UINTN* function) const;
  EFI_STATUS access(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                    VOID* buffer);

  EFI_PCI_IO_PROTOCOL protocol_{};  // first, so that a member's This leads back here
  UINTN segment_, bus_, device_, function_;
  std::array<UINT8, CONFIG_SPACE_SIZE> config_{};
};

}  // namespace fake_efi
