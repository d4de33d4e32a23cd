// Configuration tables that the firmware publishes and this image reads.
#pragma once

#include "efi/efi_types.h"

// EFI_PROPERTIES_TABLE ("EFI System Table", Properties Table).
struct EFI_PROPERTIES_TABLE {
  UINT32 Version;
  UINT32 Length;
  UINT64 MemoryProtectionAttribute;
};
static_assert(sizeof(EFI_PROPERTIES_TABLE) == 16);
static_assert(offsetof(EFI_PROPERTIES_TABLE, MemoryProtectionAttribute) == 8);

// The runtime regions keep their relative layout: code and data sections stay apart.
inline constexpr UINT64 EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA = 0x1;

// EFI_RT_PROPERTIES_TABLE ("EFI System Table", EFI_RT_PROPERTIES_TABLE): which runtime
// services remain usable after ExitBootServices, one bit per service.
struct EFI_RT_PROPERTIES_TABLE {
  UINT16 Version;
  UINT16 Length;
  UINT32 RuntimeServicesSupported;
};
static_assert(sizeof(EFI_RT_PROPERTIES_TABLE) == 8);
static_assert(offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported) == 4);

inline constexpr UINT16 EFI_RT_PROPERTIES_TABLE_VERSION = 0x1;

inline constexpr UINT32 EFI_RT_SUPPORTED_GET_TIME = 0x0001;
inline constexpr UINT32 EFI_RT_SUPPORTED_SET_TIME = 0x0002;
inline constexpr UINT32 EFI_RT_SUPPORTED_GET_WAKEUP_TIME = 0x0004;
inline constexpr UINT32 EFI_RT_SUPPORTED_SET_WAKEUP_TIME = 0x0008;
inline constexpr UINT32 EFI_RT_SUPPORTED_GET_VARIABLE = 0x0010;
inline constexpr UINT32 EFI_RT_SUPPORTED_GET_NEXT_VARIABLE_NAME = 0x0020;
inline constexpr UINT32 EFI_RT_SUPPORTED_SET_VARIABLE = 0x0040;
inline constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x0080;
inline constexpr UINT32 EFI_RT_SUPPORTED_CONVERT_POINTER = 0x0100;
inline constexpr UINT32 EFI_RT_SUPPORTED_GET_NEXT_HIGH_MONOTONIC_COUNT = 0x0200;
inline constexpr UINT32 EFI_RT_SUPPORTED_RESET_SYSTEM = 0x0400;
inline constexpr UINT32 EFI_RT_SUPPORTED_UPDATE_CAPSULE = 0x0800;
inline constexpr UINT32 EFI_RT_SUPPORTED_QUERY_CAPSULE_CAPABILITIES = 0x1000;
inline constexpr UINT32 EFI_RT_SUPPORTED_QUERY_VARIABLE_INFO = 0x2000;
inline constexpr UINT32 EFI_RT_SUPPORTED_ALL = 0x3FFF;
