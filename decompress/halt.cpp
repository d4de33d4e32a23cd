#include "decompress/halt.h"

extern "C" {

// Kept out of line so that a debugger can watch the texts go by (break here, read r0).
__attribute__((noinline)) void emit_text(const char* text) {
  const volatile char* p = text;
  while (*p != '\0') ++p;
}

void halt_with_message(const char* text) {
  emit_text("\n\n");
  emit_text(text);
  emit_text("\n\n -- System halted");
  // Stop for good; caches, MMU and interrupts stay as they are.
  for (;;) asm volatile("");
}

void halt_division_by_zero() { halt_with_message("Attempting division by 0!"); }

void halt_corrupt_payload() { halt_with_message(CORRUPT_PAYLOAD_TEXT); }

void halt_damaged_image() { halt_with_message("Boot image is truncated or damaged"); }
}
