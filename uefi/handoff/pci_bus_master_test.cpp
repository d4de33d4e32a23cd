// The PCI bus-master stop over fake PCI devices.
#include "uefi/handoff/pci_bus_master.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/fake_pci_io.h"
#include "uefi/testing/live_firmware.h"

namespace {

using fake_efi::Call;
using fake_efi::FakeFirmware;
using fake_efi::FakePciIo;
using fake_efi::Service;

constexpr UINT16 VGA = fake_efi::PCI_CLASS_VGA;
constexpr UINT16 BRIDGE = fake_efi::PCI_CLASS_PCI_BRIDGE;
constexpr UINT16 NETWORK = 0x0200;
constexpr UINT16 STORAGE = 0x0106;
constexpr UINT16 MASTER = fake_efi::PCI_COMMAND_BUS_MASTER;
constexpr UINT16 IO_MEM = 0x0003;  // I/O and memory space enabled

const std::string WRITE_FAILED = "EFI stub: ERROR: Failed to disable PCI busmastering\r\n";
const std::string LOCATE_FAILED = "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";

// What can go wrong on one device.
enum Fault : unsigned {
  NONE = 0,
  LOOKUP_FIRST_PASS = 1,  // HandleProtocol fails in the first pass only
  LOOKUP_ALWAYS = 2,      // HandleProtocol fails in both passes
  NO_INTERFACE = 4,       // the handle carries the protocol with a null interface
  LOCATION = 8,           // GetLocation fails
  CLASS_READ = 16,        // reading the class word fails
  COMMAND_READ = 32,      // reading the command register fails
  COMMAND_WRITE = 64,     // writing the command register fails
};

struct Device {
  UINTN bus;
  UINT16 class_word;
  UINT16 command;
  unsigned faults;
  // Expected.
  bool disconnected;
  UINT16 command_after;
};

// Installs the devices in order, with their faults armed.
class Bus {
 public:
  Bus(FakeFirmware& fw, const std::vector<Device>& devices) {
    for (size_t i = 0; i < devices.size(); ++i) {
      const Device& d = devices[i];
      pci_.push_back(std::make_unique<FakePciIo>(0, d.bus, i, 0, d.class_word, d.command));
      FakePciIo& pci = *pci_.back();
      EFI_HANDLE handle = fw.create_handle();
      handles_.push_back(handle);
      fw.install_protocol(handle, EFI_PCI_IO_PROTOCOL_GUID,
                          (d.faults & NO_INTERFACE) ? nullptr : pci.protocol());
      const UINT64 h = reinterpret_cast<UINT64>(handle), p = pci.protocol_word();
      if (d.faults & (LOOKUP_FIRST_PASS | LOOKUP_ALWAYS)) {
        const bool always = d.faults & LOOKUP_ALWAYS;
        fw.fail_when(
            Service::HandleProtocol,
            [h, always, seen = 0u](const Call& c) mutable {
              return c.args[0] == h && (always || seen++ == 0);
            },
            EFI_UNSUPPORTED);
      }
      if (d.faults & LOCATION) {
        fw.fail_when(
            Service::PciGetLocation, [p](const Call& c) { return c.args[0] == p; },
            EFI_DEVICE_ERROR);
      }
      const auto fail_read_at = [&](UINT32 offset) {
        fw.fail_when(
            Service::PciConfigRead,
            [p, offset](const Call& c) { return c.args[0] == p && c.args[2] == offset; },
            EFI_DEVICE_ERROR);
      };
      if (d.faults & CLASS_READ) fail_read_at(fake_efi::PCI_CLASS_CODE_OFFSET);
      if (d.faults & COMMAND_READ) fail_read_at(fake_efi::PCI_COMMAND_OFFSET);
      if (d.faults & COMMAND_WRITE) {
        fw.fail_when(
            Service::PciConfigWrite, [p](const Call& c) { return c.args[0] == p; },
            EFI_DEVICE_ERROR);
      }
    }
  }
  FakePciIo& pci(size_t i) { return *pci_[i]; }
  EFI_HANDLE handle(size_t i) const { return handles_[i]; }
  size_t size() const { return pci_.size(); }

