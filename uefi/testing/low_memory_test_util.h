// Test helper: anonymous memory below 4 GiB, where the code under test keeps addresses in 32
// bits, on 32- and 64-bit hosts alike. Each 2 MiB-aligned base is asked for exactly
// (MAP_FIXED_NOREPLACE): `preferred` first, then upward from 256 MiB (clear of the MMIO that
// the fake memory maps place below it); the mapping is the memory itself, so munmap(p, size)
// releases all of it.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

inline void* map_below_4gib(size_t size, uint64_t preferred) {
  constexpr uint64_t ALIGN = 2ull << 20;
  const uint64_t stride = (uint64_t{size} + ALIGN - 1) / ALIGN * ALIGN;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE;
  for (uint64_t base = preferred, next = 256ull << 20; base + size <= 1ull << 32;
       base = next, next += stride) {
    void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(base));
    void* p = mmap(want, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == want) return p;
    if (p != MAP_FAILED) munmap(p, size);  // a kernel that ignores the flag
  }
  return MAP_FAILED;
}
