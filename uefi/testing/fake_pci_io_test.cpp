// The fake PCI I/O protocol's own behaviour.
#include "uefi/testing/fake_pci_io.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using fake_efi::FakeFirmware;
using fake_efi::FakePciIo;
using fake_efi::Service;

// Drives the fake device through its protocol pointers, as EFI code would, and compares the
// results with the device object's own accessors. One test covers location, transfers and refused
// ranges; the other covers injected failures, the call log and calls that must fail the test. Both
// create the firmware first, because the protocol's members look up the live FakeFirmware when
// called.
TEST(FakePciIo, LocationAndConfigurationSpace) {
  FakeFirmware fw;
  FakePciIo bridge(0, 2, 3, 1, fake_efi::PCI_CLASS_PCI_BRIDGE, 0x0107);
  EFI_HANDLE handle = bridge.install(fw);
  VOID* interface = nullptr;
  ASSERT_EQ(fw.system_table()->BootServices->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID,
                                                            &interface),
            EFI_SUCCESS);
  auto* pci = static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
  ASSERT_EQ(pci, bridge.protocol());

  // Nine differs from all four expected values, so an output left unwritten shows.
  UINTN segment = 9, bus = 9, device = 9, function = 9;
  ASSERT_EQ(pci->GetLocation(pci, &segment, &bus, &device, &function), EFI_SUCCESS);
  EXPECT_EQ(segment, 0u);
  EXPECT_EQ(bus, 2u);
  EXPECT_EQ(device, 3u);
  EXPECT_EQ(function, 1u);

  UINT16 word = 0;
  ASSERT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint16, 0x0A, 1, &word), EFI_SUCCESS);
  EXPECT_EQ(word, 0x0604);
  UINT8 bytes[2];
  ASSERT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint8, 0x0A, 2, bytes), EFI_SUCCESS);
  EXPECT_EQ(bytes[0], 0x04) << "sub-class first, little-endian";
  EXPECT_EQ(bytes[1], 0x06);
  // Differs from the initial 0x0107 in the bus master bit, 0x0004, so the check proves that the
  // write reached the device.
  word = 0x0103;
  ASSERT_EQ(pci->Pci.Write(pci, EfiPciIoWidthUint16, 0x04, 1, &word), EFI_SUCCESS);
  EXPECT_EQ(bridge.command(), 0x0103);

  // Outside the space, a null buffer, an unknown width.
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint16, 0xFF, 1, &word), EFI_UNSUPPORTED);
  // Asks for 8 bytes where 4 remain. The range is refused before the buffer is read, so the 2-byte
  // variable suffices.
  EXPECT_EQ(pci->Pci.Write(pci, EfiPciIoWidthUint32, 0xFC, 2, &word), EFI_UNSUPPORTED);
  // Doubling this count would wrap around, so it has to be refused by its size before the byte
  // length is computed.
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint16, 0, ~UINTN{0}, &word), EFI_UNSUPPORTED);
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint16, 0x04, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthMaximum, 0x04, 1, &word), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bridge.command(), 0x0103);
}

TEST(FakePciIo, MembersGoThroughTheFirmware) {
  FakeFirmware fw;
  // Same class and command on both, so the differing results below come from the injected failure
  // and not from the setup.
  FakePciIo a(0, 1, 0, 0, 0x0200, 0x0006), b(0, 1, 1, 0, 0x0200, 0x0006);
  a.install(fw);
  b.install(fw);
  // A failure for one device only, chosen by the call's first argument.
  fw.fail_when(
      Service::PciConfigWrite,
      [&](const fake_efi::Call& c) { return c.args[0] == b.protocol_word(); }, EFI_DEVICE_ERROR);
  UINT16 word = 0;
  EXPECT_EQ(a.protocol()->Pci.Write(a.protocol(), EfiPciIoWidthUint16, 0x04, 1, &word),
            EFI_SUCCESS);
  EXPECT_EQ(b.protocol()->Pci.Write(b.protocol(), EfiPciIoWidthUint16, 0x04, 1, &word),
            EFI_DEVICE_ERROR);
  // The written word is 0, so the first device goes from 0x0006 to 0 while the second keeps its
  // value.
  EXPECT_EQ(a.command(), 0);
  EXPECT_EQ(b.command(), 0x0006) << "an injected failure has no side effect";
  // The failed write is logged too, whereas install() leaves no record.
  ASSERT_EQ(fw.calls().size(), 2u);
  EXPECT_EQ(fw.calls()[1].service, Service::PciConfigWrite);
  EXPECT_EQ(fw.calls()[1].args, (std::vector<UINT64>{b.protocol_word(), EfiPciIoWidthUint16, 0x04,
                                                     1, reinterpret_cast<UINT64>(&word)}));

  // Flush has no model, so its stub raises a test failure; the macro expects that failure and
  // turns it into a pass.
  EXPECT_NONFATAL_FAILURE(a.protocol()->Flush(a.protocol()), "not modelled");
  // Exit needs the current map key. After it, even a modelled read counts as a failure, which the
  // last check expects.
  ASSERT_EQ(fw.system_table()->BootServices->ExitBootServices(fw.image_handle(), fw.map_key()),
            EFI_SUCCESS);
  EXPECT_NONFATAL_FAILURE(a.protocol()->Pci.Read(a.protocol(), EfiPciIoWidthUint16, 0x04, 1, &word),
                          "after ExitBootServices");
}

}  // namespace
