// The memory routines that the compiler may call for structure copies and zero-initialisation
// (GCC requires them even of freestanding code). The probe links no library, so it has its
// own: byte loops, since the probe runs with the MMU off where unaligned words would fault.
#include <stddef.h>

extern "C" void* memset(void* dst, int value, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  while (n--) *d++ = static_cast<unsigned char>(value);
  return dst;
}

extern "C" void* memcpy(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  while (n--) *d++ = *s++;
  return dst;
}
