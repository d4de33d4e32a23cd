/*
 * Formats report lines straight to the UART, with no buffer: the constructor writes the prefix,
 * each chained call its piece, the destructor the newline. Two ReportLine objects alive at once
 * would therefore mix their output.
 */
#include "tests/probe/report.h"

#include "tests/probe/uart.h"

ReportLine::ReportLine() { uart_puts("probe: "); }

ReportLine::~ReportLine() { uart_putc('\n'); }

ReportLine& ReportLine::text(const char* s) {
  uart_puts(s);
  return *this;
}

ReportLine& ReportLine::hex(uint32_t value) {
  uart_puts("0x");
  for (int shift = 28; shift >= 0; shift -= 4) {
    uart_putc("0123456789abcdef"[(value >> shift) & 0xF]);
  }
  return *this;
}

ReportLine& ReportLine::hex64(uint64_t value) {
  // A value of 0x100000000 prints as 0x0000000100000000; the low half is written here because
  // hex() would repeat the prefix.
  const uint32_t high = static_cast<uint32_t>(value >> 32);
  if (high == 0) return hex(static_cast<uint32_t>(value));
  hex(high);
  for (int shift = 28; shift >= 0; shift -= 4) {
    uart_putc("0123456789abcdef"[(static_cast<uint32_t>(value) >> shift) & 0xF]);
  }
  return *this;
}

// Decimal without a division: the probe links no run-time library.
ReportLine& ReportLine::dec(uint32_t value) {
  static constexpr uint32_t POWERS[] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                        10000,      1000,      100,      10,      1};
  bool started = false;
  // Counts subtractions per power: 105 gives 1, 0, 5, the zero printed because a digit has
  // started. The last power prints regardless, so 0 yields "0".
  for (uint32_t power : POWERS) {
    char digit = '0';
    while (value >= power) {
      value -= power;
      ++digit;
    }
    if (digit != '0' || started || power == 1) {
      uart_putc(digit);
      started = true;
    }
  }
  return *this;
}

// Only key() clears first_, so text written earlier doesn't bring a leading space.
ReportLine& ReportLine::key(const char* name) {
  if (!first_) uart_putc(' ');
  first_ = false;
  uart_puts(name);
  uart_putc('=');
  return *this;
}

void report_check_failed(const char* name, uint32_t expected, uint32_t got) {
  // The temporary lives to the end of the full statement, so the newline follows the last piece.
  ReportLine()
      .text("check ")
      .text(name)
      .text(" FAIL expected ")
      .hex(expected)
      .text(" got ")
      .hex(got);
}

void report_check_failed(const char* name, const char* expected, const char* got) {
  ReportLine()
      .text("check ")
      .text(name)
      .text(" FAIL expected ")
      .text(expected)
      .text(" got ")
      .text(got);
}
