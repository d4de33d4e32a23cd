// The UEFI records the probe reads on the UEFI road, written out here from the UEFI
// specification and this system's table formats (independently of the image's own headers,
// so that a wrong constant there shows up as a failed check here). Offsets are for 32-bit
// ARM; every record is read with byte loads.
#pragma once
#include <stdint.h>

// EFI_SYSTEM_TABLE.
inline constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;  // "IBI SYST"
inline constexpr uint32_t SYSTAB_REVISION = 8;
inline constexpr uint32_t SYSTAB_RUNTIME_SERVICES = 56;
inline constexpr uint32_t SYSTAB_BOOT_SERVICES = 60;
inline constexpr uint32_t SYSTAB_TABLE_COUNT = 64;
inline constexpr uint32_t SYSTAB_CONFIGURATION_TABLE = 68;
inline constexpr uint32_t SYSTAB_SIZE = 72;

// EFI_CONFIGURATION_TABLE: VendorGuid, then the 32-bit VendorTable pointer.
inline constexpr uint32_t CONFIG_ENTRY_SIZE = 20;
inline constexpr uint32_t CONFIG_ENTRY_TABLE = 16;

// EFI_MEMORY_DESCRIPTOR (DescriptorSize may be larger; these fields come first).
inline constexpr uint32_t DESC_TYPE = 0;
inline constexpr uint32_t DESC_PHYSICAL_START = 8;
inline constexpr uint32_t DESC_VIRTUAL_START = 16;
inline constexpr uint32_t DESC_NUMBER_OF_PAGES = 24;
inline constexpr uint32_t DESC_ATTRIBUTE = 32;
inline constexpr uint32_t DESC_MIN_SIZE = 40;
inline constexpr uint64_t EFI_MEMORY_RUNTIME = 0x8000000000000000ull;  // EFI_MEMORY_RUNTIME
inline constexpr uint32_t EFI_PAGE_SIZE = 4096;
inline constexpr uint32_t EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// EFI_MEMORY_TYPE values the checks name.
enum EfiMemoryType : uint32_t {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiACPIReclaimMemory = 9,
  EfiMemoryMappedIO = 11,
};

// Memory the kernel may take for its own once boot services are gone.
inline bool memory_type_is_free(uint32_t type) {
  return type == EfiConventionalMemory || type == EfiBootServicesCode ||
         type == EfiBootServicesData;
}

struct Guid {
  uint8_t bytes[16];  // in EFI_GUID order
};

// Tables published for the kernel: their formats (GUIDs in uefi_tables.cpp).
// Processor state: entry CPSR, entry control register, exit CPSR, exit control register.
inline constexpr uint32_t CPU_STATE_SIZE = 16;
inline constexpr uint32_t RESERVATION_SIZE = 16;

// Display information, 64 bytes.
inline constexpr uint32_t DISPLAY_SIZE = 64;
inline constexpr uint32_t DISPLAY_VIDEO_KIND = 0x0F;
inline constexpr uint32_t DISPLAY_WIDTH = 0x12;
inline constexpr uint32_t DISPLAY_HEIGHT = 0x14;
inline constexpr uint32_t DISPLAY_DEPTH = 0x16;
inline constexpr uint32_t DISPLAY_FB_BASE_LO = 0x18;
inline constexpr uint32_t DISPLAY_FB_SIZE = 0x1C;
inline constexpr uint32_t DISPLAY_LINE_BYTES = 0x24;
inline constexpr uint32_t DISPLAY_RED_BITS = 0x26;  // then red shift, green, blue, pad pairs
inline constexpr uint32_t DISPLAY_PAGE_COUNT = 0x32;
inline constexpr uint32_t DISPLAY_CAPS = 0x36;
inline constexpr uint32_t DISPLAY_FB_BASE_HI = 0x3A;
inline constexpr uint8_t DISPLAY_VIDEO_KIND_EFI = 0x70;

// Random seed: length word, then the seed.
inline constexpr uint32_t SEED_HEADER_SIZE = 4;

// TPM event log: log length, final-events length, format byte, then the log from offset 9.
inline constexpr uint32_t TPM_LOG_HEADER_SIZE = 12;
inline constexpr uint32_t TPM_LOG_FORMAT = 8;
inline constexpr uint32_t TPM_LOG_START = 9;
inline constexpr uint8_t TPM_LOG_FORMAT_TCG2 = 2;
// The Spec ID header event of a crypto-agile log: PCRIndex, EventType (EV_NO_ACTION) and
// the signature at offset 32 of the event.
inline constexpr uint32_t SPEC_ID_EVENT_TYPE = 3;
inline constexpr uint32_t SPEC_ID_SIGNATURE = 32;
inline constexpr uint32_t SPEC_ID_MIN_SIZE = 60;

// Virtual addresses handed to the runtime services start here (64 KiB or 2 MiB aligned).
inline constexpr uint64_t RUNTIME_VIRTUAL_BASE = 0x20000000;
