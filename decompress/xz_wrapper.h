// One XZ decoder run over a whole stream in memory.
#pragma once
#include <stdint.h>

using error_callback_fn = void (*)(const char* message);

extern "C" {
// Decodes the stream at `in` into `out`. `in_size` covers the stream and the 4-byte
// little-endian size word behind it; the output is bounded by that size word, and a stream
// that decodes to any other length is corrupt. Returns 0 on success; on failure passes the
// message to `error` and returns -1. The boot heap is empty again in either case before the
// callback runs or the call returns.
int32_t xz_decompress_buffer(const uint8_t* in, uint32_t in_size, uint8_t* out,
                             error_callback_fn error);
}

// The message for a decoder result other than XZ_STREAM_END.
const char* xz_result_message(int result);
