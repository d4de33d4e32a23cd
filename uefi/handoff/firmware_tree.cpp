#include "uefi/handoff/firmware_tree.h"

#include "efi/guids.h"
#include "lib/fdt/libfdt.h"
#include "uefi/core/config_table.h"
#include "uefi/core/stub_log.h"

namespace {

// Copies with internal linkage: the image reaches them PC-relative, where the header's inline
// GUIDs (weak definitions) would be reached through a GOT.
constexpr EFI_GUID DTB_TABLE_GUID = EFI_DTB_TABLE_GUID;

}  // namespace

void* tree_from_configuration_table(uint32_t* size_out) {
  void* const tree = find_configuration_table(DTB_TABLE_GUID);
  if (tree == nullptr) return nullptr;
  if (fdt_check_header(tree) != 0) {
    stub_log(MESSAGE_LEVEL_ERROR
             "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size_out = fdt_totalsize(tree);
  return tree;
}
