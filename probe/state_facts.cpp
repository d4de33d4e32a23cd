/*
 * Maps a status register's mode field and a device-tree status to fixed string literals, with a
 * fallback for unlisted values.
 */
#include "probe/state_facts.h"

const char* mode_name(uint32_t psr) {
  // Flag and interrupt-mask bits are dropped first, so 0x600001D3 gives 0x13, "svc".
  switch (psr & PSR_MODE_MASK) {
    case 0x10: return "usr";
    case 0x11: return "fiq";
    case 0x12: return "irq";
    case 0x13: return "svc";
    case 0x16: return "mon";
    case 0x17: return "abt";
    case 0x1A: return "hyp";
    case 0x1B: return "und";
    case 0x1F: return "sys";
    default: return "invalid";
  }
}

const char* dtb_status_name(DtbStatus status) {
  switch (status) {
    case DtbStatus::kAbsent: return "none";
    case DtbStatus::kValid: return "ok";
    case DtbStatus::kInvalid: return "bad";
  }
  // Reached only when status holds none of the listed enumerators.
  return "bad";
}
