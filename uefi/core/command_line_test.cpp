/*
 * Checks how UTF-16 load options become the UTF-8 command line: the text, the reported size, the
 * size of the pool block, the console message and the failure path. convert() puts the units in
 * front of a guard page and hands them to the fake's loaded image, then run() calls the converter,
 * records what can be observed and frees the buffer. The tests compare that record, successful
 * ones mostly through expect_exact(). Tests that need a null pointer set up the image themselves
 * and call run() directly.
 */
#include "uefi/core/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "uefi/core/stub_log.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/guarded_buffer_test_util.h"
#include "uefi/testing/live_firmware.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::Service;

// Holds copies only, so it stays valid after run() has freed the buffer.
struct Converted {
  bool returned;         // a buffer came back
  std::string text;      // its bytes up to the first NUL
  uint32_t size;         // the size word
  // Stays 0 when no buffer came back.
  size_t block_size;     // the pool block's size
  std::string messages;  // console output, carriage returns removed
};

class CommandLineTest : public ::testing::Test, public LiveFirmware {
 protected:
  // Puts the options so that they end right before a guard page (an unterminated text read
  // one unit too far faults), converts them and frees the buffer.
  Converted convert(const std::u16string& units, uint32_t size_bytes) {
    GuardedBuffer guard(units.size() * 2 + 16);
    fw.loaded_image().LoadOptions = guard.place(units.data(), units.size() * 2);
    // The size is separate from the units placed, so a test can pass an odd size or one that cuts
    // the text short.
    fw.loaded_image().LoadOptionsSize = size_bytes;
    // The converter reads the units in place, so run() has to finish while `guard` still exists.
    return run();
  }
  // Passes the size of the units alone, without a terminator, so the converter must stop by the
  // count.
  Converted convert(const std::u16string& units) {
    return convert(units, static_cast<uint32_t>(units.size() * 2));
  }

  Converted run() {
    // Drops earlier output, so that the messages recorded below come from this conversion alone.
    fw.clear_output();
    Converted out{};
    // A marker value: finding it afterwards shows that the converter did not write the size.
    out.size = 0xDEADBEEF;
    char* line = load_options_to_command_line(&fw.loaded_image(), &out.size);
    out.returned = line != nullptr;
    if (line != nullptr) {
      // The block has to be looked up before FreePool, while the fake still lists it as live.
      const fake_efi::PoolBlock* block = fw.find_pool(line);
      EXPECT_NE(block, nullptr);
      if (block != nullptr) {
        EXPECT_EQ(block->type, EfiLoaderData);
        out.block_size = block->size;
        // The search is bounded by the block, so a missing NUL cannot lead it further. The text
        // then has the block's full length and fails the next check.
        out.text.assign(line, strnlen(line, block->size));
        EXPECT_LT(out.text.size(), block->size) << "not terminated inside its buffer";
      }
      EXPECT_EQ(fw.system_table()->BootServices->FreePool(line), EFI_SUCCESS);
    }
    out.messages = fw.output_text();
    std::erase(out.messages, '\r');
    // The pointer leads into convert()'s guarded buffer, which is gone once convert() returns, so
    // it must not stay in the image.
    fw.loaded_image().LoadOptions = nullptr;
    fw.loaded_image().LoadOptionsSize = 0;
    return out;
  }

  // A well-formed result: a buffer of exactly the text and its NUL, the size word saying so.
  static void expect_exact(const Converted& c, const std::string& text, const char* what) {
    // A failed ASSERT leaves only this function; the calling test goes on with its next case.
    ASSERT_TRUE(c.returned) << what;
    EXPECT_EQ(c.text, text) << what;
    EXPECT_EQ(c.size, text.size() + 1) << what;
    // The block must have no slack: a text of 2 bytes has to come in a block of 3.
    EXPECT_EQ(c.block_size, text.size() + 1) << what;
  }

  static std::string too_long(int kept) {
    return "EFI stub: ERROR: Command line is too long: truncated to " + std::to_string(kept) +
           " bytes\n";
  }
};

