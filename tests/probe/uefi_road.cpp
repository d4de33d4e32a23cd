// The UEFI road's records, checked in the order a kernel would read them: /chosen, the final
// memory map (needed to read the system table once runtime services run at virtual
// addresses), the configuration tables, and last what the map says about the memory that
// all of them and the kernel itself occupy.
#include "tests/probe/check.h"
#include "tests/probe/state_facts.h"
#include "tests/probe/uefi_handoff.h"

void check_uefi_road(const ProbeExpectations& expect, const CapturedState& state,
                     const DtbReport& dtb, const ProbeImage& image, Verdict& verdict) {
  const uint32_t checks = expect.uefi_checks;
  if (dtb.status != DtbStatus::VALID) {
    if (checks != 0) {
      expect_word("uefi_tree", "valid", dtb_status_name(dtb.status), false, verdict);
    }
    return;
  }
  const TreeView tree = tree_view(state.r[2]);
  if (checks == 0 &&
      tree_property(tree, tree_node(tree, "/chosen"), "orvik,uefi-system-table").value == nullptr) {
    return;  // not the UEFI road, and the run asks nothing of it
  }
  // The rebuilt tree hands no memory reservations on.
  if (checks & PROBE_UEFI_CHOSEN) expect_equal("tree_reservations", 0, dtb.reservations, verdict);

  const UefiChosen chosen = check_uefi_chosen(tree, expect, verdict);
  const MemoryMapView map = open_memory_map(chosen, expect, verdict);
  OwnedRanges owned;
  owned.add("probe", state.entry, uint64_t{state.entry} + image.image_size);
  owned.add("tree", state.r[2], uint64_t{state.r[2]} + dtb.totalsize);
  if (chosen.has_map) owned.add("memory_map", chosen.map_start, chosen.map_start + chosen.map_size);
  if (chosen.has_initrd && chosen.initrd_end > chosen.initrd_start) {
    owned.add("initrd", chosen.initrd_start, chosen.initrd_end);
  }
  check_uefi_tables(chosen, map, expect, state, owned, verdict);
  check_memory_map(map, expect, state, image, owned, verdict);
}
