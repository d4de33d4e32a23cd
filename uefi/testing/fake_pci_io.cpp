// The fake PCI I/O protocol: location, configuration-space reads and writes.
#include "uefi/testing/fake_pci_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace fake_efi {

namespace {

// The slot of a member that is not modelled: the call fails the test.
template <typename F>
struct UnmodelledMember;

// Takes the parameter list from the slot's function pointer type, so one template supplies a stub
// for each signature. A slot that does not return EFI_STATUS matches only the undefined primary
// template and fails to compile.
template <typename... A>
struct UnmodelledMember<EFI_STATUS (*)(A...)> {
  static EFI_STATUS call(A...) {
    ADD_FAILURE() << "fake PCI I/O: member not modelled";
    return EFI_UNSUPPORTED;
  }
};

template <typename F>
void unmodelled(F& slot) {
  slot = UnmodelledMember<F>::call;
}

// Valid because protocol_ is the first member of FakePciIo, so both share one address. The pointer
// must come from a FakePciIo, not from a copied protocol structure.
FakePciIo& device_of(EFI_PCI_IO_PROTOCOL* self) { return *reinterpret_cast<FakePciIo*>(self); }

}  // namespace

// Static functions, because the protocol's slots hold plain function pointers without an object;
// self supplies the device. Each passes through FakeFirmware::call first, and a status returned
// there ends the call before the device or the caller's outputs are touched.
struct PciSlots {
  static EFI_STATUS get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus,
                                 UINTN* device, UINTN* function) {
    auto& f = FakeFirmware::live();
    if (auto s = f.call(Service::PciGetLocation, nullptr, self, segment, bus, device, function))
      return *s;
    return device_of(self).get_location(segment, bus, device, function);
  }
  static EFI_STATUS config_read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                UINT32 offset, UINTN count, VOID* buffer) {
    return config_access(Service::PciConfigRead, self, width, offset, count, buffer);
  }
  static EFI_STATUS config_write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                 UINT32 offset, UINTN count, VOID* buffer) {
    return config_access(Service::PciConfigWrite, self, width, offset, count, buffer);
  }
  // Either member, through call() like every service, then on the device's configuration space.
  static EFI_STATUS config_access(Service service, EFI_PCI_IO_PROTOCOL* self,
                                  EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                                  VOID* buffer) {
    auto& f = FakeFirmware::live();
    if (auto s = f.call(service, nullptr, self, width, offset, count, buffer)) return *s;
    return device_of(self).access(service == Service::PciConfigWrite, width, offset, count, buffer);
  }
};

// device_of() needs the object and its first member to share an address, which standard layout
// guarantees. Adding a virtual function to FakePciIo, for example, would stop the build here.
static_assert(std::is_standard_layout_v<FakePciIo>);

// Gives each function slot a target, so a call to an unmodelled member fails the test instead of
// jumping through null. Configuration bytes not set below stay zero.
FakePciIo::FakePciIo(UINTN segment, UINTN bus, UINTN device, UINTN function, UINT16 class_word,
                     UINT16 command)
    : segment_(segment), bus_(bus), device_(device), function_(function) {
  EFI_PCI_IO_PROTOCOL& p = protocol_;
  unmodelled(p.PollMem);
  unmodelled(p.PollIo);
  unmodelled(p.Mem.Read);
  unmodelled(p.Mem.Write);
  unmodelled(p.Io.Read);
  unmodelled(p.Io.Write);
  p.Pci.Read = PciSlots::config_read;
  p.Pci.Write = PciSlots::config_write;
  unmodelled(p.CopyMem);
  unmodelled(p.Map);
  unmodelled(p.Unmap);
  unmodelled(p.AllocateBuffer);
  unmodelled(p.FreeBuffer);
  unmodelled(p.Flush);
  p.GetLocation = PciSlots::get_location;
  unmodelled(p.Attributes);
  unmodelled(p.GetBarAttributes);
  unmodelled(p.SetBarAttributes);
  set_config16(0x00, 0x1af4);  // a vendor ID, so that the function exists
  set_config16(PCI_CLASS_CODE_OFFSET, class_word);
  set_config16(PCI_COMMAND_OFFSET, command);
}

// Low byte first: 0x07 at offset 4 and 0x01 at offset 5 read as 0x0107. at() throws for an offset
// of 255 or more, since the second byte would lie outside.
UINT16 FakePciIo::config16(UINT32 offset) const {
  return static_cast<UINT16>(config_.at(offset) | (config_.at(offset + 1) << 8));
}

void FakePciIo::set_config16(UINT32 offset, UINT16 value) {
  config_.at(offset) = static_cast<UINT8>(value);
  config_.at(offset + 1) = static_cast<UINT8>(value >> 8);
}

// The firmware gets the address of protocol_, so the device must outlive any use of the handle.
// Copying is deleted, which keeps a protocol from pointing at the wrong object.
EFI_HANDLE FakePciIo::install(FakeFirmware& fw) {
  EFI_HANDLE handle = fw.create_handle();
  fw.install_protocol(handle, EFI_PCI_IO_PROTOCOL_GUID, &protocol_);
  return handle;
}

EFI_STATUS FakePciIo::get_location(UINTN* segment, UINTN* bus, UINTN* device,
                                   UINTN* function) const {
  // Checked before the first write, so a refused call leaves all outputs untouched.
  if (segment == nullptr || bus == nullptr || device == nullptr || function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *segment = segment_;
  *bus = bus_;
  *device = device_;
  *function = function_;
  return EFI_SUCCESS;
}

EFI_STATUS FakePciIo::access(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                             UINTN count, VOID* buffer) {
  if (buffer == nullptr || width > EfiPciIoWidthUint64) {
    // These widths exist in UEFI, so using one is reported as a gap in the model; a value from
    // EfiPciIoWidthMaximum on is just refused.
    if (width >= EfiPciIoWidthFifoUint8 && width < EfiPciIoWidthMaximum) {
      ADD_FAILURE() << "fake PCI I/O: FIFO and fill widths are not modelled";
    }
    return EFI_INVALID_PARAMETER;
  }
  // Bounding count first keeps the shift below from overflowing, and bounding offset keeps the
  // subtraction from going negative.
  if (count > CONFIG_SPACE_SIZE || offset > CONFIG_SPACE_SIZE) return EFI_UNSUPPORTED;
  // The width value is the base-2 logarithm of the element size: 2 elements of EfiPciIoWidthUint32
  // (value 2) make 8 bytes. At offset 0xFC 4 bytes remain, so that access is refused.
  const UINT64 bytes = static_cast<UINT64>(count) << width;
  if (bytes > CONFIG_SPACE_SIZE - offset) return EFI_UNSUPPORTED;
  if (write) {
    std::memcpy(config_.data() + offset, buffer, bytes);
  } else {
    std::memcpy(buffer, config_.data() + offset, bytes);
  }
  return EFI_SUCCESS;
}

}  // namespace fake_efi
