/*
 * Runs the UTF-8 console writer, the key wait and stub_log against a fake firmware and compares
 * what reached it. The fake keeps the text of successful OutputString calls, so the tests see how
 * a message was divided into calls as well as what it says. It also counts calls, can make one
 * fail with a chosen status, and has a clock on which keys arrive and timers fire. Tables of cases
 * share one firmware within a test, so their loops clear the recorded output or compare
 * differences of counters.
 */
#include "uefi/core/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uefi/core/stub_log.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/live_firmware.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::Service;

class ConsoleTest : public ::testing::Test, public LiveFirmware {
 protected:
  // log_level is a global that outlives the test. One test here changes it, and later ones rely on
  // information messages being shown.
  void TearDown() override { log_level = 7; }
  std::vector<std::u16string> calls() const { return fw.output_calls(); }
};

// The writer drops no byte of a rejected sequence: the lead goes out as one unit and the scan
// resumes at the very next byte. In E2 C3 A9 the lead asks for three bytes, C3 is no continuation
// byte, so E2 stands alone and C3 A9 still decodes to U+00E9.
TEST_F(ConsoleTest, Utf8ToUnitsAndRejectedSequences) {
  struct Case {
    const char* what;
    const char* bytes;
    std::u16string units;
  };
  // The pair for U+1F600 is 0xD7C0 + 0x7D = 0xD83D and 0xDC00 + 0x200 = 0xDE00; the first constant
  // already has the 0x10000 offset subtracted.
  const Case cases[] = {
      {"line feed gets a carriage return", "a\nb", u"a\r\nb"},
      {"also after a carriage return", "\r\n", u"\r\r\n"},
      {"two-byte", "\xC3\xA9", u"\u00E9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"four-byte becomes a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"overlong two-byte", "\xC0\x80", u"\u00C0\u0080"},
      {"overlong three-byte", "\xE0\x80\x80", u"\u00E0\u0080\u0080"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\u00F0\u008F\u00BF\u00BF"},
      {"encoded surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
      {"five leading ones", "\xF5\x80\x80\x80", u"\u00F5\u0080\u0080\u0080"},
      {"0xF8 lead", "\xF8\x80", u"\u00F8\u0080"},
      {"truncated at the end", "\xE2\x82", u"\u00E2\u0082"},
      {"truncated by an ASCII byte", "\xE2\x82x", u"\u00E2\u0082x"},
      {"stray continuation byte", "\x80z", u"\u0080z"},
      {"lead of a rejected sequence, then a valid one", "\xE2\xC3\xA9", u"\u00E2\u00E9"},
  };
  for (const auto& c : cases) {
    fw.clear_output();
    console_write_utf8(c.bytes);
    // Must stop the test on a mismatch, because the next line indexes the first call.
    ASSERT_EQ(calls().size(), 1u) << c.what;
    EXPECT_EQ(calls()[0], c.units) << c.what;
  }
}

// The flush sits inside the scan loop, so a text without characters never reaches it and no empty
// string is sent.
TEST_F(ConsoleTest, EmptyTextMakesNoCall) {
  console_write_utf8("");
  EXPECT_EQ(fw.call_count(Service::OutputString), 0u);
}

// The fill level is tested after a whole character has been added. A text of 252 units ends
// exactly as the second chunk fills, and that single flush serves both conditions, so no empty
// third call follows.
TEST_F(ConsoleTest, ChunksCloseAt126Units) {
  struct Case {
    std::string text;
    std::vector<size_t> chunk_units;
  };
  // 125 units are one short of the flush limit, so the next character still joins the open chunk,
  // whether it adds one unit or two.
  const std::string a125(125, 'a');
  const Case cases[] = {
      {std::string(130, 'a'), {126, 4}},
      {std::string(126, 'a'), {126}},
      {std::string(252, 'a'), {126, 126}},
      {a125 + "\nb", {127, 1}},  // CR and LF push the chunk to 127
      {a125 + "\xF0\x9F\x98\x80"
              "b",
       {127, 1}},  // so does a surrogate pair
      {a125 + "\xC3\xA9", {126}},
  };
  for (const auto& c : cases) {
    fw.clear_output();
    console_write_utf8(c.text.c_str());
    std::vector<size_t> sizes;
    for (const auto& call : calls()) sizes.push_back(call.size());
    EXPECT_EQ(sizes, c.chunk_units) << c.text.size() << " bytes";
    std::string joined = fw.output_text();
    // None of the texts holds a carriage return of its own, so this removes just the added ones.
    // What remains must equal the input, which shows that nothing is lost or doubled where chunks
    // meet.
    std::erase(joined, '\r');
    EXPECT_EQ(joined, c.text);
  }
}

// The writer ignores the status of a chunk and goes on. Of 130 units the first 126 fail, and the
// remaining 4 still arrive.
TEST_F(ConsoleTest, FailedOutputLosesOnlyThatChunk) {
  fw.fail_call(Service::OutputString, EFI_DEVICE_ERROR);
  console_write_utf8(std::string(130, 'x').c_str());
  EXPECT_EQ(fw.call_count(Service::OutputString), 2u);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].size(), 4u);
}

