// Byte-at-a-time string and memory routines. This file is compiled with loop-idiom
// recognition off (see CMakeLists.txt): otherwise the compiler turns the loops of memset and
// memcpy into calls to memset and memcpy, which in the image are these very functions.
#include "lib/string_routines.h"

#include <stdint.h>

namespace orvik {

using Byte = unsigned char;

void* memcpy(void* dst, const void* src, size_t n) {
  Byte* d = static_cast<Byte*>(dst);
  const Byte* s = static_cast<const Byte*>(src);
  while (n--) *d++ = *s++;
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  Byte* d = static_cast<Byte*>(dst);
  const Byte* s = static_cast<const Byte*>(src);
  if (reinterpret_cast<uintptr_t>(d) <= reinterpret_cast<uintptr_t>(s)) {
    while (n--) *d++ = *s++;
  } else {
    // The destination lies above the source: copy from the top so that no source byte is
    // overwritten before it has been read.
    d += n;
    s += n;
    while (n--) *--d = *--s;
  }
  return dst;
}

void* memset(void* dst, int c, size_t n) {
  Byte* d = static_cast<Byte*>(dst);
  while (n--) *d++ = static_cast<Byte>(c);
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  const Byte* p = static_cast<const Byte*>(a);
  const Byte* q = static_cast<const Byte*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return p[i] - q[i];
  }
  return 0;
}

void* memchr(const void* s, int c, size_t n) {
  const Byte* p = static_cast<const Byte*>(s);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == static_cast<Byte>(c)) return const_cast<Byte*>(p + i);
  }
  return nullptr;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

size_t strnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != '\0') ++n;
  return n;
}

int strcmp(const char* a, const char* b) {
  const Byte* p = reinterpret_cast<const Byte*>(a);
  const Byte* q = reinterpret_cast<const Byte*>(b);
  for (;; ++p, ++q) {
    if (*p != *q) return *p - *q;
    if (*p == 0) return 0;
  }
}

char* strrchr(const char* s, int c) {
  const char* last = nullptr;
  for (;; ++s) {
    if (*s == static_cast<char>(c)) last = s;
    if (*s == '\0') return const_cast<char*>(last);
  }
}

char* strstr(const char* haystack, const char* needle) {
  if (*needle == '\0') return const_cast<char*>(haystack);
  for (; *haystack != '\0'; ++haystack) {
    size_t i = 0;
    while (needle[i] != '\0' && haystack[i] == needle[i]) ++i;
    if (needle[i] == '\0') return const_cast<char*>(haystack);
  }
  return nullptr;
}

int strncmp(const char* a, const char* b, size_t n) {
  const Byte* p = reinterpret_cast<const Byte*>(a);
  const Byte* q = reinterpret_cast<const Byte*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    if (p[i] == 0) return 0;
  }
  return 0;
}

}  // namespace orvik
