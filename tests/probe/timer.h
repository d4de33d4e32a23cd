// The generic timer's virtual count, to time the probe's own work. Under QEMU the count runs
// at CNTFRQ (62.5 MHz on virt); the harness turns ticks into seconds.
#pragma once
#include <stdint.h>

#include "arch/register_fields.h"
#include "tests/probe/sysreg.h"

inline bool timer_present() { return IdPfr1{PROBE_READ_CP15(CP15_ID_PFR1)}.gentimer() != 0; }

inline uint64_t timer_count() {
  if (!timer_present()) return 0;
  // Reads of CNTVCT may be made out of order with the instructions around them: the ISB
  // keeps the count from being taken before the work that comes first is done.
  asm volatile("isb" ::: "memory");
  return PROBE_READ_CP15_64(CP15_CNTVCT_64);
}

inline uint32_t timer_frequency() { return timer_present() ? PROBE_READ_CP15(CP15_CNTFRQ) : 0; }
