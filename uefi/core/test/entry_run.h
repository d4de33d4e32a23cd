// For host tests of the UEFI entry: a fake firmware with the devices of a whole boot (a volume
// with a "dtb=" file, the firmware's device tree, an initial RAM disk provider, a graphics
// output in 800x600 that offers 1024x768 too, an RNG, a TPM, a PCI bridge), one run of
// uefi_boot_entry on it, and what the run left.
//
// uefi_reentry is replaced by a recorder: it keeps its arguments and the records listed, and
// ends the run by throwing ReentryReached, which World::run catches. The payload's stream and
// the kernel's size word after it are variables of this file (set_kernel_size).
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "kernel_record_list.h"
#include "uefi/testing/fake_file_system.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/fake_graphics_output.h"
#include "uefi/testing/fake_load_file2.h"
#include "uefi/testing/fake_pci_io.h"
#include "uefi/testing/fake_rng.h"
#include "uefi/testing/fake_tcg2.h"

namespace entry_run {

// What the scene's devices hold.
inline constexpr char16_t DTB_FILE_NAME[] = u"named_file.dtb";
std::vector<uint8_t> file_tree();      // test/trees/named_file.dts, compiled
std::vector<uint8_t> firmware_tree();  // test/trees/firmware.dts, compiled
std::vector<uint8_t> initrd_bytes();   // 3 pages and a bit of a recognisable pattern
std::vector<uint8_t> tcg_log();        // a crypto-agile log of two events

// The image's size word, and the payload's stream whose index records `recorded` (by default
// the same size) as the kernel's size.
void set_kernel_size(uint32_t size, std::optional<uint32_t> recorded = std::nullopt);

// Which parts of a whole boot the firmware offers.
struct Scene {
  std::u16string load_options = u"";  // as the firmware passes them, NUL added; empty: none
  bool secure_boot = false;           // SecureBoot = 1, SetupMode = 0 (else SecureBoot = 0)
  bool dtb_file = true;               // DTB_FILE_NAME on the image's volume
  bool firmware_tree = true;          // the device-tree configuration table
  bool initrd = true;
  bool graphics = true;
  bool rng = true;
  bool tpm = true;
  bool pci_bridge = true;  // a bridge with bus mastering on, behind bus 0
  std::optional<uint64_t> properties_attribute =
      std::nullopt;  // EFI_PROPERTIES_TABLE's MemoryProtectionAttribute
  std::optional<uint32_t> rt_supported =
      std::nullopt;  // EFI_RT_PROPERTIES_TABLE's RuntimeServicesSupported
};

// The arguments the re-entry was called with.
struct Reentry {
  uint32_t kernel_address = 0;
  uint32_t tree_address = 0;
  uint32_t tree_size = 0;
  std::vector<KernelRecord> records;  // before the end mark
};

struct Outcome {
  std::optional<EFI_STATUS> status;  // the entry returned this
  std::optional<Reentry> reentry;    // the entry ended in the re-entry
  std::string output;                // the console text of the run
};

// The firmware and its devices, declared in the order of their construction.
class World {
 public:
  explicit World(const Scene& scene = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Resets the image's globals to their values at load and calls the entry once. The processor
  // registers the entry finds are the fake's defaults (SVC, MMU on) unless the test changed
  // them after building the world.
  Outcome run();

  fake_efi::FakeFirmware fw;
  fake_efi::FakeVolume volume{fw};
  std::optional<fake_efi::FakeLoadFile2> initrd;
  std::optional<fake_efi::FakeGraphicsOutput> graphics;
  std::optional<fake_efi::FakeRng> rng;
  std::optional<fake_efi::FakeTcg2> tpm;
  std::optional<fake_efi::FakePciIo> bridge;

  // What the firmware had allocated itself before the run.
  std::vector<const void*> firmware_pool;
  std::vector<EFI_PHYSICAL_ADDRESS> firmware_pages;

 private:
  std::u16string options_;
};

// The allocations that a run left, sorted out by what they hold. Any allocation that is none
// of these is in `others`.
struct Leftovers {
  const void* command_line = nullptr;
  const void* cpu_state = nullptr;
  const void* display = nullptr;
  const void* seed = nullptr;
  const void* tpm_log = nullptr;
  const void* reservation = nullptr;
  EFI_PHYSICAL_ADDRESS kernel_region = 0;  // the page range that holds the kernel address
  EFI_PHYSICAL_ADDRESS dtb_buffer = 0;     // the pages that hold the "dtb=" file
  EFI_PHYSICAL_ADDRESS initrd = 0;         // the pages that hold the initial RAM disk
  EFI_PHYSICAL_ADDRESS tree = 0;           // the rebuilt tree's pages
  const void* final_map = nullptr;
  std::vector<EFI_PHYSICAL_ADDRESS> other_pages;
  std::vector<const void*> other_pool;
};
// command_line: the converted line that the run was to hold (UTF-8); reentry: when the run
// reached it, whose tree names the final map and the initrd.
// The firmware's own allocations (those made before the run) are not looked at.
Leftovers sort_leftovers(const World& w, const std::string& command_line,
                         const std::optional<Reentry>& reentry);

// Keeps every live allocation (what a successful run hands to the kernel).
void keep_all(fake_efi::FakeFirmware& fw);

}  // namespace entry_run
