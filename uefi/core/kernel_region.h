// The memory into which the kernel is decompressed on the UEFI road.
//
// One low allocation yields a 2 MiB-aligned kernel_base; the reservation kept runs from
// kernel_base + KERNEL_HEAD_SLACK, the kernel begins at kernel_base + KERNEL_IMAGE_OFFSET with
// the start-up code's page table in the 16 KiB below it, and the pages of the allocation around
// the reservation go back to the firmware:
//
//   kernel_base + 0x0000   not reserved
//               + 0x3000   reserve_addr
//               + 0x4000   page table (PAGE_TABLE_SIZE)
//               + 0x8000   image_addr: the decompressed kernel
//   reserve_addr + reserve size: end of the reservation
#pragma once

#include <stdint.h>

#include "boot_layout.h"
#include "efi/efi_types.h"

inline constexpr uint32_t KERNEL_ALLOC_SIZE = 0x2200000;
inline constexpr uint32_t KERNEL_BASE_ALIGN = 0x200000;
inline constexpr uint32_t KERNEL_HEAD_SLACK = 0x3000;
inline constexpr uint32_t KERNEL_RESERVE_SIZE = 0x2000000;

// The allocation is one alignment step larger than the reservation, so that wherever it
// lands a 2 MiB boundary leaves room for the whole reservation inside it.
static_assert(KERNEL_ALLOC_SIZE == KERNEL_RESERVE_SIZE + KERNEL_BASE_ALIGN);
static_assert(KERNEL_IMAGE_OFFSET - PAGE_TABLE_SIZE >= KERNEL_HEAD_SLACK,
              "the page table below the kernel lies inside the reservation");

// Bytes of the reservation that lie below the kernel.
inline constexpr uint32_t KERNEL_RESERVE_HEAD = KERNEL_IMAGE_OFFSET - KERNEL_HEAD_SLACK;
// Room for the decompressed kernel in a reservation of the standard size: 33,533,952 bytes.
inline constexpr uint32_t KERNEL_ROOM = KERNEL_RESERVE_SIZE - KERNEL_RESERVE_HEAD;
static_assert(KERNEL_ROOM == 0x1FFB000);

// Chooses and reserves the kernel region for a kernel of kernel_size decompressed bytes (the
// image's size word). A kernel that fits KERNEL_ROOM gets the standard region: an allocation
// of KERNEL_ALLOC_SIZE and a reservation of KERNEL_RESERVE_SIZE. A larger one gets a
// reservation grown to cover it, rounded up to whole pages, and an allocation
// KERNEL_BASE_ALIGN larger than that.
// EFI_SUCCESS with *image_addr (kernel_base + KERNEL_IMAGE_OFFSET), *image_size (always 0: the
// kernel lies inside the reservation), *reserve_addr and *reserve_size written; on failure
// the status of the allocation (EFI_OUT_OF_RESOURCES for a kernel too large for 32-bit
// memory), an error message, nothing written and nothing held.
EFI_STATUS reserve_kernel_region(uint32_t* image_addr, uint32_t* image_size, uint32_t* reserve_addr,
                                 uint32_t* reserve_size, uint32_t kernel_size);
