// Base types of the UEFI interfaces, after the UEFI standard ("Data Types" of the
// "Calling Conventions" section).
//
// The records of these headers are the firmware's own layouts on the image's processor, where
// pointers, UINTN and EFI_STATUS are 32 bits wide and every 64-bit field is 8-aligned (AAPCS).
// UINTN, EFI_STATUS, handles and every pointer field are pointer-sized types, so the very same
// definitions also compile for the 64-bit host, where the fake firmware of the tests builds
// real tables out of them. Their layout there differs (the checks of those offsets only run in
// the ARM build); records made of fixed-width fields only are identical on both and checked on
// both.
#pragma once

#include <stddef.h>
#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "UEFI records are little-endian");

// On 32-bit ARM the UEFI calling convention is the AAPCS, which is the compiler's own default:
// EFIAPI adds nothing. In the host build the fake firmware's functions are compiled by the same
// compiler as their callers, so the native convention is the right one there as well.
#define EFIAPI

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef char CHAR8;
typedef char16_t CHAR16;  // a UCS-2 / UTF-16 code unit
typedef UINT8 BOOLEAN;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID* EFI_HANDLE;
typedef VOID* EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

inline constexpr BOOLEAN FALSE = 0;
inline constexpr BOOLEAN TRUE = 1;

// A GUID as the firmware stores it: Data1 to Data3 little-endian, Data4 in the order written.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];

  friend constexpr bool operator==(const EFI_GUID&, const EFI_GUID&) = default;
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);

// Byte i (0 to 15) of a GUID in memory.
constexpr UINT8 efi_guid_byte(const EFI_GUID& guid, unsigned i) {
  if (i < 4) return static_cast<UINT8>(guid.Data1 >> (8 * i));
  if (i < 6) return static_cast<UINT8>(guid.Data2 >> (8 * (i - 4)));
  if (i < 8) return static_cast<UINT8>(guid.Data3 >> (8 * (i - 6)));
  return guid.Data4[i - 8];
}

// True when the GUID is stored as exactly these 16 bytes.
constexpr bool efi_guid_has_bytes(const EFI_GUID& guid, const UINT8 (&bytes)[16]) {
  for (unsigned i = 0; i < 16; ++i) {
    if (efi_guid_byte(guid, i) != bytes[i]) return false;
  }
  return true;
}

// The header that opens the system table and the service tables.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
