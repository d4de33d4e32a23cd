// The flattened device tree format (devicetree specification, "Flattened Devicetree (DTB)
// Format"): header fields, big-endian u32 at these offsets, and the structure block's tokens.
#pragma once
#include <stdint.h>

inline constexpr uint32_t FDT_MAGIC = 0xD00DFEED;

inline constexpr uint32_t OFF_MAGIC = 0x00;
inline constexpr uint32_t OFF_TOTALSIZE = 0x04;
inline constexpr uint32_t OFF_DT_STRUCT = 0x08;
inline constexpr uint32_t OFF_DT_STRINGS = 0x0C;
inline constexpr uint32_t OFF_MEM_RSVMAP = 0x10;
inline constexpr uint32_t OFF_VERSION = 0x14;
inline constexpr uint32_t OFF_LAST_COMP_VERSION = 0x18;
inline constexpr uint32_t OFF_SIZE_DT_STRINGS = 0x20;
inline constexpr uint32_t OFF_SIZE_DT_STRUCT = 0x24;
inline constexpr uint32_t FDT_HEADER_SIZE = 0x28;

inline constexpr uint32_t FDT_BEGIN_NODE = 1;
inline constexpr uint32_t FDT_END_NODE = 2;
inline constexpr uint32_t FDT_PROP = 3;
inline constexpr uint32_t FDT_NOP = 4;
inline constexpr uint32_t FDT_END = 9;

inline constexpr uint32_t fdt_align4(uint32_t v) { return (v + 3) & ~3u; }
