// The flattened device tree format (devicetree specification, "Flattened Devicetree (DTB)
// Format"): header fields, big-endian u32 at these offsets, and the structure block's tokens.
#pragma once
#include <stdint.h>

inline constexpr uint32_t kFdtMagic = 0xD00DFEED;

inline constexpr uint32_t kOffMagic = 0x00;
inline constexpr uint32_t kOffTotalsize = 0x04;
inline constexpr uint32_t kOffDtStruct = 0x08;
inline constexpr uint32_t kOffDtStrings = 0x0C;
inline constexpr uint32_t kOffMemRsvmap = 0x10;
inline constexpr uint32_t kOffVersion = 0x14;
inline constexpr uint32_t kOffLastCompVersion = 0x18;
inline constexpr uint32_t kOffSizeDtStrings = 0x20;
inline constexpr uint32_t kOffSizeDtStruct = 0x24;
inline constexpr uint32_t kFdtHeaderSize = 0x28;

inline constexpr uint32_t kFdtBeginNode = 1;
inline constexpr uint32_t kFdtEndNode = 2;
inline constexpr uint32_t kFdtProp = 3;
inline constexpr uint32_t kFdtNop = 4;
inline constexpr uint32_t kFdtEnd = 9;

inline constexpr uint32_t fdt_align4(uint32_t v) { return (v + 3) & ~3u; }
