/*
 * Supplies the guarded memory and the failure record behind the lockstep tests. A Lockstep holds
 * two arenas that load() fills alike; the read() and edit() templates run a call on both, pass
 * unequal results to differ() and let compare_arenas() look for unequal bytes. Those two and
 * expect() end in fail(), which keeps one message and turns comparing off, so that later calls run
 * on this library alone.
 */
#include "lib/fdt/test/fdt_lockstep.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define ORVIK_FDT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_FDT_ASAN 1
#endif
#endif

TestBuffer::TestBuffer(size_t size, uint8_t fill)
    : size_(size), mapping_(nullptr), mapping_size_(0) {
#ifdef ORVIK_FDT_ASAN
  // The sanitizer watches heap blocks more closely than a guard page can.
  data_ = static_cast<uint8_t *>(aligned_alloc(8, (size + 8) & ~size_t{7}));
#else
  // Place the buffer at the end of its pages, rounded to 8 bytes, before a guard page.
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  // For size 100, rounded is 104: data_ is 8-byte aligned and four slack bytes lie between the
  // buffer's end and the guard page. A multiple of 8 leaves no slack.
  size_t rounded = (size + 7) & ~size_t{7};
  size_t pages = (rounded + page - 1) / page;
  mapping_size_ = (pages + 1) * page;
  mapping_ =
      mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) {
    abort();
  }
  uint8_t *guard = static_cast<uint8_t *>(mapping_) + pages * page;
  mprotect(guard, page, PROT_NONE);
  data_ = guard - rounded;
#endif
  memset(data_, fill, size);
}

TestBuffer::~TestBuffer() {
#ifdef ORVIK_FDT_ASAN
  free(data_);
#else
  munmap(mapping_, mapping_size_);
#endif
}

Lockstep::Lockstep(size_t arena_size, bool compare)
    : ours_(arena_size), theirs_(arena_size), comparing_(compare) {}

void Lockstep::load(size_t at, const void *blob, size_t size) {
  memcpy(ours_.data() + at, blob, size);
  memcpy(theirs_.data() + at, blob, size);
}

// Keeps the first failure, because later ones may merely follow from it. Once the arenas differ,
// further comparisons would report the same damage again.
void Lockstep::fail(const char *what, int64_t detail, const char *text) {
  if (failure_.empty()) {
    char head[160];
    snprintf(head, sizeof head, "%s(%lld)", what, static_cast<long long>(detail));
    failure_ = context_ + ": " + head + text;
  }
  comparing_ = false;
}

void Lockstep::differ(const char *what, int64_t detail, int64_t mine, int64_t theirs) {
  char text[96];
  snprintf(text, sizeof text, ": ours %lld (%#llx), libfdt %lld (%#llx)",
           static_cast<long long>(mine), static_cast<unsigned long long>(mine),
           static_cast<long long>(theirs), static_cast<unsigned long long>(theirs));
  fail(what, detail, text);
}

void Lockstep::compare_arenas(const char *what, int64_t detail) {
  ++calls_;
  if (memcmp(ours_.data(), theirs_.data(), ours_.size()) == 0) {
    return;
  }
  size_t at = 0;
  // Needs no bound, since memcmp has just found a differing byte.
  while (ours_.data()[at] == theirs_.data()[at]) {
    ++at;
  }
  char text[96];
  snprintf(text, sizeof text, ": arenas differ first at byte %zu (ours %02x, libfdt %02x)", at,
           ours_.data()[at], theirs_.data()[at]);
  fail(what, detail, text);
}

void Lockstep::expect(bool holds, const char *what, int64_t detail) {
  if (!holds) {
    fail(what, detail, ": this library's result breaks its contract");
  }
}

int64_t fold_getprop(const uint8_t *arena, const void *value, int len) {
  if (!value) {
    return len;
  }
  // Offsets, unlike pointers, can be compared between the two arenas: a value at offset 0x60 with
  // length 4 gives 0x6000000004. The uint32_t cast keeps a negative len from sign-extending over
  // the offset.
  return int64_t{static_cast<const uint8_t *>(value) - arena} << 32 | uint32_t(len);
}
