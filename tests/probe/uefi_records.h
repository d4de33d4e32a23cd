// The UEFI records the probe reads on the UEFI road, written out here from the UEFI
// specification and this system's table formats (independently of the image's own headers,
// so that a wrong constant there shows up as a failed check here). Offsets are for 32-bit
// ARM; every record is read with byte loads.
#pragma once
#include <stdint.h>

// EFI_SYSTEM_TABLE.
inline constexpr uint64_t kEfiSystemTableSignature = 0x5453595320494249ull;  // "IBI SYST"
inline constexpr uint32_t kSystabRevision = 8;
inline constexpr uint32_t kSystabRuntimeServices = 56;
inline constexpr uint32_t kSystabBootServices = 60;
inline constexpr uint32_t kSystabTableCount = 64;
inline constexpr uint32_t kSystabConfigurationTable = 68;
inline constexpr uint32_t kSystabSize = 72;

// EFI_CONFIGURATION_TABLE: VendorGuid, then the 32-bit VendorTable pointer.
inline constexpr uint32_t kConfigEntrySize = 20;
inline constexpr uint32_t kConfigEntryTable = 16;

// EFI_MEMORY_DESCRIPTOR (DescriptorSize may be larger; these fields come first).
inline constexpr uint32_t kDescType = 0;
inline constexpr uint32_t kDescPhysicalStart = 8;
inline constexpr uint32_t kDescVirtualStart = 16;
inline constexpr uint32_t kDescNumberOfPages = 24;
inline constexpr uint32_t kDescAttribute = 32;
inline constexpr uint32_t kDescMinSize = 40;
inline constexpr uint64_t kMemoryRuntime = 0x8000000000000000ull;  // EFI_MEMORY_RUNTIME
inline constexpr uint32_t kEfiPageSize = 4096;
inline constexpr uint32_t kMemoryDescriptorVersion = 1;

// EFI_MEMORY_TYPE values the checks name.
enum EfiMemoryType : uint32_t {
  kEfiReservedMemoryType = 0,
  kEfiLoaderCode = 1,
  kEfiLoaderData = 2,
  kEfiBootServicesCode = 3,
  kEfiBootServicesData = 4,
  kEfiRuntimeServicesCode = 5,
  kEfiRuntimeServicesData = 6,
  kEfiConventionalMemory = 7,
  kEfiACPIReclaimMemory = 9,
  kEfiMemoryMappedIO = 11,
};

// Memory the kernel may take for its own once boot services are gone.
inline bool memory_type_is_free(uint32_t type) {
  return type == kEfiConventionalMemory || type == kEfiBootServicesCode ||
         type == kEfiBootServicesData;
}

struct Guid {
  uint8_t bytes[16];  // in EFI_GUID order
};

// Tables published for the kernel: their formats (GUIDs in uefi_tables.cpp).
// Processor state: entry CPSR, entry control register, exit CPSR, exit control register.
inline constexpr uint32_t kCpuStateSize = 16;
inline constexpr uint32_t kReservationSize = 16;

// Display information, 64 bytes.
inline constexpr uint32_t kDisplaySize = 64;
inline constexpr uint32_t kDisplayVideoKind = 0x0F;
inline constexpr uint32_t kDisplayWidth = 0x12;
inline constexpr uint32_t kDisplayHeight = 0x14;
inline constexpr uint32_t kDisplayDepth = 0x16;
inline constexpr uint32_t kDisplayFbBaseLo = 0x18;
inline constexpr uint32_t kDisplayFbSize = 0x1C;
inline constexpr uint32_t kDisplayLineBytes = 0x24;
inline constexpr uint32_t kDisplayRedBits = 0x26;  // then red shift, green, blue, pad pairs
inline constexpr uint32_t kDisplayPageCount = 0x32;
inline constexpr uint32_t kDisplayCaps = 0x36;
inline constexpr uint32_t kDisplayFbBaseHi = 0x3A;
inline constexpr uint8_t kDisplayVideoKindEfi = 0x70;

// Random seed: length word, then the seed.
inline constexpr uint32_t kSeedHeaderSize = 4;

// TPM event log: log length, final-events length, format byte, then the log from offset 9.
inline constexpr uint32_t kTpmLogHeaderSize = 12;
inline constexpr uint32_t kTpmLogFormat = 8;
inline constexpr uint32_t kTpmLogStart = 9;
inline constexpr uint8_t kTpmLogFormatTcg2 = 2;
// The Spec ID header event of a crypto-agile log: PCRIndex, EventType (EV_NO_ACTION) and
// the signature at offset 32 of the event.
inline constexpr uint32_t kSpecIdEventType = 3;
inline constexpr uint32_t kSpecIdSignature = 32;
inline constexpr uint32_t kSpecIdMinSize = 60;

// Virtual addresses handed to the runtime services start here (64 KiB or 2 MiB aligned).
inline constexpr uint64_t kRuntimeVirtualBase = 0x20000000;
