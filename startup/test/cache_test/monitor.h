// A recording hypervisor for the cache-layer test program.
//
// When QEMU starts the program in HYP mode (-M virt,virtualization=on), start.S installs
// these HYP vectors before it drops to supervisor mode. While recording, HSTR traps every
// PL1 access to CP15 c0, c1, c2, c3, c5, c6, c7 and c8 to HYP: the monitor logs each one
// (encoding, value written or returned) and emulates it on a set of virtual registers, so
// nothing reaches the real processor. That makes visible what QEMU does not model (cache
// maintenance) and lets the layer see other processors' identification registers. CP15
// encodings that QEMU does not know for the running processor raise an undefined-instruction
// exception instead of the trap; start.S hands those to the monitor too.
#pragma once
#include "startup/test/cache_test/support.h"

namespace cache_test {

// So that cp_key(CP15_SCTLR) and the like read as C++: the tuples of arch/cp15_regs.h are
// "p15, opc1, cN, cM, opc2".
constexpr uint32_t p15 = 15, c0 = 0, c1 = 1, c2 = 2, c3 = 3, c4 = 4, c5 = 5, c6 = 6, c7 = 7, c8 = 8,
                   c9 = 9, c10 = 10, c11 = 11, c12 = 12, c13 = 13, c14 = 14, c15 = 15;
constexpr uint32_t cp_key(uint32_t, uint32_t opc1, uint32_t crn, uint32_t crm, uint32_t opc2) {
  return (opc1 << 12) | (crn << 8) | (crm << 4) | opc2;
}
constexpr uint32_t KEY_READ = 0x10000;  // the access was a read (MRC)

// What the layer's CP15 accesses see while the monitor records.
struct VirtualRegs {
  uint32_t midr;
  uint32_t ctr;
  uint32_t id_mmfr0;
  uint32_t id_mmfr1;
  uint32_t sctlr;
  uint32_t ttbr0;
  uint32_t ttbcr;
  uint32_t dacr;
  uint32_t dirty_tests;  // reads of the test-clean operation that report "not clean" first
};

struct LogEntry {
  uint32_t key;    // cp_key(...) | KEY_READ for reads
  uint32_t value;  // written, or returned to the layer
};
constexpr uint32_t MONITOR_LOG_CAPACITY = 1024;

bool monitor_present();
void monitor_record(const VirtualRegs& regs);  // empties the log and starts trapping
uint32_t monitor_stop();                       // stops trapping; number of accesses logged
bool monitor_recording();
const LogEntry& monitor_entry(uint32_t index);
void put_access(uint32_t key, uint32_t value);  // "w c7,c14,1 = 0x..." (opc1 0 omitted)

}  // namespace cache_test
