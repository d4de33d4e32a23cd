#include "uefi/core/kernel_region.h"

#include "efi/boot_services.h"
#include "uefi/core/page_services.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"

namespace {

constexpr uint32_t ALIGN_MASK = KERNEL_BASE_ALIGN - 1;
// The largest kernel whose allocation size still has a page count in 32 bits.
constexpr uint32_t KERNEL_SIZE_LIMIT =
    MAX_PAGE_RANGE_SIZE - KERNEL_BASE_ALIGN - KERNEL_RESERVE_HEAD;

}  // namespace

EFI_STATUS reserve_kernel_region(uint32_t* image_addr, uint32_t* image_size, uint32_t* reserve_addr,
                                 uint32_t* reserve_size, uint32_t kernel_size) {
  uint32_t reserve = KERNEL_RESERVE_SIZE;
  if (kernel_size > KERNEL_ROOM) {
    if (kernel_size > KERNEL_SIZE_LIMIT) {
      stub_log(MESSAGE_LEVEL_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
      return EFI_OUT_OF_RESOURCES;
    }
    reserve = ((KERNEL_RESERVE_HEAD + kernel_size - 1) | (EFI_PAGE_SIZE - 1)) + 1;
  }
  const uint32_t alloc_size = reserve + KERNEL_BASE_ALIGN;

  uint32_t a;
  const EFI_STATUS status = allocate_low_pages(alloc_size, EFI_PAGE_SIZE, &a, 0);
  if (status != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  // A boundary at most KERNEL_HEAD_SLACK below the allocation still puts reserve_addr inside
  // it; otherwise the next boundary up.
  uint32_t kernel_base;
  if ((a & ALIGN_MASK) <= KERNEL_HEAD_SLACK) {
    kernel_base = a & ~ALIGN_MASK;
  } else {
    kernel_base = (a | ALIGN_MASK) + 1;
    stub_log(MESSAGE_LEVEL_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", a,
             kernel_base);
  }
  const uint32_t reserved = kernel_base + KERNEL_HEAD_SLACK;

  // Head and tail together are KERNEL_BASE_ALIGN; the tail is never empty. A failing
  // FreePages only leaves those pages allocated.
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  uint32_t rest = alloc_size;
  if (reserved > a) {
    bs->FreePages(a, (reserved - a) >> EFI_PAGE_SHIFT);
    rest = a + alloc_size - reserved;
  }
  bs->FreePages(reserved + reserve, (rest - reserve) >> EFI_PAGE_SHIFT);

  *image_addr = kernel_base + KERNEL_IMAGE_OFFSET;
  *image_size = 0;
  *reserve_addr = reserved;
  *reserve_size = reserve;
  stub_log(MESSAGE_LEVEL_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *image_addr,
           reserved);
  return EFI_SUCCESS;
}