 private:
  std::vector<std::unique_ptr<FakePciIo>> pci_;
  std::vector<EFI_HANDLE> handles_;
};

bool was_disconnected(const FakeFirmware& fw, EFI_HANDLE handle) {
  for (EFI_HANDLE h : fw.disconnected_controllers()) {
    if (h == handle) return true;
  }
  return false;
}

class PciBusMasterTest : public ::testing::Test, public LiveFirmware {};

// The two passes over sets of devices: which lose their drivers, which lose bus mastering,
// which failures skip a device, and the one failure that is reported.
TEST(PciBusMaster, Passes) {
  struct Case {
    const char* what;
    std::vector<Device> devices;
    std::string output;
  };
  const Case cases[] = {
      {"devices on bus 0 keep their drivers; its bridges lose bus mastering",
       {{0, NETWORK, IO_MEM | MASTER, NONE, false, IO_MEM | MASTER},
        {0, BRIDGE, IO_MEM | MASTER, NONE, false, IO_MEM}},
       ""},
      {"a VGA controller behind a bridge keeps its driver; the bridge loses bus mastering",
       {{0, BRIDGE, IO_MEM | MASTER, NONE, false, IO_MEM},
        {1, VGA, IO_MEM | MASTER, NONE, false, IO_MEM | MASTER}},
       ""},
      {"everything else behind a bridge is disconnected; only bridges lose bus mastering",
       {{1, BRIDGE, IO_MEM | MASTER, NONE, true, IO_MEM},
        {2, BRIDGE, IO_MEM, NONE, true, IO_MEM},
        {3, STORAGE, IO_MEM | MASTER, NONE, true, IO_MEM | MASTER},
        {2, VGA, 0, NONE, false, 0}},
       ""},
      {"failures on one device skip that device alone, silently",
       {{1, BRIDGE, IO_MEM | MASTER, LOOKUP_FIRST_PASS, false, IO_MEM},
        {1, BRIDGE, IO_MEM | MASTER, LOOKUP_ALWAYS, false, IO_MEM | MASTER},
        {1, BRIDGE, IO_MEM | MASTER, LOCATION, false, IO_MEM},
        {1, BRIDGE, IO_MEM | MASTER, CLASS_READ, false, IO_MEM | MASTER},
        {1, BRIDGE, IO_MEM | MASTER, COMMAND_READ, true, IO_MEM | MASTER},
        {1, BRIDGE, IO_MEM | MASTER, NO_INTERFACE, false, IO_MEM | MASTER},
        {1, NETWORK, IO_MEM | MASTER, NONE, true, IO_MEM | MASTER}},
       ""},
      {"a failed write is reported, and the pass goes on",
       {{0, BRIDGE, IO_MEM | MASTER, COMMAND_WRITE, false, IO_MEM | MASTER},
        {1, BRIDGE, IO_MEM | MASTER, NONE, true, IO_MEM},
        {0, BRIDGE, MASTER, COMMAND_WRITE, false, MASTER}},
       WRITE_FAILED + WRITE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveFirmware live;
    FakeFirmware& fw = live.fw;
    Bus bus(fw, c.devices);
    stop_bridge_bus_mastering();
    EXPECT_EQ(fw.output_text(), c.output);
    for (size_t i = 0; i < bus.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "device " << i);
      EXPECT_EQ(was_disconnected(fw, bus.handle(i)), c.devices[i].disconnected);
      EXPECT_EQ(bus.pci(i).command(), c.devices[i].command_after);
    }
    // Every configuration access is one 16-bit word; disconnects name no driver and no child;
    // a command register is written only when its Bus Master Enable bit was set.
    for (const Call& call : fw.calls()) {
      if (call.service == Service::PciConfigRead || call.service == Service::PciConfigWrite) {
        EXPECT_EQ(call.args[1], EfiPciIoWidthUint16);
        EXPECT_EQ(call.args[3], 1u);
      }
      if (call.service == Service::PciConfigWrite) {
        EXPECT_EQ(call.args[2], fake_efi::PCI_COMMAND_OFFSET);
      }
      if (call.service == Service::DisconnectController) {
        EXPECT_EQ(call.args[1], 0u);
        EXPECT_EQ(call.args[2], 0u);
      }
    }
    EXPECT_EQ(fw.call_count(Service::AllocatePool), 1u);
    EXPECT_EQ(fw.call_count(Service::FreePool), 1u);
  }
}

// A bridge whose Bus Master Enable is already clear is read but not written.
TEST_F(PciBusMasterTest, ClearBridgeIsNotWritten) {
  Bus bus(fw, {{0, BRIDGE, IO_MEM, NONE, false, IO_MEM}});
  stop_bridge_bus_mastering();
  EXPECT_EQ(fw.call_count(Service::PciConfigRead), 2u);
  EXPECT_EQ(fw.call_count(Service::PciConfigWrite), 0u);
}

// The handle queries: no handles, odd answers of the size query, no memory, a second query
// that fails. Nothing allocated stays allocated (the fake checks at its end).
TEST(PciBusMaster, HandleQueries) {
  struct Case {
    const char* what;
    std::function<void(FakeFirmware&, Bus&)> arm;
    bool with_devices;
    std::string output;
    unsigned pool_allocations, frees;
  };
  const Case cases[] = {
      {"no PCI I/O handles", [](FakeFirmware&, Bus&) {}, false, "", 0, 0},
      {"size query succeeds",
       [](FakeFirmware& fw, Bus&) { fw.fail_call(Service::LocateHandle, EFI_SUCCESS); }, true, "",
       0, 0},
      {"size query fails",
       [](FakeFirmware& fw, Bus&) { fw.fail_call(Service::LocateHandle, EFI_INVALID_PARAMETER); },
       true, LOCATE_FAILED, 0, 0},
      {"no memory for the handles",
       [](FakeFirmware& fw, Bus&) { fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES); },
       true, "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n", 1, 0},
      {"second query fails",
       [](FakeFirmware& fw, Bus&) { fw.fail_call(Service::LocateHandle, EFI_DEVICE_ERROR, 2); },
       true, LOCATE_FAILED, 1, 1},
      {"a device appeared since the size query",
       [](FakeFirmware& fw, Bus& bus) {
         fw.on_call(Service::AllocatePool, [&fw, &bus] {
           fw.install_protocol(fw.create_handle(), EFI_PCI_IO_PROTOCOL_GUID, bus.pci(0).protocol());
         });
       },
       true, LOCATE_FAILED, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveFirmware live;
    FakeFirmware& fw = live.fw;
    Bus bus(fw, c.with_devices ? std::vector<Device>{{1, BRIDGE, IO_MEM | MASTER, NONE, false,
                                                      IO_MEM | MASTER}}
                               : std::vector<Device>{});
    c.arm(fw, bus);
    stop_bridge_bus_mastering();
    EXPECT_EQ(fw.output_text(), c.output);
    EXPECT_EQ(fw.call_count(Service::AllocatePool), c.pool_allocations);
    EXPECT_EQ(fw.call_count(Service::FreePool), c.frees);
    EXPECT_EQ(fw.call_count(Service::HandleProtocol), 0u) << "neither pass ran";
    if (c.with_devices) {
      EXPECT_EQ(bus.pci(0).command(), IO_MEM | MASTER);
    }
  }
}

// A device that went away between the two queries: only the handles that the second query
// wrote are looked at, twice each (a stale one past them would be a handle never returned).
TEST_F(PciBusMasterTest, FewerHandlesOnTheSecondQuery) {
  Bus bus(fw, {{1, BRIDGE, IO_MEM | MASTER, NONE, true, IO_MEM},
               {1, BRIDGE, IO_MEM | MASTER, NONE, true, IO_MEM},
               {1, BRIDGE, IO_MEM | MASTER, NONE, false, IO_MEM | MASTER}});
  fw.on_call(Service::AllocatePool,
             [&] { fw.remove_protocol(bus.handle(2), EFI_PCI_IO_PROTOCOL_GUID); });
  stop_bridge_bus_mastering();
  EXPECT_EQ(fw.output_text(), "");
  EXPECT_EQ(fw.call_count(Service::HandleProtocol), 4u);
  for (const Call& call : fw.calls()) {
    if (call.service == Service::HandleProtocol) {
      EXPECT_NE(call.args[0], reinterpret_cast<UINT64>(bus.handle(2)));
    }
  }
  EXPECT_EQ(bus.pci(0).command(), IO_MEM);
  EXPECT_EQ(bus.pci(1).command(), IO_MEM);
  EXPECT_EQ(bus.pci(2).command(), IO_MEM | MASTER);
}

}  // namespace
