// One failed expectation: its report line and the verdict's expectation class.
#pragma once
#include <stdint.h>

#include "tests/probe/report.h"
#include "tests/probe/verdict.h"

// Silent on a match. A mismatch is both printed and recorded in the verdict, so the caller can
// carry on with further checks.
inline void expect_equal(const char* name, uint32_t expected, uint32_t got, Verdict& verdict) {
  if (expected == got) return;
  report_check_failed(name, expected, got);
  verdict.fail(FailureClass::EXPECTATION);
}

// Only ok decides the outcome; the two strings are report text and are not compared.
inline void expect_word(const char* name, const char* expected, const char* got, bool ok,
                        Verdict& verdict) {
  if (ok) return;
  report_check_failed(name, expected, got);
  verdict.fail(FailureClass::EXPECTATION);
}
