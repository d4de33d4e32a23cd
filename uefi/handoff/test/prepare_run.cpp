/*
 * Runs the tree rebuild and the exit once against a fake firmware and records what a test wants to
 * inspect. The run copies the finished tree from inside service callbacks while boot services
 * still last, then branches on the firmware's exit state to decide what must still be allocated.
 * Once the exit has begun, it works out from the call log and the live pool which block is which
 * map. The settings are globals shared by all runs, and a run leaves them as they are, so a test
 * resets them itself.
 */
#include "uefi/handoff/test/prepare_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "uefi/core/boot_options.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/runtime_map.h"
#include "uefi/handoff/test/tree_check.h"
#include "uefi/handoff/tree_rebuild.h"

namespace prepare_run {

using fake_efi::FakeFirmware;
using fake_efi::Service;

void reset_settings() {
  log_level = 7;
  no_virtual_map = 0;
  stop_pci_dma = 0;
  keep_runtime_layout = 0;
  runtime_virtual_base = 0x20000000;
}

Run run(FakeFirmware& fw, const Args& args) {
  Run r;
  system_table = fw.system_table();
  fw.clear_output();
  // The first service that the exit calls finds the tree as the build left it.
  const auto snapshot = [&] {
    // Either service may also be called before there is a tree, so the copy waits until pages were
    // allocated and the address differs from the caller's. The empty check keeps the first copy,
    // before later steps can change the tree.
    if (r.built.empty() && r.tree_address != CALLER_TREE_ADDRESS &&
        fw.call_count(Service::AllocatePages) > 0 &&
        fw.exit_state() == FakeFirmware::ExitState::BOOT_SERVICES) {
      const auto* tree = static_cast<const uint8_t*>(r.tree());
      // The clamp keeps the copy inside the tree's pages even if its header gives a larger size.
      r.built.assign(tree, tree + std::min(tree_check::totalsize(tree), NEW_TREE_SIZE));
    }
  };
  fw.on_call(Service::LocateHandle, snapshot);
  fw.on_call(Service::AllocatePool, snapshot);
  // Counted before the call, so that blocks the test already holds do not distort the differences
  // checked below.
  const size_t pool_before = fw.live_pool().size();
  const size_t pages_before = fw.live_pages().size();

  r.status = prepare_tree_and_leave_boot_services(
      fw.image_handle(), &r.tree_address, args.initrd_start, args.initrd_size, args.command_line,
      args.source, args.source_size, &r.exit_called);
  r.output = fw.output_text();
  EXPECT_EQ(r.exit_called, fw.exit_state() != FakeFirmware::ExitState::BOOT_SERVICES)
      << "the call says whether ExitBootServices has been called";

  // Without an exit call the run must have failed, and both map pointers stay null.
  if (fw.exit_state() == FakeFirmware::ExitState::BOOT_SERVICES) {
    EXPECT_NE(r.status, EFI_SUCCESS);
    return r;
  }
  // Past the first ExitBootServices call: the tree's pages and the two maps stay.
  const auto pages = fw.live_pages();
  const auto pool = fw.live_pool();
  EXPECT_EQ(pages.size(), pages_before + 1);
  EXPECT_EQ(pool.size(), pool_before + 2);
  const bool tree_kept = std::any_of(pages.begin(), pages.end(), [&](const fake_efi::PageRange& p) {
    return p.address == r.tree_address && p.pages == NEW_TREE_SIZE / EFI_PAGE_SIZE &&
           p.type == EfiLoaderData;
  });
  EXPECT_TRUE(tree_kept) << "the tree's 2 MiB of EfiLoaderData stay allocated";
  fw.keep(EFI_PHYSICAL_ADDRESS{r.tree_address});
  // The final map is the block that GetMemoryMap last wrote into.
  for (auto it = fw.calls().rbegin(); it != fw.calls().rend(); ++it) {
    // args[1] is GetMemoryMap's second parameter, the descriptor buffer.
    if (it->service == Service::GetMemoryMap) {
      r.final_map = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(it->args[1]);
      break;
    }
  }
  for (const auto& block : pool) {
    EXPECT_EQ(block.type, EfiLoaderData);
    fw.keep(block.address);
    // Of the two blocks expected, the one that is not the final map is the runtime map, so the
    // final map has to be found first.
    if (block.address != r.final_map)
      r.runtime_map = static_cast<EFI_MEMORY_DESCRIPTOR*>(block.address);
  }
  EXPECT_NE(fw.find_pool(r.final_map), nullptr) << "the final map's buffer stays allocated";
  return r;
}

std::vector<Service> services_from_first_exit(const FakeFirmware& fw) {
  const auto& log = fw.call_log();
  const auto first = std::find(log.begin(), log.end(), Service::ExitBootServices);
  // Empty when ExitBootServices was never called, as the search then returns end().
  return {first, log.end()};
}

std::vector<EFI_MEMORY_DESCRIPTOR> descriptors(const EFI_MEMORY_DESCRIPTOR* map, UINTN size,
                                               UINTN desc_size) {
  std::vector<EFI_MEMORY_DESCRIPTOR> out;
  // Steps by desc_size, since firmware may space descriptors wider than the struct: 96 bytes at 48
  // apart give offsets 0 and 48. desc_size must not be 0, and size must be a multiple of it.
  for (UINTN offset = 0; offset < size; offset += desc_size) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, reinterpret_cast<const uint8_t*>(map) + offset, sizeof d);
    out.push_back(d);
  }
  return out;
}

}  // namespace prepare_run
