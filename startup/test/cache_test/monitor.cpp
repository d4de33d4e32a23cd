// Recording and emulation of the trapped CP15 accesses (see monitor.h). Runs in HYP mode
// with the HYP MMU off; shares its globals with the supervisor-mode side by address.
#include "startup/test/cache_test/monitor.h"

extern "C" {
extern uint32_t monitor_installed;
void hvc_call(uint32_t hstr);
void write_hstr(uint32_t hstr);
uint32_t monitor_exception(uint32_t* frame, uint32_t hsr);
uint32_t monitor_undefined(uint32_t* frame, uint32_t instruction);
[[noreturn]] void monitor_unexpected(uint32_t return_address, uint32_t hsr);
}

namespace cache_test {
namespace {

// HSTR.Tn traps PL1 accesses to CP15 CRn = n: c0 (identification), c1 (SCTLR), c2 and c3
// (translation registers, protection-unit cacheability), c5 and c6 (protection-unit
// permissions and regions), c7 (cache maintenance, barriers), c8 (TLB maintenance).
constexpr uint32_t HSTR_TRAPS =
    (1 << 0) | (1 << 1) | (1 << 2) | (1 << 3) | (1 << 5) | (1 << 6) | (1 << 7) | (1 << 8);
constexpr uint32_t HSR_EC_CP15_32 = 0x03;         // trapped MCR or MRC
constexpr uint32_t HSR_EC_HVC = 0x12;             // HVC from a PL1 mode
constexpr uint32_t TEST_CLEAN_DONE = 0x40000000;  // Z: the data cache is clean

VirtualRegs regs;
LogEntry entries[MONITOR_LOG_CAPACITY];
uint32_t count;
bool recording;

uint32_t emulate_read(uint32_t key) {
  switch (key) {
    case cp_key(CP15_MIDR): return regs.midr;
    case cp_key(CP15_CTR): return regs.ctr;
    case cp_key(CP15_ID_MMFR0): return regs.id_mmfr0;
    case cp_key(CP15_ID_MMFR1): return regs.id_mmfr1;
    case cp_key(CP15_SCTLR): return regs.sctlr;
    case cp_key(CP15_TTBR0): return regs.ttbr0;
    case cp_key(CP15_TTBCR): return regs.ttbcr;
    case cp_key(CP15_DACR): return regs.dacr;
    case cp_key(CP15_TEST_CLEAN_INV_D):
      if (regs.dirty_tests != 0) {
        --regs.dirty_tests;
        return 0;
      }
      return TEST_CLEAN_DONE;
    default: return 0xBAD0BAD0;  // shows up in the log as an unexpected access
  }
}

void emulate_write(uint32_t key, uint32_t value) {
  switch (key) {
    case cp_key(CP15_SCTLR): regs.sctlr = value; break;
    case cp_key(CP15_TTBR0): regs.ttbr0 = value; break;
    case cp_key(CP15_TTBCR): regs.ttbcr = value; break;
    case cp_key(CP15_DACR): regs.dacr = value; break;
    default: break;  // maintenance operations and barriers: logged only
  }
}

// One trapped or undefined CP15 access of the layer: emulate, edit the frame, log.
// frame: [0] SPSR, [1] padding, [2 + n] rn for n = 0..12, [15] lr.
void record_access(uint32_t* frame, bool is_read, uint32_t opc1, uint32_t crn, uint32_t crm,
                   uint32_t opc2, uint32_t rt) {
  const uint32_t key = cp_key(p15, opc1, crn, crm, opc2);
  if (rt == 13 || rt == 14) {
    monitor_unexpected(1, key);  // banked registers of the trapped mode: not in the frame
  }
  uint32_t value;
  if (is_read) {
    value = emulate_read(key);
    if (rt == 15) {
      frame[0] = (frame[0] & 0x0FFFFFFF) | (value & 0xF0000000);  // MRC to APSR_nzcv
    } else {
      frame[2 + rt] = value;
    }
  } else {
    value = frame[2 + rt];
    emulate_write(key, value);
  }
  if (count < MONITOR_LOG_CAPACITY) {
    entries[count] = {key | (is_read ? KEY_READ : 0), value};
  }
  ++count;
}

}  // namespace

bool monitor_present() { return monitor_installed != 0; }

void monitor_record(const VirtualRegs& virtual_regs) {
  regs = virtual_regs;
  count = 0;
  recording = true;
  hvc_call(HSTR_TRAPS);
}

uint32_t monitor_stop() {
  hvc_call(0);
  recording = false;
  return count;
}

bool monitor_recording() { return recording; }

const LogEntry& monitor_entry(uint32_t index) { return entries[index]; }

void put_access(uint32_t key, uint32_t value) {
  put(key & KEY_READ ? "r " : "w ");
  if ((key >> 12) & 7) {
    put_hex((key >> 12) & 7);
    put(",");
  }
  const char* const names[] = {"c0", "c1", "c2",  "c3",  "c4",  "c5",  "c6",  "c7",
                               "c8", "c9", "c10", "c11", "c12", "c13", "c14", "c15"};
  put(names[(key >> 8) & 15]);
  put(",");
  put(names[(key >> 4) & 15]);
  put(",");
  const char digit[2] = {static_cast<char>('0' + (key & 7)), 0};
  put(digit);
  put(" = ");
  put_hex(value);
}

}  // namespace cache_test

using namespace cache_test;

// HYP trap (HSR = the syndrome). Returns how far to advance ELR_hyp.
uint32_t monitor_exception(uint32_t* frame, uint32_t hsr) {
  const uint32_t ec = hsr >> 26;
  if (ec == HSR_EC_HVC) {
    write_hstr(frame[2]);
    return 0;  // ELR_hyp already points past the HVC
  }
  if (ec != HSR_EC_CP15_32) {
    monitor_unexpected(0, hsr);
  }
  // ISS of a trapped MCR/MRC: opc2 19:17, opc1 16:14, CRn 13:10, Rt 8:5, CRm 4:1, read 0.
  record_access(frame, hsr & 1, (hsr >> 14) & 7, (hsr >> 10) & 15, (hsr >> 1) & 15, (hsr >> 17) & 7,
                (hsr >> 5) & 15);
  return 4;  // past the trapped ARM instruction
}

// Undefined-instruction exception in supervisor mode: QEMU rejects CP15 encodings it does not
// know for this processor before the HYP trap check. Returns 1 when emulated.
uint32_t monitor_undefined(uint32_t* frame, uint32_t instruction) {
  const bool is_cp15_transfer =
      (instruction & 0x0F000010) == 0x0E000010 && ((instruction >> 8) & 15) == 15;
  if (!recording || !is_cp15_transfer) {
    return 0;
  }
  // MCR/MRC: opc1 23:21, L (read) 20, CRn 19:16, Rt 15:12, opc2 7:5, CRm 3:0.
  record_access(frame, (instruction >> 20) & 1, (instruction >> 21) & 7, (instruction >> 16) & 15,
                instruction & 15, (instruction >> 5) & 7, (instruction >> 12) & 15);
  return 1;
}

void monitor_unexpected(uint32_t return_address, uint32_t hsr) {
  put("FAIL unexpected exception in HYP mode, ELR/kind=");
  put_hex(return_address);
  put(" HSR=");
  put_hex(hsr);
  put("\ncache-test: FAIL\n");
  semihosting_exit(3);
}
