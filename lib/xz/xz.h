// XZ decoder with the XZ Embedded interface, for decoding one whole .xz stream held in memory
// into one whole output buffer (single-call mode).
//
// What it decodes: one stream (decoding stops at the first Stream Footer and never looks at
// the bytes behind it); integrity checks None and CRC32; filter chains LZMA2 alone and the ARM
// branch converter (filter ID 7, no properties) followed by LZMA2. Anything else is
// XZ_OPTIONS_ERROR.
//
// Single-call mode: the output buffer is the dictionary, so nothing is allocated for it and
// the dictionary size that the stream names is not consulted. A run that ends before the end
// of the stream is XZ_DATA_ERROR when all input was consumed and XZ_BUF_ERROR otherwise (the
// output buffer was too small); it is never XZ_OK.
//
// Memory: xz_dec_init takes three blocks from boot_heap_alloc (decoder state, branch-converter
// state, LZMA2 state) and xz_dec_end gives them back through boot_heap_release. The two hooks
// are plain external functions bound at link time: the image provides them with its boot heap,
// host programs provide their own.
//
// Static data: crc32_table (256 words, filled by xz_crc32_init) and nothing else. No function
// pointers, no other writable data; the code only calls memcpy besides the two hooks.
#ifndef LIB_XZ_XZ_H
#define LIB_XZ_XZ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum xz_mode {
  XZ_SINGLE = 0,    // the only mode built: one call over whole buffers
  XZ_PREALLOC = 1,  // not built: xz_dec_init returns NULL
  XZ_DYNALLOC = 2,  // not built: xz_dec_init returns NULL
};

enum xz_ret {
  XZ_OK = 0,
  XZ_STREAM_END = 1,
  XZ_UNSUPPORTED_CHECK = 2,
  XZ_MEM_ERROR = 3,
  XZ_MEMLIMIT_ERROR = 4,
  XZ_FORMAT_ERROR = 5,   // the input does not begin with the stream magic bytes
  XZ_OPTIONS_ERROR = 6,  // a check, filter or header flag this decoder does not support
  XZ_DATA_ERROR = 7,     // corrupt or truncated input
  XZ_BUF_ERROR = 8,      // the output buffer ended before the stream
};

// in[in_pos, in_size) is read, out[out_pos, out_size) is written; the decoder advances both
// positions. out_size may be SIZE_MAX for an output the caller knows to be large enough: the
// decoder never forms out + out_size.
struct xz_buf {
  const uint8_t *in;
  size_t in_pos;
  size_t in_size;
  uint8_t *out;
  size_t out_pos;
  size_t out_size;
};

struct xz_dec;

// The CRC32 table behind every check of the decoder: entry i is i shifted right eight times,
// each shift followed by an XOR with 0xEDB88320 when the bit shifted out was 1.
extern uint32_t crc32_table[256];

// Fills crc32_table. Call it before the first xz_dec_run.
void xz_crc32_init(void);

// mode must be XZ_SINGLE; dict_max is not consulted in that mode. Returns NULL when a block
// could not be had, after giving back the blocks already taken.
struct xz_dec *xz_dec_init(enum xz_mode mode, uint32_t dict_max);

// Decodes the stream that starts at b->in[b->in_pos]. Returns XZ_STREAM_END after the first
// Stream Footer has been verified (b->in_pos then points just past it), otherwise the error.
enum xz_ret xz_dec_run(struct xz_dec *s, struct xz_buf *b);

// Gives back the three blocks: LZMA2 state, branch-converter state, decoder state. NULL is
// ignored.
void xz_dec_end(struct xz_dec *s);

// Memory hooks, defined outside the library. boot_heap_alloc returns a block of size bytes
// aligned to 4, or 0 on refusal; boot_heap_release gives a block back.
void *boot_heap_alloc(int32_t size);
void boot_heap_release(void *block);

#ifdef __cplusplus
}
#endif

#endif
