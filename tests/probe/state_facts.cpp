/*
 * Maps processor modes and device tree results to the short words used in report lines and failed
 * checks.
 */
#include "tests/probe/state_facts.h"

// Takes a whole PSR value or bare mode bits, since only the mode field is looked at.
const char* mode_name(uint32_t psr) {
  switch (Psr{psr}.mode()) {
    case PSR_MODE_USR: return "usr";
    case PSR_MODE_FIQ: return "fiq";
    case PSR_MODE_IRQ: return "irq";
    case PSR_MODE_SVC: return "svc";
    case PSR_MODE_MON: return "mon";
    case PSR_MODE_ABT: return "abt";
    case PSR_MODE_HYP: return "hyp";
    case PSR_MODE_UND: return "und";
    case PSR_MODE_SYS: return "sys";
    default: return "invalid";
  }
}

const char* dtb_status_name(DtbStatus status) {
  switch (status) {
    case DtbStatus::ABSENT: return "none";
    case DtbStatus::VALID: return "ok";
    case DtbStatus::INVALID: return "bad";
  }
  // Reached only by a value outside the enumerators.
  return "bad";
}
