// A self-contained check of a flattened device tree: the header is sane and the structure
// block parses, token by token within its bounds, up to FDT_END.
#pragma once
#include <stdint.h>

#include "tests/probe/fdt_format.h"

enum class DtbStatus { ABSENT, VALID, INVALID };

struct DtbReport {
  DtbStatus status = DtbStatus::ABSENT;
  uint32_t totalsize = 0;
  uint32_t version = 0;
  uint32_t nodes = 0;
  uint32_t props = 0;
  uint32_t reservations = 0;
  const char* reason = "";  // why an invalid tree failed
  uint32_t where = 0;       // the offending offset in the tree, where one applies
};

// Looks at the memory at addr: ABSENT without the magic, else VALID or INVALID.
DtbReport dtb_validate(uintptr_t addr);
