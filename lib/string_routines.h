// C string and memory routines of the image.
//
// Every routine walks its operands one byte at a time and reads nothing beyond what its
// contract allows (n bytes, or up to the terminating NUL): the code also runs with the MMU off,
// where memory is Strongly-ordered and an unaligned word access faults, and the callers hand in
// strings that need not be word-aligned or padded.
//
// The routines live in namespace orvik so that host tests can link them beside the C library's.
// In the freestanding image build each one also carries its C name as its symbol, so the calls
// that the compiler itself emits (memcpy and memset for structure copies and clears) and the
// calls of the libraries written against <string.h> land here.
#pragma once

#include <stddef.h>

#if !__STDC_HOSTED__
#define ORVIK_C_SYMBOL(name) __asm__(#name)
#else
#define ORVIK_C_SYMBOL(name)
#endif

namespace orvik {

void* memcpy(void* dst, const void* src, size_t n) ORVIK_C_SYMBOL(memcpy);
void* memmove(void* dst, const void* src, size_t n) ORVIK_C_SYMBOL(memmove);
void* memset(void* dst, int c, size_t n) ORVIK_C_SYMBOL(memset);
int memcmp(const void* a, const void* b, size_t n) ORVIK_C_SYMBOL(memcmp);
void* memchr(const void* s, int c, size_t n) ORVIK_C_SYMBOL(memchr);
size_t strlen(const char* s) ORVIK_C_SYMBOL(strlen);
size_t strnlen(const char* s, size_t max) ORVIK_C_SYMBOL(strnlen);
int strcmp(const char* a, const char* b) ORVIK_C_SYMBOL(strcmp);
char* strrchr(const char* s, int c) ORVIK_C_SYMBOL(strrchr);
char* strstr(const char* haystack, const char* needle) ORVIK_C_SYMBOL(strstr);

// Compares at most n bytes as unsigned values and returns -1, 0 or 1; the comparison ends at
// the first difference or at a NUL that both strings have at the same place.
int strncmp(const char* a, const char* b, size_t n) ORVIK_C_SYMBOL(strncmp);

}  // namespace orvik
