// The decompression side's text output and stop routines. There is no output device: every
// text goes to emit_text, which reads it and shows nothing. The texts are reached relative to
// the running address, so the stops work before the data-address table is corrected too.
#pragma once

extern "C" {
void emit_text(const char* text);
[[noreturn]] void halt_with_message(const char* text);
[[noreturn]] void halt_division_by_zero();
}
