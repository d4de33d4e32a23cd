// Byte-at-a-time string and memory routines. This file is compiled with loop-idiom
// recognition off (see CMakeLists.txt): otherwise the compiler turns the loops of memset and
// memcpy into calls to memset and memcpy, which in the image are these very functions.
#include "lib/string_routines.h"

#include <stdint.h>

namespace orvik {

using Byte = unsigned char;

namespace {

// The copies move eight bytes a turn, so that the loop's own counting and branching is spread
// over eight byte copies; every access is still a byte access. Ascending order: a destination
// at or below the source never overwrites a source byte before it has been read.
void copy_ascending(Byte* d, const Byte* s, size_t n) {
  for (; n >= 8; n -= 8, d += 8, s += 8) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = s[3];
    d[4] = s[4];
    d[5] = s[5];
    d[6] = s[6];
    d[7] = s[7];
  }
  while (n--) *d++ = *s++;
}

// Descending order, from the ends given: for a destination above the source.
void copy_descending(Byte* d_end, const Byte* s_end, size_t n) {
  for (; n >= 8; n -= 8) {
    d_end -= 8;
    s_end -= 8;
    d_end[7] = s_end[7];
    d_end[6] = s_end[6];
    d_end[5] = s_end[5];
    d_end[4] = s_end[4];
    d_end[3] = s_end[3];
    d_end[2] = s_end[2];
    d_end[1] = s_end[1];
    d_end[0] = s_end[0];
  }
  while (n--) *--d_end = *--s_end;
}

}  // namespace

void* memcpy(void* dst, const void* src, size_t n) {
  copy_ascending(static_cast<Byte*>(dst), static_cast<const Byte*>(src), n);
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  Byte* d = static_cast<Byte*>(dst);
  const Byte* s = static_cast<const Byte*>(src);
  if (reinterpret_cast<uintptr_t>(d) <= reinterpret_cast<uintptr_t>(s)) {
    copy_ascending(d, s, n);
  } else {
    copy_descending(d + n, s + n, n);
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
