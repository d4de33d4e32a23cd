#include "lib/char_class.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// The class of every byte value, by ranges.
TEST(CharClassTable, MatchesTheRangesOfIso8859_1) {
  struct Range {
    unsigned first, last;
    uint8_t bits;
  };
  const Range ranges[] = {
      {0x00, 0x08, 0x08}, {0x09, 0x0D, 0x28}, {0x0E, 0x1F, 0x08}, {0x20, 0x20, 0xA0},
      {0x21, 0x2F, 0x10}, {0x30, 0x39, 0x04}, {0x3A, 0x40, 0x10}, {0x41, 0x46, 0x41},
      {0x47, 0x5A, 0x01}, {0x5B, 0x60, 0x10}, {0x61, 0x66, 0x42}, {0x67, 0x7A, 0x02},
      {0x7B, 0x7E, 0x10}, {0x7F, 0x7F, 0x08}, {0x80, 0x9F, 0x00}, {0xA0, 0xA0, 0xA0},
      {0xA1, 0xBF, 0x10}, {0xC0, 0xD6, 0x01}, {0xD7, 0xD7, 0x10}, {0xD8, 0xDE, 0x01},
      {0xDF, 0xDF, 0x02}, {0xE0, 0xF6, 0x02}, {0xF7, 0xF7, 0x10}, {0xF8, 0xFF, 0x02},
  };
  unsigned covered = 0;
  for (const auto& r : ranges) {
    for (unsigned c = r.first; c <= r.last; ++c, ++covered) {
      EXPECT_EQ(CharClassTable[c], r.bits) << std::hex << "byte 0x" << c;
    }
  }
  EXPECT_EQ(covered, 256u);
}

// For the ASCII half, the C library's classification in the "C" locale agrees bit by bit.
TEST(CharClassTable, AsciiAgreesWithTheCLocale) {
  for (int c = 0; c < 0x80; ++c) {
    const uint8_t bits = CharClassTable[c];
    EXPECT_EQ((bits & CLASS_UPPER) != 0, std::isupper(c) != 0) << c;
    EXPECT_EQ((bits & CLASS_LOWER) != 0, std::islower(c) != 0) << c;
    EXPECT_EQ((bits & CLASS_DIGIT) != 0, std::isdigit(c) != 0) << c;
    EXPECT_EQ((bits & CLASS_CONTROL) != 0, std::iscntrl(c) != 0) << c;
    EXPECT_EQ((bits & CLASS_PUNCT) != 0, std::ispunct(c) != 0) << c;
    EXPECT_EQ((bits & CLASS_SPACE) != 0, std::isspace(c) != 0) << c;
    EXPECT_EQ((bits & CLASS_HEX_LETTER) != 0, std::isxdigit(c) && !std::isdigit(c)) << c;
    EXPECT_EQ((bits & CLASS_HARD_SPACE) != 0, c == ' ') << c;
  }
}

}  // namespace
