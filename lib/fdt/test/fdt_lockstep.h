// Runs the same calls on this library and on the system's libfdt, each on its own copy of a
// memory arena, and records the first difference in results or in the arena's bytes.
// Test code only (unit tests and the fuzzer).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "lib/fdt/test/fdt_api.h"

// A test buffer, 8-byte aligned and filled with a pattern. Outside the sanitizer build it ends
// right before an inaccessible page, so that a read or write past its end faults.
class TestBuffer {
 public:
  explicit TestBuffer(size_t size, uint8_t fill = 0xA5);
  ~TestBuffer();
  TestBuffer(const TestBuffer &) = delete;
  TestBuffer &operator=(const TestBuffer &) = delete;
  uint8_t *data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t *data_;
  size_t size_;
  void *mapping_;
  size_t mapping_size_;
};

class Lockstep {
 public:
  // compare = false runs this library alone, for inputs on which libfdt is not safe to call.
  Lockstep(size_t arena_size, bool compare);

  // Copies blob into both arenas at offset at.
  void load(size_t at, const void *blob, size_t size);

  // A call that must not change the arena: op(api, arena) -> result, compared.
  // what and detail (an offset, a size) name the call in a failure report.
  template <class Op>
  int64_t read(const char *what, int64_t detail, Op op) {
    int64_t mine = op(OURS_API, ours_.data());
    if (comparing_) {
      int64_t theirs = op(LIBFDT_API, theirs_.data());
      if (mine != theirs) {
        differ(what, detail, mine, theirs);
      }
    }
    return mine;
  }

  // A call that may change the arena: results and the whole arena are compared.
  template <class Op>
  int64_t edit(const char *what, int64_t detail, Op op) {
    int64_t mine = read(what, detail, op);
    if (comparing_) {
      compare_arenas(what, detail);
    }
    return mine;
  }

  // Compares the arenas now (after a read() whose result libfdt gets wrong in a known way and
  // the test has corrected in theirs()).
  void compare_now(const char *what, int64_t detail) {
    if (comparing_) {
      compare_arenas(what, detail);
    }
  }
  uint8_t *theirs() { return theirs_.data(); }

  // Names the tree or node that the following calls work on, for failure reports.
  void context(const std::string &where) { context_ = where; }
  // A property of this library's results alone, checked whether or not libfdt runs.
  void expect(bool holds, const char *what, int64_t detail);

  // Further calls run on this library alone (libfdt would not stay inside the arena).
  void stop_comparing() { comparing_ = false; }
  bool comparing() const { return comparing_; }

  uint8_t *arena() { return ours_.data(); }
  size_t arena_size() const { return ours_.size(); }
  bool failed() const { return !failure_.empty(); }
  const std::string &failure() const { return failure_; }
  // Number of compared edits so far.
  int64_t calls() const { return calls_; }

 private:
  void differ(const char *what, int64_t detail, int64_t mine, int64_t theirs);
  void compare_arenas(const char *what, int64_t detail);
  void fail(const char *what, int64_t detail, const char *text);

  TestBuffer ours_;
  TestBuffer theirs_;
  bool comparing_;
  std::string failure_;
  std::string context_;
  int64_t calls_ = 0;
};

// Result of fdt_getprop folded into one number: value offset from the arena << 32 | length,
// or the (negative) length alone when there is no value.
int64_t fold_getprop(const uint8_t *arena, const void *value, int len);