// Meant for characters below 0x80, where each char becomes one unit of the same value.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST_F(CommandLineTest, NoOptionsGiveTheEmptyLine) {
  struct Case {
    const char* what;
    bool null_pointer;
    uint32_t size;
  };
  // Each case leaves no unit to convert, by a null pointer or because size / 2 is 0. The result is
  // still a real buffer, of 1 byte for the NUL.
  const Case cases[] = {
      {"null options, size 0", true, 0},
      {"null options with a size", true, 8},
      {"size 0", false, 0},
      {"size 1: no whole unit", false, 1},
  };
  for (const auto& c : cases) {
    Converted out;
    if (c.null_pointer) {
      fw.loaded_image().LoadOptions = nullptr;
      fw.loaded_image().LoadOptionsSize = c.size;
      out = run();
    } else {
      // Real units stand behind the pointer, so reading any of them in spite of the size would
      // show in the text.
      out = convert(u"xy", c.size);
    }
    expect_exact(out, "", c.what);
    EXPECT_EQ(out.messages, "") << c.what;
  }
  EXPECT_TRUE(fw.live_pool().empty());
}

TEST_F(CommandLineTest, ConvertsAndEndsTheText) {
  struct Case {
    const char* what;
    // Units that contain a NUL are built with an explicit length, since a bare literal would end
    // at the first NUL.
    std::u16string units;
    std::string text;
  };
  // clang-format off
  const Case cases[] = {
      {"plain", u"root=/dev/vda console=ttyAMA0", "root=/dev/vda console=ttyAMA0"},
      {"a line feed ends the text", u"a b\nc", "a b"},
      {"a line feed inside quotes too", u"\"a\nb\"", "\"a"},
      {"a NUL ends the text", std::u16string(u"ab\0cd", 5), "ab"},
      {"terminated as firmware usually passes it", std::u16string(u"quiet\0", 6), "quiet"},
      {"quotes stay", u"x=\"a b\"", "x=\"a b\""},
      {"carriage return and tab are kept", u"a\rb\tc", "a\rb\tc"},
      {"U+00E9: 2 bytes", u"\u00E9", "\xC3\xA9"},
      {"U+00A0: 2 bytes", u"a\u00A0b", "a\xC2\xA0" "b"},
      {"U+20AC: 3 bytes", u"\u20AC", "\xE2\x82\xAC"},
      {"surrogate pair: 4 bytes", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"lone low surrogate: U+FFFD", u"a\xDC00" "b", "a\xEF\xBF\xBD" "b"},
      {"high surrogate and an ordinary unit", u"\xD800" "b", "\xEF\xBF\xBD" "b"},
      {"two high surrogates and a pair", u"\xD800\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"high surrogate as the last unit is dropped", u"a\xD800", "a"},
      {"high surrogate after a pair, last unit", u"\xD83D\xDE00\xD800", "\xF0\x9F\x98\x80"},
      // A lone high surrogate that ends the kept text is written as U+FFFD too, so that the
      // size word matches the text (the formatter alone stops before it).
      {"lone high surrogate before a line feed", u"a\xD800\nz", "a\xEF\xBF\xBD"},
      {"lone high surrogate before a NUL", std::u16string(u"a\xD800\0z", 4), "a\xEF\xBF\xBD"},
      {"lone high surrogate then a dropped one", u"\xD800\xD800", "\xEF\xBF\xBD"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // For "a", a lone 0xD800 and a line feed, the length is counted as 1 + 3 = 4 bytes. The
    // formatter writes only 1, and the converter adds the missing 3.
    const Converted out = convert(c.units);
    expect_exact(out, c.text, c.what);
    EXPECT_EQ(out.messages, "") << c.what;
  }
  // One allocation per case: the length is counted first, so the buffer is never grown or
  // replaced.
  EXPECT_EQ(fw.call_count(Service::AllocatePool), std::size(cases));
}

TEST_F(CommandLineTest, OddSizeIgnoresTheLastByte) {
  // 7 / 2 gives 3 whole units, and 5 / 2 below gives 2.
  expect_exact(convert(u"abcd", 7), "abc", "size 7");
  expect_exact(convert(u"abcd", 5), "ab", "size 5");
  // The low half of a pair cut off by the size: the high surrogate is the last unit.
  expect_exact(convert(u"a\xD83D\xDE00", 5), "a", "pair cut by the size");
}

TEST_F(CommandLineTest, LimitIsCountedInUtf8Bytes) {
  struct Case {
    const char* what;
    std::u16string units;
    std::string text;  // empty: the input, converted, is expected whole
    // 0 is a genuine count, reported when there is no place to cut, so "no message" needs a value
    // of its own.
    int kept;          // -1: no message
  };
  // These fillers end just below the limit, so that the length of the one character after them
  // decides between whole and cut.
  const std::string a1020(1020, 'a');
  const std::string a1021(1021, 'a');
  const std::string a1022(1022, 'a');
  // A word boundary early on, so that a cut is visible: "a b" + filler.
  const std::string head = "ab cd";
  // A cut point is the length before the white space itself. With 1000 + 1 + 22 bytes before the
  // second space, that space brings the count to 1024 and the cut falls at 1023, the longest text
  // possible. U+00A0 is no cut point, because only units below 0x80 are tested for white space.
  const Case cases[] = {
      {"1023 ASCII bytes, unterminated: whole", ascii(std::string(1023, 'x')),
       std::string(1023, 'x'), -1},
      {"1023 bytes with spaces: whole", ascii(head + std::string(1018, 'y')),
       head + std::string(1018, 'y'), -1},
      {"1024 bytes: cut", ascii(head + std::string(1019, 'y')), "ab", 2},
      {"1020 + a 3-byte character makes 1023: whole", ascii(a1020) + u"\u20AC",
       a1020 + "\xE2\x82\xAC", -1},
      {"1022 + a 2-byte character reaches 1024: cut", ascii("a " + a1020) + u"\u00E9", "a", 1},
      {"1021 + a 4-byte character reaches 1025: cut",
       ascii("ab c" + std::string(1017, 'd')) + u"\xD83D\xDE00", "ab", 2},
      {"1021 + a 3-byte lone low surrogate reaches 1024: cut",
       ascii("x " + std::string(1019, 'd')) + u"\xDC00", "x", 1},
      {"1022 + U+00A0 + more: not a cut point", ascii("q " + a1020) + u"\u00A0zzzz", "q", 1},
      {"one long word: empty", ascii(std::string(1100, 'w')), "", 0},
      {"everything after an opening quote: empty", ascii("\"a b c " + std::string(1100, 'w')), "",
       0},
      {"the cut before the opening quote", ascii("ab cd \"e f " + std::string(1100, 'w')), "ab cd",
       5},
      {"white space inside closed quotes is no cut point",
       ascii("a \"b c\"" + std::string(1100, 'w')), "a", 1},
      {"carriage return is a cut point", ascii("ab\rc" + std::string(1100, 'w')), "ab", 2},
      {"tab is a cut point", ascii("abc\td" + std::string(1100, 'w')), "abc", 3},
      {"vertical tab is a cut point", ascii("a\vd" + std::string(1100, 'w')), "a", 1},
      {"form feed is a cut point", ascii("ab\fd" + std::string(1100, 'w')), "ab", 2},
      {"the last white space before the limit",
       ascii(std::string(1000, 'v') + " " + std::string(22, 'w') + " " + std::string(100, 'z')),
       std::string(1000, 'v') + " " + std::string(22, 'w'), 1023},
      {"white space after the limit does not count", ascii("a " + std::string(1030, 'w') + " b"),
       "a", 1},
      {"a line feed before the limit ends the text first",
       ascii("ab cd\n" + std::string(2000, 'w')), "ab cd", -1},
      {"a NUL before the limit ends the text first",
       ascii("ab") + std::u16string(1, u'\0') + ascii(std::string(2000, 'w')), "ab", -1},
  };
  for (const auto& c : cases) {
    const Converted out = convert(c.units);
    expect_exact(out, c.text, c.what);
    // Checked for every case, so a message about a text that was kept whole fails as well.
    EXPECT_EQ(out.messages, c.kept < 0 ? "" : too_long(c.kept)) << c.what;
  }
}

TEST_F(CommandLineTest, TruncationMessageIsAnErrorShownAtTheInitialLevel) {
  log_level = 4;  // errors still shown
  EXPECT_EQ(convert(ascii("a " + std::string(1100, 'w'))).messages, too_long(1));
  log_level = 3;  // a level below the initial one hides it: the message really is an error
  // The options are the same as above, so the log level alone accounts for the missing message.
  EXPECT_EQ(convert(ascii("a " + std::string(1100, 'w'))).messages, "");
}

TEST_F(CommandLineTest, AllocationFailureReturnsNullAndLeavesTheSize) {
  fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  const Converted out = convert(u"quiet noinitrd");
  EXPECT_FALSE(out.returned);
  EXPECT_EQ(out.size, 0xDEADBEEFu);
  EXPECT_EQ(out.messages, "");
  EXPECT_TRUE(fw.live_pool().empty());
  // The converter gives up after one attempt and does not retry with a smaller size.
  EXPECT_EQ(fw.call_count(Service::AllocatePool), 1u);

  fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  fw.loaded_image().LoadOptions = nullptr;
  // Null options still need a buffer for the NUL, so this path can fail too.
  EXPECT_FALSE(run().returned);
}

}  // namespace
