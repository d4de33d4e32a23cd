/*
 * Checks format_buffer and its digit helpers against fixed expectations and against the C and C++
 * libraries' own number conversions. Each formatting call is wrapped in a Formatter that takes
 * only a buffer and a size, so the same kind of call can run into the roomy buffer of produce or
 * into the small one of the edge test. Whatever a call stores or returns is compared with the text
 * and the byte count it should give. The digit writers are also called directly, over their range,
 * apart from the conversion of whole 64-bit values. The tests share only constant data, so their
 * order does not matter.
 */
#include "uefi/core/format_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

using Formatter = std::function<uint32_t(char*, uint32_t)>;
// The lambda captures nothing, so its arguments may be literals or namespace-scope constants but
// not local arrays; a call that needs a local writes out its own capturing lambda. The arguments
// are evaluated anew at each run.
#define F(...) [](char* b, uint32_t n) { return format_buffer(b, n, __VA_ARGS__); }

// Formats into a roomy buffer and returns what was produced, embedded NULs included.
std::string produce(const Formatter& run, uint32_t* count = nullptr) {
  char buffer[512];
  // The nonzero fill makes the terminator check below meaningful: a zero at buffer[n] can only
  // come from the call.
  std::memset(buffer, 0x7E, sizeof buffer);
  const uint32_t n = run(buffer, sizeof buffer);
  if (count) *count = n;
  EXPECT_LT(n, sizeof buffer);
  EXPECT_EQ(buffer[n], '\0') << "not terminated";
  return std::string(buffer, n);
}

struct Case {
  const char* what;
  Formatter run;
  // A std::string rather than a char pointer, so that an expected NUL byte, as for "%c" of 0,
  // counts towards the size compared with the returned count.
  std::string expected;
};

// Two and three bytes in UTF-8. A budget of 4 therefore admits only the first character and leaves
// two bytes unused, while 5 admits both.
const char16_t E_ACUTE_EURO[] = {0x00E9, 0x20AC, 0};
const char16_t GRINNING[] = {0xD83D, 0xDE00, 0};  // U+1F600
// A high surrogate with no low one after it, which comes out as the three bytes of U+FFFD. The
// table expects nothing at all from it under a budget of 3, and the replacement plus "A" under 4.
const char16_t HIGH_THEN_A[] = {0xD800, 0x0041, 0};
const char16_t LONE_LOW[] = {0xDC00, 0};
const char16_t MIXED[] = {u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, u'z', 0};
const char* const NULL_TEXT = nullptr;
const char16_t* const NULL_UTF16 = nullptr;

