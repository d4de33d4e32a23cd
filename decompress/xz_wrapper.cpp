#include "decompress/xz_wrapper.h"

#include "decompress/halt.h"
#include "lib/byte_order.h"
#include "lib/xz/xz.h"

namespace {
const char OUT_OF_MEMORY[] = "XZ decompressor ran out of memory";
}  // namespace

const char* xz_result_message(int result) {
  switch (result) {
    case XZ_MEM_ERROR: return OUT_OF_MEMORY;
    case XZ_FORMAT_ERROR: return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR: return CORRUPT_PAYLOAD_TEXT;
    default: return "Bug in the XZ decompressor";
  }
}

extern "C" int32_t xz_decompress_buffer(const uint8_t* in, uint32_t in_size, uint8_t* out,
                                        error_callback_fn error) {
  xz_crc32_init();
  xz_dec* state = xz_dec_init(XZ_SINGLE, 0);
  if (state == nullptr) {
    error(OUT_OF_MEMORY);
    return -1;
  }
  const uint32_t expected = in_size >= 4 ? load_le32(in + in_size - 4) : 0;
  xz_buf buffer{};
  buffer.in = in;
  buffer.in_pos = 0;
  buffer.in_size = in_size;
  buffer.out = out;
  buffer.out_pos = 0;
  buffer.out_size = expected;
  const xz_ret result = xz_dec_run(state, &buffer);
  xz_dec_end(state);
  if (result == XZ_STREAM_END) {
    if (buffer.out_pos == expected) return 0;
    error(CORRUPT_PAYLOAD_TEXT);
    return -1;
  }
  error(xz_result_message(result));
  return -1;
}
