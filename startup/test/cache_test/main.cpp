// Bare-metal checks of the cache and MMU layer under QEMU (-M virt, ARMv7 processors).
//
// map_checks.cpp runs the layer on the processor itself with the MMU really turned on;
// sequence_checks.cpp (only when started in HYP mode) records the layer's CP15 accesses
// through the monitor. Results go to the PL011 UART, the exit status through semihosting.
// A semihosting command line containing "high" adds the map cases that need RAM up to 4 GiB
// (-m 3072): windows in the top 256 MiB and the builder running in the last MiB.
#include "startup/test/cache_test/monitor.h"

extern "C" {
[[noreturn]] void report_exception(uint32_t kind, uint32_t return_address);
int cache_test_main();
}

namespace {

using namespace cache_test;

bool command_line_has(const char* word) {
  static char buffer[128];
  uint32_t block[2] = {addr(buffer), sizeof(buffer) - 1};
  if (semihosting_call(0x15, addr(block)) != 0) {  // SYS_GET_CMDLINE
    return false;
  }
  buffer[block[1] < sizeof(buffer) ? block[1] : sizeof(buffer) - 1] = 0;
  for (const char* p = buffer; *p != 0; ++p) {
    const char* a = p;
    const char* b = word;
    while (*b != 0 && *a == *b) {
      ++a;
      ++b;
    }
    if (*b == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void report_exception(uint32_t kind, uint32_t return_address) {
  if (monitor_recording()) {
    monitor_stop();  // so that the fault registers below read the real ones
  }
  static const char* const EXCEPTION_NAMES[] = {"", "undefined instruction", "prefetch abort",
                                                "data abort", "unexpected exception"};
  put("FAIL unexpected ");
  put(EXCEPTION_NAMES[kind < 5 ? kind : 4]);
  put(" lr=");
  put_hex(return_address);
  put(" IFSR=");
  put_hex(read_ifsr());
  put(" IFAR=");
  put_hex(read_ifar());
  put(" DFSR=");
  put_hex(read_dfsr());
  put(" DFAR=");
  put_hex(read_dfar());
  put("\ncache-test: FAIL\n");
  semihosting_exit(3);
}

int cache_test_main() {
  const bool high_ram = command_line_has("high");
  put("cache-test: MIDR=");
  put_hex(read_midr());
  put(" ID_MMFR0=");
  put_hex(read_id_mmfr0());
  put(" ID_MMFR1=");
  put_hex(read_id_mmfr1());
  put(" CTR=");
  put_hex(read_ctr());
  put(" SCTLR=");
  put_hex(read_sctlr());
  put(" layer=");
  put_hex(addr(__cache_layer_start));
  put("-");
  put_hex(addr(__cache_layer_end));
  put(high_ram ? " high" : "");
  put(monitor_present() ? " monitor\n" : "\n");

  if (monitor_present()) {
    run_sequence_checks();
  }
  run_map_checks(high_ram);
  const bool passed = failure_count() == 0;
  put(passed ? "cache-test: PASS\n" : "cache-test: FAIL\n");
  return passed ? 0 : 1;
}
