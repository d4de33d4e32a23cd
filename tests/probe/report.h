// The probe's report: one line per fact on the UART, in a fixed form that the host harness
// parses (tests/system/harness.py):
//
//   probe: KEY=VALUE [ATTR=VALUE ...]
//   probe: check NAME FAIL expected VALUE got VALUE
//   probe: verdict=PASS | verdict=FAIL
//
// Numbers are 0x-prefixed, eight lower-case hex digits, or plain decimal where named so.
#pragma once
#include <stdint.h>

// Builds one report line; the line is ended when the object goes out of scope.
class ReportLine {
 public:
  ReportLine();
  ~ReportLine();
  ReportLine(const ReportLine&) = delete;
  ReportLine& operator=(const ReportLine&) = delete;

  ReportLine& text(const char* s);
  ReportLine& hex(uint32_t value);
  ReportLine& dec(uint32_t value);
  // Eight hex digits when the high word is 0, sixteen otherwise.
  ReportLine& hex64(uint64_t value);
  // " KEY=" (without the leading space for the line's first fact).
  ReportLine& key(const char* name);
  ReportLine& hex_fact(const char* name, uint32_t value) { return key(name).hex(value); }
  ReportLine& dec_fact(const char* name, uint32_t value) { return key(name).dec(value); }
  ReportLine& hex64_fact(const char* name, uint64_t value) { return key(name).hex64(value); }
  ReportLine& word_fact(const char* name, const char* value) { return key(name).text(value); }

 private:
  bool first_ = true;
};

inline void report_hex(const char* name, uint32_t value) { ReportLine().hex_fact(name, value); }
inline void report_word(const char* name, const char* value) {
  ReportLine().word_fact(name, value);
}

// One line per failed expectation.
void report_check_failed(const char* name, uint32_t expected, uint32_t got);
void report_check_failed(const char* name, const char* expected, const char* got);
