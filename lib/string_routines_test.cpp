#include "lib/string_routines.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(gen());
  return v;
}

// Every alignment of source and destination and every short length, against the C library.
TEST(MemoryRoutines, CopySetCompareAndSearchMatchTheCLibrary) {
  const auto data = random_bytes(64, 1);
  for (size_t src_off = 0; src_off < 4; ++src_off) {
    for (size_t dst_off = 0; dst_off < 4; ++dst_off) {
      for (size_t n = 0; n <= 40; ++n) {
        std::vector<unsigned char> ours(64, 0xEE), theirs(64, 0xEE);
        EXPECT_EQ(orvik::memcpy(ours.data() + dst_off, data.data() + src_off, n),
                  ours.data() + dst_off);
        std::memcpy(theirs.data() + dst_off, data.data() + src_off, n);
        EXPECT_EQ(ours, theirs) << "memcpy " << src_off << " " << dst_off << " " << n;

        EXPECT_EQ(orvik::memset(ours.data() + dst_off, 0x1A5, n), ours.data() + dst_off);
        std::memset(theirs.data() + dst_off, 0x1A5, n);
        EXPECT_EQ(ours, theirs) << "memset " << dst_off << " " << n;
      }
    }
  }
  // memcmp compares unsigned bytes: 0x80 is greater than 0x01.
  const unsigned char a[] = {1, 2, 0x80, 4};
  const unsigned char b[] = {1, 2, 0x01, 4};
  EXPECT_GT(orvik::memcmp(a, b, 4), 0);
  EXPECT_LT(orvik::memcmp(b, a, 4), 0);
  EXPECT_EQ(orvik::memcmp(a, b, 2), 0);
  EXPECT_EQ(orvik::memcmp(a, b, 0), 0);
  // memchr finds the first match within n bytes only, and compares c as an unsigned char.
  const unsigned char hay[] = {5, 0xE9, 7, 0xE9, 0};
  EXPECT_EQ(orvik::memchr(hay, 0xE9, 5), hay + 1);
  EXPECT_EQ(orvik::memchr(hay, -23, 5), hay + 1);  // -23 is 0xE9 as an unsigned char
  EXPECT_EQ(orvik::memchr(hay, 0, 5), hay + 4);
  EXPECT_EQ(orvik::memchr(hay, 0, 4), nullptr);
  EXPECT_EQ(orvik::memchr(hay, 0xE9, 1), nullptr);
}

TEST(MemoryRoutines, MemmoveHandlesOverlapInBothDirections) {
  const auto data = random_bytes(48, 2);
  // Distances below and above the eight bytes the copies move a turn, several turns and tails.
  for (size_t from = 0; from < 12; ++from) {
    for (size_t to = 0; to < 12; ++to) {
      for (size_t n = 0; n <= 34; ++n) {
        auto ours = data, theirs = data;
        EXPECT_EQ(orvik::memmove(ours.data() + to, ours.data() + from, n), ours.data() + to);
        std::memmove(theirs.data() + to, theirs.data() + from, n);
        ASSERT_EQ(ours, theirs) << from << " -> " << to << " n=" << n;
      }
    }
  }
}

