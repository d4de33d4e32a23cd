/* The public header compiles as C, and its API is callable from C: the image's C-linkage
   callers see exactly these declarations. */
#include "lib/xz/xz.h"

enum xz_ret xz_header_check_decode(const uint8_t *in, size_t in_size, uint8_t *out,
                                   size_t out_size) {
  struct xz_buf b = {in, 0, in_size, out, 0, out_size};
  struct xz_dec *s;
  enum xz_ret ret;
  xz_crc32_init();
  s = xz_dec_init(XZ_SINGLE, 0);
  if (!s) return XZ_MEM_ERROR;
  ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  return ret;
}