// Where flags interact, the order of the steps shows in the result. "%#5.4o" of 8 has digits "10",
// the precision makes them "0010", "#" adds nothing because a zero already leads, and the width
// adds one space. A precision turns zero fill off, so "%05.2d" of 3 gives "   03", but a negative
// one from "*" counts as absent and "%05.*d" still fills with zeros. In the last group the text
// before an unsupported "%" is kept, and nothing after it appears.
const Case CASES[] = {
    // Alternate form, prefixes and sign.
    {"%#x of 0", F("%#x", 0), "0x0"},
    {"%#.0x of 0", F("%#.0x", 0), ""},
    {"%#X", F("%#X", 0xAB), "0XAB"},
    {"%#05x", F("%#05x", 1), "0x001"},
    {"%#o of 8", F("%#o", 8), "010"},
    {"%#o of 0", F("%#o", 0), "0"},
    {"%#.3o", F("%#.3o", 8), "010"},
    {"%#5.4o", F("%#5.4o", 8), " 0010"},
    {"%p", F("%p", reinterpret_cast<void*>(0x1234)), "00001234"},
    {"%#p", F("%#p", reinterpret_cast<void*>(0x1234)), "0x00001234"},
    {"%.2p", F("%.2p", reinterpret_cast<void*>(0x12345)), "12345"},
    {"%.0p of 0", F("%.0p", nullptr), ""},
    {"%010p", F("%010p", reinterpret_cast<void*>(0xAB)), "00000000ab"},
    {"%+d", F("%+d", 5), "+5"},
    {"% d", F("% d", 5), " 5"},
    {"%+ d", F("%+ d", 5), "+5"},
    {"%+u", F("%+u", 5), "5"},
    {"%+x", F("%+x", 5), "5"},
    {"%#d drops #", F("%#d", 5), "5"},
    {"%#u drops #", F("%#u", 5), "5"},
    // Precision, width and zero fill.
    {"%.0d of 0", F("%.0d", 0), ""},
    {"%+.0d of 0", F("%+.0d", 0), "+"},
    {"%5.0d of 0", F("%5.0d", 0), "     "},
    {"%5.3d", F("%5.3d", -7), " -007"},
    {"%05d", F("%05d", -42), "-0042"},
    {"%05.2d", F("%05.2d", 3), "   03"},
    {"%-05d", F("%-05d", 42), "42   "},
    {"%0*d, width 6", F("%0*d", 6, -1), "-00001"},
    {"%*d, width -4", F("%*d", -4, 7), "7   "},
    {"%-*d, width -4", F("%-*d", -4, 7), "7   "},
    {"%05.*d, precision -1 keeps zero fill", F("%05.*d", -1, 42), "00042"},
    {"%.*d, precision 3", F("%.*d", 3, 7), "007"},
    {"%. d: '.' alone is precision 0", F("%.d", 0), ""},
    {"%3u", F("%3u", 5u), "  5"},
    {"%d of INT_MIN", F("%d", INT_MIN), "-2147483648"},
    {"%i", F("%i", -12), "-12"},
    {"%lu of 2^32-1", F("%lu", 0xFFFFFFFFu), "4294967295"},
    {"%lx", F("%lx", 0xDEADBEEFu), "deadbeef"},
    {"%X", F("%X", 0xDEADBEEFu), "DEADBEEF"},
    {"%o", F("%o", 8u), "10"},
    // Length modifiers and 64-bit values.
    {"%hd", F("%hd", 0xFFFF), "-1"},
    {"%hhd", F("%hhd", 0x80), "-128"},
    {"%hhu", F("%hhu", 0x1FF), "255"},
    {"%hx", F("%hx", 0x12345), "2345"},
    {"%llu of 2^64-1", F("%llu", ~0ull), "18446744073709551615"},
    {"%llo of 2^64-1", F("%llo", ~0ull), "1777777777777777777777"},
    {"%llx", F("%llx", 0x123456789ABCDEF0ull), "123456789abcdef0"},
    {"%lld of -2^63", F("%lld", LLONG_MIN), "-9223372036854775808"},
    {"%d %lld %d", F("%d %lld %d", 1, 1ll << 40, 7), "1 1099511627776 7"},
    {"%d %llx %d %llu", F("%d %llx %d %llu", 1, ~0ull, 2, 10ull), "1 ffffffffffffffff 2 10"},
    {"%.0hhu of 0", F("%.0hhu", 0), ""},
    {"%.0hhu of 24", F("%.0hhu", 24), "24"},
    // Byte strings and characters.
    {"%s", F("%s", "text"), "text"},
    {"%s of NULL", F("%s", NULL_TEXT), "(null)"},
    {"%.5s of NULL", F("%.5s", NULL_TEXT), ""},
    {"%.6s of NULL", F("%.6s", NULL_TEXT), "(null)"},
    {"%10s of NULL", F("%10s", NULL_TEXT), "    (null)"},
    {"%ls of NULL", F("%ls", NULL_UTF16), "(null)"},
    {"%.3ls of NULL", F("%.3ls", NULL_UTF16), ""},
    {"%.*s, precision -1", F("%.*s", -1, "whole"), "whole"},
    {"%.*s, unterminated within the precision", F("%.*s", 3, "abcdef"), "abc"},
    {"%5.1s", F("%5.1s", "xyz"), "    x"},
    {"%-4s|", F("%-4s|", "ab"), "ab  |"},
    {"%05s ignores 0", F("%05s", "ab"), "   ab"},
    {"%hs and %lls ignore the length", F("%hs%lls", "ab", "cd"), "abcd"},
    {"%05c ignores 0", F("%05c", 'a'), "    a"},
    {"%c of 0 emits a NUL", F("%c", 0), std::string(1, '\0')},
    {"%c takes the low 8 bits", F("%c", 0x141), "A"},
    // UTF-16 conversions.
    {"%.4ls", F("%.4ls", E_ACUTE_EURO), "\xC3\xA9"},
    {"%.5ls", F("%.5ls", E_ACUTE_EURO), "\xC3\xA9\xE2\x82\xAC"},
    {"%.3ls of a pair", F("%.3ls", GRINNING), ""},
    {"%.4ls of a pair", F("%.4ls", GRINNING), "\xF0\x9F\x98\x80"},
    {"%.3ls of high, A", F("%.3ls", HIGH_THEN_A), ""},
    {"%.4ls of high, A", F("%.4ls", HIGH_THEN_A),
     "\xEF\xBF\xBD"
     "A"},
    {"%ls of a lone low surrogate", F("%ls", LONE_LOW), "\xEF\xBF\xBD"},
    {"%ls of mixed text", F("%ls", MIXED), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
    {"%.*ls", F("%.*ls", 3, u"abcdef"), "abc"},
    {"%lc of 0", F("%lc", 0), ""},
    {"%lc of a high surrogate", F("%lc", 0xD800), "\xEF\xBF\xBD"},
    {"%lc ignores the precision", F("%.1lc", 0x20AC), "\xE2\x82\xAC"},
    {"%5ls", F("%5ls", u"\u00E9"), "   \xC3\xA9"},
    {"%-5lc|", F("%-5lc|", 0xE9), "\xC3\xA9   |"},
    // Ending the output.
    {"%%", F("a%%b"), "a%b"},
    {"%5%", F("x%5%y"), "x"},
    {"%-%", F("x%-%y"), "x"},
    {"%q", F("x%qy", 1), "x"},
    {"%zu", F("x%zuy", 1), "x"},
    {"%lhd", F("x%lhdy", 1), "x"},
    {"%hhhd", F("x%hhhdy", 1), "x"},
    {"%f", F("x%fy", 1.0), "x"},
    {"%n", F("x%ny", nullptr), "x"},
    {"%L", F("x%Lfy", 1.0), "x"},
    {"a lone % at the end", F("abc%"), "abc"},
};

TEST(FormatBuffer, Vectors) {
  for (const auto& c : CASES) {
    uint32_t count;
    // This call also fills count, so it has to come before the comparison below.
    EXPECT_EQ(produce(c.run, &count), c.expected) << c.what;
    EXPECT_EQ(count, c.expected.size()) << c.what;
  }
}

// What a call stores at the buffer's edge: the bytes up to and including the first NUL at or
// before size - 1, and the sentinel 0x7E untouched after them.
TEST(FormatBuffer, BufferEdge) {
  struct Edge {
    const char* what;
    Formatter run;
    uint32_t size;
    std::string stored;  // the first `size` bytes of the buffer
    uint32_t count;
  };
  const char16_t a_e_acute[] = {0x0061, 0x00E9, 0};
  // The count is that of the full output, whatever was stored. With size 3, "%ls" of a and U+00E9
  // has room for two bytes before the NUL: "a" takes one, the next character needs two and is
  // dropped whole, yet the count is 3. "%s" copies bytes and may split a sequence. Expected
  // strings holding a NUL are given an explicit length, since they would otherwise end at the
  // first one.
  const Edge edges[] = {
      {"size 0", F("abcdefgh"), 0, "", 8},
      {"size 1", F("abcdefgh"), 1, std::string("\0", 1), 8},
      {"size 5", F("abcdefgh"), 5, std::string("abcd\0", 5), 8},
      {"%ls, size 3: the 2-byte character does not fit",
       [&](char* b, uint32_t n) { return format_buffer(b, n, "%ls", a_e_acute); }, 3,
       std::string("a\0\0", 3), 3},
      {"%ls, size 4", [&](char* b, uint32_t n) { return format_buffer(b, n, "%ls", a_e_acute); }, 4,
       std::string("a\xC3\xA9\0", 4), 3},
      {"%ls of a pair, size 4: no byte of it stored", F("%ls", GRINNING), 4,
       std::string("\0\x7E\x7E\0", 4), 4},
      {"%ls of a pair, size 5", F("%ls", GRINNING), 5, std::string("\xF0\x9F\x98\x80\0", 5), 4},
      {"%s is cut inside its sequence", F("%s", "a\xC3\xA9"), 3, std::string("a\xC3\0", 3), 3},
      {"number cut", F("%d", 123456), 4, std::string("123\0", 4), 6},
      {"unsupported conversion after the edge", F("abcdef%q"), 3, std::string("ab\0", 3), 6},
  };
  for (const auto& e : edges) {
    // Larger than the biggest size in the table, 5, so buffer[e.size] is inside the array and
    // still holds the fill unless the call ran over.
    char buffer[16];
    std::memset(buffer, 0x7E, sizeof buffer);
    EXPECT_EQ(e.run(e.size ? buffer : nullptr, e.size), e.count) << e.what;
    if (e.size == 0) continue;  // nothing may be touched: a null buffer proves it
    EXPECT_EQ(std::string(buffer, e.size), e.stored) << e.what;
    EXPECT_EQ(buffer[e.size], 0x7E) << e.what << ": written past the buffer";
  }
}

TEST(FormatBuffer, ReadFormatNumber) {
  // Returns the value read, the number of format characters consumed and the next unread argument.
  // The last shows whether an argument was taken: "123x" leaves 99 as the first one, while "*x"
  // consumes -5 and then yields 99.
  auto read = [](const char* text, ...) {
    va_list args;
    va_start(args, text);
    va_list copy;
    va_copy(copy, args);
    const char* f = text;
    const int32_t value = read_format_number(&f, &copy);
    const int next = va_arg(copy, int);  // the argument after the ones consumed
    va_end(copy);
    va_end(args);
    return std::tuple<int32_t, long, int>(value, f - text, next);
  };
  EXPECT_EQ(read("123x", 99), std::make_tuple(123, 3L, 99));
  EXPECT_EQ(read("*x", -5, 99), std::make_tuple(-5, 1L, 99));
  EXPECT_EQ(read("x", 99), std::make_tuple(0, 0L, 99));
  EXPECT_EQ(read("4294967297", 99), std::make_tuple(1, 10L, 99));  // wraps in 32 bits
}

TEST(DecimalDigits, FourDigitWritersCoverTheirRange) {
  // The writers store four digits and no terminator; the fifth byte stays zero from here on, which
  // lets the buffer be compared as a C string.
  char digits[5] = {};
  for (uint32_t v = 0; v < 10000; ++v) {
    write_four_digits(digits + 4, v);
    char expected[5];
    std::snprintf(expected, sizeof expected, "%04u", v);
    ASSERT_STREQ(digits, expected);
  }
  // The reciprocal of 10000 up to the largest chunk value, and where it stays exact.
  for (uint32_t x : {0u, 9999u, 10000u, 123456789u, 884001615u, 1125520955u, 1128869998u}) {
    EXPECT_EQ(write_low_four_digits(digits + 4, x), x / 10000) << x;
    char expected[5];
    std::snprintf(expected, sizeof expected, "%04u", x % 10000);
    EXPECT_STREQ(digits, expected) << x;
  }
  // The stride is 9 short of 100000, so the last four digits differ from step to step (0, 9991,
  // 9982, ...) instead of repeating. About 11,000 samples cover the range.
  for (uint32_t x = 0; x < 1125520956u; x += 99991) {
    ASSERT_EQ(write_low_four_digits(digits + 4, x), x / 10000) << x;
  }
}

// The chunked conversion against a plain 64-bit one.
TEST(DecimalDigits, ChunkMethodMatchesPlainConversion) {
  std::vector<uint64_t> values = {
      0,     1,         9,         10, 9999, 10000, 65535, 65536, 0xFFFFFFFFull, 0x100000000ull,
      ~0ull, ~0ull - 1, 1ull << 63};
  uint64_t power = 1;
  // Powers from 10^0 to 10^19, the largest that fits 64 bits, with both neighbours, where the
  // number of digits changes. The final multiplication wraps, but its result is not used.
  for (int i = 0; i < 20; ++i, power *= 10) {
    values.insert(values.end(), {power - 1, power, power + 1});
  }
  for (int bit = 0; bit < 64; ++bit) {
    const uint64_t p = 1ull << bit;
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  for (uint64_t v = 0; v < 20000; ++v) values.push_back(v);
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 gen(7);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t r = gen();
    // Unshifted 64-bit values would nearly all have 19 or 20 digits. A shift of 0 to 63 bits
    // spreads them over the shorter lengths too; a shift of 60, for instance, leaves 0 to 15.
    values.push_back(r >> (gen() % 64));  // every magnitude
  }
  for (uint64_t v : values) {
    // Values from 2^63 up turn negative here, so the same list also exercises the minus sign:
    // ~0ull becomes -1 and 1ull << 63 the smallest long long.
    const long long s = static_cast<long long>(v);
    ASSERT_EQ(produce([v](char* b, uint32_t n) { return format_buffer(b, n, "%llu", v); }),
              std::to_string(v));
    ASSERT_EQ(produce([s](char* b, uint32_t n) { return format_buffer(b, n, "%lld", s); }),
              std::to_string(s));
  }
}

}  // namespace
