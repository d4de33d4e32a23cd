#include "uefi/handoff/pci_bus_master.h"

#include "efi/efi.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"

namespace {

// The configuration header (PCI Local Bus Specification): the command register, whose bit 2
// is Bus Master Enable, and the class code's sub-class and base-class bytes read as one word.
constexpr UINT32 PCI_COMMAND = 0x04;
constexpr UINT32 PCI_CLASS_DEVICE = 0x0A;
constexpr UINT16 PCI_COMMAND_MASTER = 0x0004;
constexpr UINT16 PCI_CLASS_DISPLAY_VGA = 0x0300;
constexpr UINT16 PCI_CLASS_BRIDGE_PCI = 0x0604;

// A copy of this file's own, reached PC-relative (the header's inline definition would be
// reached through a GOT).
constexpr EFI_GUID PCI_IO_GUID = EFI_PCI_IO_PROTOCOL_GUID;

EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_BOOT_SERVICES* bs, EFI_HANDLE handle) {
  VOID* interface = nullptr;
  if (bs->HandleProtocol(handle, &PCI_IO_GUID, &interface) != EFI_SUCCESS) return nullptr;
  return static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
}

bool read_config16(EFI_PCI_IO_PROTOCOL* pci, UINT32 offset, UINT16* value) {
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

// Disconnects the firmware's drivers from a device off bus 0 that is not a VGA controller.
void disconnect_if_behind_bridge(EFI_BOOT_SERVICES* bs, EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* const pci = pci_io_of(bs, handle);
  if (pci == nullptr) return;
  UINTN segment, bus, device, function;
  if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0) return;
  UINT16 class_word;
  if (!read_config16(pci, PCI_CLASS_DEVICE, &class_word) || class_word == PCI_CLASS_DISPLAY_VGA)
    return;
  bs->DisconnectController(handle, nullptr, nullptr);
}

// Clears Bus Master Enable in a PCI-to-PCI bridge's command register.
void stop_bridge(EFI_BOOT_SERVICES* bs, EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* const pci = pci_io_of(bs, handle);
  if (pci == nullptr) return;
  UINT16 class_word, command;
  if (!read_config16(pci, PCI_CLASS_DEVICE, &class_word) || class_word != PCI_CLASS_BRIDGE_PCI)
    return;
  if (!read_config16(pci, PCI_COMMAND, &command) || (command & PCI_COMMAND_MASTER) == 0) return;
  command &= static_cast<UINT16>(~PCI_COMMAND_MASTER);
  if (pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND, 1, &command) != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to disable PCI busmastering\n");
  }
}

}  // namespace

void stop_bridge_bus_mastering() {
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  UINTN size = 0;
  EFI_STATUS status = bs->LocateHandle(ByProtocol, &PCI_IO_GUID, nullptr, &size, nullptr);
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;  // no PCI I/O handles
  if (status != EFI_BUFFER_TOO_SMALL) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    return;
  }

  EFI_HANDLE* pci_handle;
  if (bs->AllocatePool(EfiLoaderData, size, reinterpret_cast<VOID**>(&pci_handle)) != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  status = bs->LocateHandle(ByProtocol, &PCI_IO_GUID, nullptr, &size, pci_handle);
  if (status != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    bs->FreePool(pci_handle);
    return;
  }

  // The handles that this call wrote: as many as the first call counted, or fewer.
  const UINTN count = size / sizeof(EFI_HANDLE);
  for (UINTN i = 0; i < count; ++i) disconnect_if_behind_bridge(bs, pci_handle[i]);
  for (UINTN i = 0; i < count; ++i) stop_bridge(bs, pci_handle[i]);
  bs->FreePool(pci_handle);
}
