// The decompressed kernel's size, as the build wrote it after the payload.
#pragma once

#include <stdint.h>

// The little-endian word that directly follows the compressed payload. The payload begins
// wherever the read-only data ends, so the word lies at any byte alignment: it is assembled
// from four byte loads.
uint32_t read_kernel_size_word();
