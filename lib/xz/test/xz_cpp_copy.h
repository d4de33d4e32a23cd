// The decoder's sources built a second time on an ARMv7-A processor with the C++ LZMA symbol
// decoder in place of the assembly one, under other names, so that one test program can run
// both on the same input (xz_lzma_arm_diff_test.cpp).
//
// The build force-includes this file into each of the library's C++ sources (the assembly is
// not part of the copy). It settles XZ_LZMA_ARM before the source reads the layout header,
// whose include guard then keeps it, and renames what the linker would otherwise see twice:
// the namespace of the internal parts, the C interface and its state, and the CRC32 table.
// The heap hooks stay shared.
//
// The copy's interface, for the test program: xz_cpp_crc32_init, xz_cpp_dec_init,
// xz_cpp_dec_run and xz_cpp_dec_end, with the library's types. The copy's own sources see the
// same declarations after the renamed ones of xz.h, so the compiler holds them to agree.
#pragma once

#ifdef XZ_CPP_COPY_BUILD
#include "lib/xz/xz_lzma_layout.h"
#ifndef XZ_LZMA_ARM
#error "the layout header no longer picks the symbol decoder through XZ_LZMA_ARM"
#endif
#undef XZ_LZMA_ARM
#define XZ_LZMA_ARM   0

#define xz            xz_cpp
#define xz_dec        xz_cpp_dec
#define xz_dec_init   xz_cpp_dec_init
#define xz_dec_run    xz_cpp_dec_run
#define xz_dec_end    xz_cpp_dec_end
#define xz_crc32_init xz_cpp_crc32_init
#define crc32_table   xz_cpp_crc32_table
#endif

#include "lib/xz/xz.h"

extern "C" {
struct xz_cpp_dec;
void xz_cpp_crc32_init(void);
xz_cpp_dec* xz_cpp_dec_init(xz_mode mode, uint32_t dict_max);
xz_ret xz_cpp_dec_run(xz_cpp_dec* s, xz_buf* b);
void xz_cpp_dec_end(xz_cpp_dec* s);
}
