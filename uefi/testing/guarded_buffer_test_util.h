// Test helper: bytes placed so that they end right before an inaccessible page, so that code
// reading even one byte past them faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

class GuardedBuffer {
 public:
  // Room for up to `capacity` bytes before the guard page.
  explicit GuardedBuffer(size_t capacity = 4096) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    room_ = (capacity + page_ - 1) / page_ * page_;
    void* p =
        mmap(nullptr, room_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || mprotect(static_cast<char*>(p) + room_, page_, PROT_NONE) != 0)
      std::abort();
    base_ = static_cast<char*>(p);
  }
  ~GuardedBuffer() { munmap(base_, room_ + page_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Copies n bytes so that their last one is the last accessible byte; returns their start.
  void* place(const void* bytes, size_t n) {
    if (n > room_) std::abort();
    char* p = base_ + room_ - n;
    if (n != 0) std::memcpy(p, bytes, n);
    return p;
  }

 private:
  size_t page_;
  size_t room_;
  char* base_;
};