TEST(StringRoutines, LengthsComparisonsAndSearches) {
  EXPECT_EQ(orvik::strlen(""), 0u);
  EXPECT_EQ(orvik::strlen("abc"), 3u);
  EXPECT_EQ(orvik::strnlen("abc", 2), 2u);
  EXPECT_EQ(orvik::strnlen("abc", 3), 3u);
  EXPECT_EQ(orvik::strnlen("abc", 10), 3u);
  EXPECT_EQ(orvik::strnlen("abc", 0), 0u);

  EXPECT_EQ(orvik::strcmp("abc", "abc"), 0);
  EXPECT_LT(orvik::strcmp("ab", "abc"), 0);
  EXPECT_GT(orvik::strcmp("abd", "abc"), 0);
  EXPECT_GT(orvik::strcmp("\xE9", "e"), 0);  // unsigned bytes

  const char* s = "a/b/c";
  EXPECT_EQ(orvik::strrchr(s, '/'), s + 3);
  EXPECT_EQ(orvik::strrchr(s, 'a'), s);
  EXPECT_EQ(orvik::strrchr(s, '\0'), s + 5);
  EXPECT_EQ(orvik::strrchr(s, 'x'), nullptr);
  const char* latin = "\xE9t\xE9";
  EXPECT_EQ(orvik::strrchr(latin, 0xE9), latin + 2);

  struct Case {
    const char* haystack;
    const char* needle;
    int offset;  // -1: not found
  };
  const Case cases[] = {
      {"console=ttyAMA0 dtb=x.dtb", "dtb=", 16},
      {"nodtb=1", "dtb=", 2},  // a plain substring search
      {"dtb", "dtb=", -1},
      {"", "", 0},
      {"abc", "", 0},
      {"", "a", -1},
      {"aaab", "aab", 1},
      {"abcabd", "abd", 3},
  };
  for (const auto& c : cases) {
    const char* got = orvik::strstr(c.haystack, c.needle);
    if (c.offset < 0) {
      EXPECT_EQ(got, nullptr) << c.haystack << " / " << c.needle;
    } else {
      EXPECT_EQ(got, c.haystack + c.offset) << c.haystack << " / " << c.needle;
    }
  }
}

TEST(StringRoutines, StrncmpReturnsMinusOneZeroOrOneOverUnsignedBytes) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;
    int expected;
  };
  const Case cases[] = {
      {"video", "video", 5, 0}, {"video=efifb", "video", 5, 0},
      {"vid", "video", 5, -1},  {"videp", "video", 5, 1},
      {"abc", "abd", 2, 0},     {"abc", "xyz", 0, 0},
      {"a\0x", "a\0y", 3, 0},  // ends at the NUL both have
      {"\x80", "\x7F", 1, 1},  // 0x80 is above 0x7F, not negative
      {"\x01", "\xFF", 1, -1},  {"zzzz", "a", 4, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvik::strncmp(c.a, c.b, c.n), c.expected) << c.a << " / " << c.b << " " << c.n;
    EXPECT_EQ(sign(std::strncmp(c.a, c.b, c.n)), c.expected) << "reference disagrees";
  }
}

// A region whose last byte lies right before an inaccessible page: a routine that reads one
// byte past its bound faults.
class GuardedBuffer {
 public:
  GuardedBuffer() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedBuffer() { munmap(base_, 2 * page_); }
  // Copies n bytes so that they end at the guard page and returns their start.
  char* place(const void* bytes, size_t n) {
    char* p = base_ + page_ - n;
    std::memcpy(p, bytes, n);
    return p;
  }

 private:
  size_t page_;
  char* base_;
};

TEST(StringRoutines, ReadNothingPastTheirBound) {
  GuardedBuffer guard;
  char* s = guard.place("abcde", 5);  // no terminator within reach
  EXPECT_EQ(orvik::strnlen(s, 5), 5u);
  EXPECT_EQ(orvik::memchr(s, 'x', 5), nullptr);
  EXPECT_EQ(orvik::memcmp(s, "abcde", 5), 0);
  EXPECT_EQ(orvik::strncmp(s, "abcde", 5), 0);
  EXPECT_EQ(orvik::strncmp(s, "abcdefgh", 5), 0);
  char copy[5];
  orvik::memcpy(copy, s, 5);
  orvik::memmove(copy, s, 5);
  EXPECT_EQ(std::memcmp(copy, "abcde", 5), 0);

  char* t = guard.place("a/bc", 5);  // terminator is the last accessible byte
  EXPECT_EQ(orvik::strlen(t), 4u);
  EXPECT_EQ(orvik::strcmp(t, "a/bc"), 0);
  EXPECT_EQ(orvik::strrchr(t, '/'), t + 1);
  EXPECT_EQ(orvik::strstr(t, "bc"), t + 2);
  EXPECT_EQ(orvik::strstr(t, "bcd"), nullptr);
  EXPECT_EQ(orvik::strncmp(t, "a/bc", 100), 0);
}

}  // namespace
