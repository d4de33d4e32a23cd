// The decompressed kernel's size, as the build wrote it after the payload.
#pragma once

#include <stdint.h>

// The little-endian word that directly follows the compressed payload, once the payload's own
// XZ index agrees with it (payload_size_matches): the word decides how much memory the kernel
// region reserves, so a damaged one must not be used. The payload begins wherever the
// read-only data ends, so the word lies at any byte alignment: it is assembled from four byte
// loads. False, *size untouched, when the index disagrees or the stream's tail is damaged.
bool read_kernel_size(uint32_t* size);
