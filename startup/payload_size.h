// The payload's own record of the kernel's size, checked against the image's size word.
//
// The size word after the payload decides where the kernel goes, whether the image moves and
// how far the output reaches, so nothing may use it before it is known to be the size that
// the payload's XZ stream records in its index. Runs before the image's data-address table
// is corrected and before its zero-initialised data is cleared (on the boot-loader road under
// the procedure call standard on the image's stack, on the UEFI road from the entry before it
// reserves the kernel region): it reads the stream's tail, writes nothing, keeps no state and
// reaches nothing but its arguments.
#pragma once
#include <stdint.h>

extern "C" {
// True when [stream, stream_end) ends in a well-formed XZ stream footer and index (the
// footer's CRC32 and "YZ", the index's indicator, records, zero padding and CRC32), the
// index's blocks and the index itself fill the stream between its 12-byte header and its
// footer, and the uncompressed sizes that the index records add up to exactly `size_word`.
// Reads only bytes of [stream, stream_end); anything else, also stream_end below stream, is
// false.
bool payload_size_matches(const uint8_t* stream, const uint8_t* stream_end, uint32_t size_word);
}
