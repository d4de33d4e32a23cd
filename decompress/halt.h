// The decompression side's text output and stop routines. There is no output device: every
// text goes to emit_text, which reads it and shows nothing. The texts are reached relative to
// the running address, so the stops work before the data-address table is corrected too, and
// with the image's stored data missing: they use nothing but code and read-only data.
#pragma once

// The text of the stop for a payload that does not decode to what the image says it holds.
// A pointer to one literal: the link keeps a single copy of the text, however many files
// use it, and every use is a PC-relative reference.
constexpr const char* CORRUPT_PAYLOAD_TEXT = "XZ-compressed data is corrupt";

extern "C" {
void emit_text(const char* text);
[[noreturn]] void halt_with_message(const char* text);
[[noreturn]] void halt_division_by_zero();
// The start-up code's stops: a payload whose size word disagrees with the stream's own
// record (or that places the kernel or the image's copy past 4 GiB), and stored data that
// does not hold the data-address table as linked (a file cut short, or damaged).
[[noreturn]] void halt_corrupt_payload();
[[noreturn]] void halt_damaged_image();
}
