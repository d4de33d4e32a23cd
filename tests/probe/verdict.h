// What the checks found: the failure classes (PROBE_FAIL_*) that the exit status reports.
#pragma once
#include <stdint.h>

#include "tests/probe/probe_layout.h"

enum class FailureClass : uint32_t {
  EXPECTATION = PROBE_FAIL_EXPECTATION,
  DIGEST = PROBE_FAIL_DIGEST,
  DTB = PROBE_FAIL_DTB,
  BLOCK = PROBE_FAIL_BLOCK,
};

struct Verdict {
  uint32_t failures = 0;

  void fail(FailureClass c) { failures |= static_cast<uint32_t>(c); }
  bool passed() const { return failures == 0; }
};
