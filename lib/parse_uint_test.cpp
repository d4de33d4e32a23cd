#include "lib/parse_uint.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseUint, BaseDetectionDigitsAndEnd) {
  struct Case {
    const char* text;
    unsigned base;
    uint64_t value;
    int consumed;
  };
  const Case cases[] = {
      {"1234", 0, 1234, 4},
      {"1234x", 10, 1234, 4},
      {"0x1F", 0, 0x1F, 4},
      {"0XaB,", 0, 0xAB, 4},
      {"0x", 0, 0, 1},  // no hex digit after the prefix: octal "0", stops at 'x'
      {"0xg", 0, 0, 1},
      {"017", 0, 017, 3},
      {"018", 0, 01, 2},  // 8 is not below the base
      {"0", 0, 0, 1},
      {"0x1F", 16, 0, 1},  // an explicit base takes no prefix
      {"ff", 16, 0xFF, 2},
      {"ff", 10, 0, 0},  // letters are digits of value 15, not below 10
      {"", 0, 0, 0},
      {" 12", 10, 0, 0},  // no white space skipped
      {"-12", 10, 0, 0},  // no sign
      {"1024x768", 10, 1024, 4},
      {"18446744073709551615", 10, UINT64_MAX, 20},
      {"18446744073709551616", 10, 0, 20},  // wraps modulo 2^64
      {"0xFFFFFFFFFFFFFFFF", 0, UINT64_MAX, 18},
      {"7\xB2", 10, 7, 1},  // superscript two is punctuation, not a digit
  };
  for (const auto& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(parse_uint(c.text, &end, c.base), c.value) << '"' << c.text << "\" base " << c.base;
    EXPECT_EQ(end - c.text, c.consumed) << '"' << c.text << "\" base " << c.base;
  }
  EXPECT_EQ(parse_uint("42", nullptr, 0), 42u);
}

}  // namespace