// stub_log returns the length of the message, here 15 bytes without the level mark, even though
// nothing could be shown.
TEST_F(ConsoleTest, NoConOutWritesNothing) {
  fw.remove_con_out();
  console_write_utf8("text\n");
  EXPECT_EQ(console_write_ucs2(u"x"), EFI_UNSUPPORTED);
  EXPECT_EQ(stub_log(MESSAGE_LEVEL_ERROR "ERROR: nowhere\n"), 15);
  EXPECT_EQ(fw.call_count(Service::OutputString), 0u);
}

// A message appears when its level is below log_level: level 7 is hidden at 7 and shown at 10. The
// result counts message bytes after the mark, so "shown\n" gives 6 although the prefix and a
// carriage return are written too. A hidden message gives 0.
TEST_F(ConsoleTest, LevelFilterPrefixAndMarks) {
  struct Case {
    int32_t log_level;
    const char* message;
    int32_t result;
    std::vector<std::u16string> calls;
  };
  // clang-format off
  const Case cases[] = {
      {7, MESSAGE_LEVEL_DEBUG "DEBUG: hidden\n", 0, {}},
      {7, MESSAGE_LEVEL_INFO "shown\n", 6, {u"EFI stub: ", u"shown\r\n"}},
      {7, MESSAGE_LEVEL_ERROR "ERROR: bad\n", 11, {u"EFI stub: ", u"ERROR: bad\r\n"}},
      {4, MESSAGE_LEVEL_WARNING "WARNING: hidden\n", 0, {}},
      {4, MESSAGE_LEVEL_ERROR "ERROR: shown\n", 13, {u"EFI stub: ", u"ERROR: shown\r\n"}},
      {10, MESSAGE_LEVEL_DEBUG "DEBUG: shown\n", 13, {u"EFI stub: ", u"DEBUG: shown\r\n"}},
      {0, "Mode list\n", 10, {u"Mode list\r\n"}},       // no level: always, no prefix
      {0, "\001" "cplain", 5, {u"plain"}},               // "c": no level, mark skipped
      {0, "\001" "9nine", 6, {u"\u00019nine"}},          // not a mark: written as text
      {7, "\001" "7", 0, {}},                             // a debug mark, empty text
      {10, "\001" "7", 0, {u"EFI stub: "}},               // empty message: prefix only
      {1, "\001" "0level zero", 10, {u"EFI stub: ", u"level zero"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    fw.clear_output();
    log_level = c.log_level;
    // The label skips the first byte, which is the unprintable \001 in a marked message; an
    // unmarked one merely loses its first letter.
    EXPECT_EQ(stub_log(c.message), c.result) << c.message + 1;
    EXPECT_EQ(calls(), c.calls) << c.message + 1;
  }
}

TEST_F(ConsoleTest, FilteredMessageReadsNoArgument) {
  // A filtered message must not touch its arguments: a null %s would print "(null)", a bad
  // pointer would crash.
  EXPECT_EQ(stub_log(MESSAGE_LEVEL_DEBUG "DEBUG: %s\n", reinterpret_cast<const char*>(1)), 0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(ConsoleTest, FormatsArgumentsAndCutsAt255Bytes) {
  EXPECT_EQ(stub_log(MESSAGE_LEVEL_INFO "Free memory starts at 0x%lx, %d%%\n", 0x40203000u, 5), 37);
  EXPECT_EQ(fw.output_text(), "EFI stub: Free memory starts at 0x40203000, 5%\r\n");

  // 254 characters and the "!" make 255 bytes, the longest message that passes whole. The newline
  // below makes it 256: the result turns to -1 and the marker supplies the line end that was cut.
  const std::string s254(254, 'y');
  fw.clear_output();
  EXPECT_EQ(stub_log(MESSAGE_LEVEL_ERROR "%s!", s254.c_str()), 255);
  EXPECT_EQ(fw.output_text(), "EFI stub: " + s254 + "!");

  fw.clear_output();
  EXPECT_EQ(stub_log(MESSAGE_LEVEL_ERROR "%s!\n", s254.c_str()), -1);
  EXPECT_EQ(fw.output_text(), "EFI stub: " + s254 + "![Message truncated]\r\n");
  EXPECT_EQ(calls().back(), u"[Message truncated]\r\n");
}

// U+20AC takes three bytes in UTF-8, and 256 bytes are one too many. The character must vanish
// whole, since a part of it would be shown as stray units.
TEST_F(ConsoleTest, CutMessageDropsAWideCharacterThatDoesNotFit) {
  const std::string s253(253, 'z');
  EXPECT_EQ(stub_log("%s%lc", s253.c_str(), 0x20AC), -1);  // 253 + 3 bytes
  EXPECT_EQ(fw.output_text(), s253 + "[Message truncated]\r\n");
}

// The fake's clock and the arrival times count 100 ns units while the wait takes microseconds, so
// the same figure 10'000'000 means one second for the key and ten seconds for the time-out.
TEST_F(ConsoleTest, KeyWait) {
  EFI_INPUT_KEY key{0x17, u'?'};

  // A key that arrives after one second, well before the time-out.
  fw.push_key({0, u'k'}, 10'000'000);
  EXPECT_EQ(wait_for_key_or_timeout(10'000'000, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'k');
  // The clock stopped at the arrival of the key, not at the end of the time-out.
  EXPECT_EQ(fw.now(), 10'000'000u);
  ASSERT_EQ(fw.timer_settings().size(), 1u);
  EXPECT_EQ(fw.timer_settings()[0].type, TimerRelative);
  EXPECT_EQ(fw.timer_settings()[0].trigger_time, 100'000'000u);
  EXPECT_EQ(fw.open_event_count(), 0u);

  // No key: the timer fires; the key is left alone. The count exceeds 32 bits once multiplied.
  key = {0x17, u'?'};
  // The product is 4 above 2^32. Multiplied in 32 bits it would wrap to 4 and the timer would fire
  // almost at once.
  EXPECT_EQ(wait_for_key_or_timeout(429'496'730, &key), EFI_TIMEOUT);
  EXPECT_EQ(key.ScanCode, 0x17);
  EXPECT_EQ(key.UnicodeChar, u'?');
  EXPECT_EQ(fw.timer_settings().back().trigger_time, 4'294'967'300ull);
  EXPECT_EQ(fw.open_event_count(), 0u);
  // The one read belongs to the first wait; a time-out must not touch ReadKeyStroke.
  EXPECT_EQ(fw.call_count(Service::ReadKeyStroke), 1u);

  // A key that comes too late.
  fw.push_key({0, u'l'}, 20'000'001);
  // The wait lasts 20,000,000 units, so the key arrives one unit after the timer.
  EXPECT_EQ(wait_for_key_or_timeout(2'000'000, &key), EFI_TIMEOUT);
  EXPECT_EQ(key.UnicodeChar, u'?');
}

// A failed CreateEvent leaves no event to close; a failure at any later step must close the timer
// exactly once.
TEST_F(ConsoleTest, KeyWaitFailuresCloseTheTimer) {
  EFI_INPUT_KEY key{};
  struct Case {
    Service failing;
    EFI_STATUS status;
    unsigned closes;
  };
  const Case cases[] = {
      {Service::CreateEvent, EFI_OUT_OF_RESOURCES, 0},
      {Service::SetTimer, EFI_INVALID_PARAMETER, 1},
      {Service::WaitForEvent, EFI_UNSUPPORTED, 1},
      {Service::ReadKeyStroke, EFI_DEVICE_ERROR, 1},
  };
  for (const auto& c : cases) {
    const unsigned closes_before = fw.call_count(Service::CloseEvent);
    // With a key ready the wait ends on the key event, so the ReadKeyStroke case gets as far as
    // that call.
    fw.push_key({0, u'x'});
    fw.fail_call(c.failing, c.status);
    EXPECT_EQ(wait_for_key_or_timeout(1000, &key), c.status) << service_name(c.failing);
    EXPECT_EQ(fw.call_count(Service::CloseEvent) - closes_before, c.closes)
        << service_name(c.failing);
    EXPECT_EQ(fw.open_event_count(), 0u) << service_name(c.failing);
    // Takes out the key if the failed wait left it queued, so that it is not carried into the next
    // case.
    EFI_INPUT_KEY drain;
    fw.system_table()->ConIn->ReadKeyStroke(fw.system_table()->ConIn, &drain);
  }
}

// ConIn is tested before the timer is created, so this early return has nothing to close.
TEST_F(ConsoleTest, KeyWaitWithoutConInCreatesNothing) {
  fw.remove_con_in();
  EFI_INPUT_KEY key{};
  EXPECT_EQ(wait_for_key_or_timeout(10'000'000, &key), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.call_count(Service::CreateEvent), 0u);
}

}  // namespace
