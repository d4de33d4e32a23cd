// Fuzz target: any bytes as a device tree, through every lookup and edit of this library and,
// where it is safe to call, of the system's libfdt, in lockstep. A difference in a result or in
// a buffer, a broken contract of this library, or a sanitizer report ends the run.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "lib/fdt/test/fdt_scenarios.h"

namespace {

void check(const std::string &failure) {
  if (!failure.empty()) {
    fprintf(stderr, "fdt_fuzz: %s\n", failure.c_str());
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 40 || size > (1 << 16)) {
    return 0;
  }
  // A tree's buffer holds totalsize bytes: keep the header's totalsize inside the input and
  // cut the input there, so that the sanitizer sees every read past totalsize. The header
  // itself is always read whole.
  Blob blob(data, data + size);
  uint32_t total = std::min<uint32_t>(be32(blob.data() + WORD_TOTALSIZE), uint32_t(size));
  set_be32(blob.data() + WORD_TOTALSIZE, total);
  blob.resize(std::max<size_t>(total, 40));

  check(lookup_scenario(blob));
  if (data[size - 3] & 1) {
    check(lookup_scenario(blob, 4));  // misaligned
  }
  check(in_place_edit_scenario(blob));
  check(open_scenario(blob));
  check(edit_scenario(blob, uint32_t(data[size - 1]) * 4));
  check(tight_scenario(blob, uint32_t(data[size - 2] & 63)));
  check(reservation_scenario(blob));
  return 0;
}
