/*
 * Runs the command-line option parser and its helpers on tables of lines, against a fake firmware
 * that counts pool calls. The parser leaves its results in global variables, so the fixture resets
 * these around each test and points the global system table at the fake. Most lines go through
 * parse(), which loads a starting state, parses the line and reads the state back as one
 * comparable value. The functions that split words, search comma lists and skip white space are
 * called directly without the fake, partly on strings that end at a guard page.
 */
#include "uefi/core/boot_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/framebuffer_options.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/guarded_buffer_test_util.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::Service;

// Every setting the options make.
struct Settings {
  // These defaults are the state SetUp() establishes, and an empty `{}` in a case table means
  // exactly them.
  int32_t log_level = 7;
  uint8_t skip_initrd = 0;
  uint8_t no_virtual_map = 0;
  uint8_t stop_pci_dma = 0;
  uint32_t mode_kind = MODE_REQUEST_NONE;
  // Comparing all members at once makes a case fail also when an option changes a setting that is
  // not its own.
  bool operator==(const Settings&) const = default;
};

// Used by gtest to print a mismatch. The uint8_t members are cast to int because a stream would
// write them as characters.
std::ostream& operator<<(std::ostream& os, const Settings& s) {
  return os << "{log_level " << s.log_level << ", skip_initrd " << int(s.skip_initrd)
            << ", no_virtual_map " << int(s.no_virtual_map) << ", stop_pci_dma "
            << int(s.stop_pci_dma) << ", mode kind " << s.mode_kind << "}";
}

void apply(const Settings& s) {
  log_level = s.log_level;
  skip_initrd = s.skip_initrd;
  no_virtual_map = s.no_virtual_map;
  stop_pci_dma = s.stop_pci_dma;
  // The whole request is cleared before its kind is set, so that no other field survives from the
  // line parsed before.
  ModeRequest = {};
  ModeRequest.kind = s.mode_kind;
}

// The initialisation is positional, so the order here must follow the members of Settings. Of
// ModeRequest only the kind is compared.
Settings current() {
  return {log_level, skip_initrd, no_virtual_map, stop_pci_dma, ModeRequest.kind};
}

class BootOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_table = fw.system_table();
    apply(Settings{});
  }
  void TearDown() override {
    // The fake is a member and is destroyed with the fixture, so the global must not go on
    // pointing to its table.
    system_table = nullptr;
    apply(Settings{});
  }

  // Parses the line from the given settings and returns the settings it leaves. Checks that
  // the line is unchanged and that the one copy was allocated and freed.
  Settings parse(const std::string& line, const Settings& from = {}) {
    apply(from);
    // The pool calls are checked as differences, because one test parses many lines with the same
    // fake and its counts keep growing.
    const unsigned allocations = fw.call_count(Service::AllocatePool);
    const unsigned frees = fw.call_count(Service::FreePool);
    // The parser gets its own copy of the line, so that a write into its input shows up as a
    // difference from `line`.
    std::string buffer = line;
    EXPECT_EQ(parse_boot_options(buffer.c_str()), EFI_SUCCESS) << line;
    EXPECT_EQ(buffer, line) << "the command line was modified";
    EXPECT_EQ(fw.call_count(Service::AllocatePool), allocations + 1) << line;
    EXPECT_EQ(fw.call_count(Service::FreePool), frees + 1) << line;
    EXPECT_TRUE(fw.live_pool().empty()) << line;
    return current();
  }

  FakeFirmware fw;
};

Settings with_log_level(int32_t level) {
  Settings s;
  s.log_level = level;
  return s;
}

TEST_F(BootOptionsTest, OptionsAndTheirRules) {
  struct Case {
    std::string line;
    Settings from;
    Settings expected;
  };
  Settings vamap_off;  // as an earlier option or the firmware left it
  // Starting from 1 tells a reset from no change: "efi" without a value leaves the 1, while "efi="
  // sets it back to 0.
  vamap_off.no_virtual_map = 1;
  Settings pci_on;
  // Likewise for the PCI setting: "efi=no_disable_early_pci_dma" clears the 1, while a list of
  // unknown items keeps it.
  pci_on.stop_pci_dma = 1;
  // The default kind of 0 has to equal MODE_REQUEST_NONE, because cases without a graphics request
  // start from that value and are expected to end with this one.
  auto S = [](int32_t level, uint8_t initrd, uint8_t vamap, uint8_t pci, uint32_t kind = 0) {
    return Settings{level, initrd, vamap, pci, kind};
  };
  // Each case holds the line, the settings before it and the settings after it. An efi option with
  // a value decides no_virtual_map anew, so "efi=novamap efi=debug" ends with 0, while the log
  // level and the PCI setting carry over from one efi option to the next. When both PCI items
  // stand in one list, the "no_" form wins in either order.
  const Case cases[] = {
      {"", {}, {}},
      {" \t\r\n\v\f", {}, {}},
      {"root=/dev/vda console=ttyAMA0 rw", {}, {}},
      {"quiet", {}, S(4, 0, 0, 0)},
      {"quiet=no", {}, S(4, 0, 0, 0)},
      {"noinitrd", {}, S(7, 1, 0, 0)},
      {"noinitrd=0", {}, S(7, 1, 0, 0)},
      // Exact and case-sensitive names.
      {"QUIET Quiet quietx xquiet noinitrd_ NOINITRD", {}, {}},
      {"EFI=debug Efi=debug efix=debug", {}, {}},
      // "--" without a value ends the options; with one it is an ordinary word.
      {"-- quiet", {}, {}},
      {"noinitrd -- quiet", {}, S(7, 1, 0, 0)},
      {"--=1 quiet", {}, S(4, 0, 0, 0)},
      {"--= quiet", {}, S(4, 0, 0, 0)},
      {"\"--\" quiet", {}, {}},
      {"--x quiet", {}, S(4, 0, 0, 0)},
      // efi lists.
      {"efi", vamap_off, vamap_off},
      {"efi=", vamap_off, {}},
      {"efi=debug", vamap_off, S(10, 0, 0, 0)},
      {"efi=novamap", {}, S(7, 0, 1, 0)},
      {"efi=novamap,debug", {}, S(10, 0, 1, 0)},
      {"efi=debug,novamap", {}, S(10, 0, 1, 0)},
      {"efi=novamap efi=debug", {}, S(10, 0, 0, 0)},
      {"efi=,novamap", {}, S(7, 0, 1, 0)},
      {"efi=novamap,", {}, S(7, 0, 1, 0)},
      {"efi=,,novamap,,", {}, S(7, 0, 1, 0)},
      {"efi=novamapx", {}, {}},
      {"efi=NOVAMAP", {}, {}},
      {"efi=xnovamap", {}, {}},
      {"efi=nova", {}, {}},
      {"efi=novamap=1", {}, {}},
      {"efi=disable_early_pci_dma", {}, S(7, 0, 0, 1)},
      {"efi=no_disable_early_pci_dma", pci_on, {}},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}, {}},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}, {}},
      {"efi=disable_early_pci_dma efi=debug", {}, S(10, 0, 0, 1)},
      {"efi=early_pci_dma,disable_early_pci_dma_", {}, {}},
      {"efi=unknown,other", pci_on, S(7, 0, 0, 1)},
      // The last word wins.
      {"quiet efi=debug", {}, S(10, 0, 0, 0)},
      {"efi=debug quiet", {}, S(4, 0, 0, 0)},
      {"efi=debug efi=novamap", {}, S(10, 0, 1, 0)},
      // Quoted words and values.
      {"\"quiet\"", {}, S(4, 0, 0, 0)},
      {"efi=\"novamap,debug\"", {}, S(10, 0, 1, 0)},
      {"\"efi=novamap,debug\"", {}, S(10, 0, 1, 0)},
      {"x=\"quiet noinitrd\"", {}, {}},
      {"\"quiet noinitrd\"", {}, {}},
      {"x=\"a b\" quiet", {}, S(4, 0, 0, 0)},
      {"\"unclosed quiet", {}, {}},
      // 0xA0 is white space: in the UTF-8 form of U+00A0 (C2 A0) only its second byte.
      {"efi=novamap\xC2\xA0quiet", {}, S(4, 0, 0, 0)},
      {"efi=novamap\xA0noinitrd", {}, S(7, 1, 1, 0)},
      {"\xA0\xA0quiet\xA0", {}, S(4, 0, 0, 0)},
      {"quiet\xC2", {}, {}},
      // A leading "=" does not split.
      {"=quiet", {}, {}},
      {"=efi=debug", {}, {}},
      // The graphics request.
      {"video=efifb:auto", {}, S(7, 0, 0, 0, MODE_REQUEST_AUTO)},
      {"video=efifb:auto video=efifb:list", {}, S(7, 0, 0, 0, MODE_REQUEST_LIST)},
      {"video=efifb:", S(7, 0, 0, 0, MODE_REQUEST_AUTO), S(7, 0, 0, 0, MODE_REQUEST_AUTO)},
      {"video=other:auto video VIDEO=efifb:auto video=EFIFB:auto video=efifbauto", {}, {}},
      {"video=\"efifb:list\"", {}, S(7, 0, 0, 0, MODE_REQUEST_LIST)},
      {"video=efifb:list -- video=efifb:auto", {}, S(7, 0, 0, 0, MODE_REQUEST_LIST)},
  };
  for (const auto& c : cases) {
    // parse() applies c.from first, so no case depends on the one before it.
    EXPECT_EQ(parse(c.line, c.from), c.expected) << "line: " << c.line;
  }
}

TEST_F(BootOptionsTest, OnlyTheFirst1023BytesAreParsed) {
  const std::string within = std::string(1017, 'a') + " quiet";  // 1023 bytes
  const std::string across = std::string(1018, 'a') + " quiet";  // "quiet" ends at byte 1024
  EXPECT_EQ(parse(within), with_log_level(4));
  // 1018 filler bytes and the space leave room for only 4 more, so the parser sees "quie", which
  // is no option.
  EXPECT_EQ(parse(across), Settings{});
  EXPECT_EQ(fw.live_pool().size(), 0u);

  // An unterminated line whose 1023rd byte is the last readable one: nothing past it is read.
  GuardedBuffer guard(1023);
  const std::string words = std::string(1017, 'b') + " quiet";
  const auto* placed = static_cast<const char*>(guard.place(words.data(), words.size()));
  // parse() cannot be used here, since its std::string copy would add a NUL after the text. Its
  // steps are repeated by hand instead.
  apply(Settings{});
  EXPECT_EQ(parse_boot_options(placed), EFI_SUCCESS);
  EXPECT_EQ(current(), with_log_level(4));
  // Compared by length, because the placed text has no terminator.
  EXPECT_EQ(std::memcmp(placed, words.data(), words.size()), 0);
  EXPECT_TRUE(fw.live_pool().empty());
}

TEST_F(BootOptionsTest, NullLineSetsNothing) {
  // Every member differs from its default, so a parser that reset the settings on a null line
  // would be noticed.
  Settings set{10, 1, 1, 1, MODE_REQUEST_AUTO};
  apply(set);
  EXPECT_EQ(parse_boot_options(nullptr), EFI_SUCCESS);
  EXPECT_EQ(current(), set);
  EXPECT_EQ(fw.call_count(Service::AllocatePool), 0u);
}

TEST_F(BootOptionsTest, CopyAllocationFailureChangesNothing) {
  // If the line below were parsed, it would give level 4, skip_initrd 1, no_virtual_map 0 and the
  // auto request. Only stop_pci_dma would stay as it is.
  const Settings set{10, 0, 1, 1, MODE_REQUEST_LIST};
  apply(set);
  fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  const std::string line = "quiet noinitrd efi=disable_early_pci_dma video=efifb:auto";
  EXPECT_EQ(parse_boot_options(line.c_str()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(current(), set);
  // No buffer was obtained, so there must be nothing to free.
  EXPECT_EQ(fw.call_count(Service::FreePool), 0u);
  EXPECT_TRUE(fw.live_pool().empty());
}

TEST_F(BootOptionsTest, FreePoolStatusIsIgnored) {
  fw.fail_call(Service::FreePool, EFI_INVALID_PARAMETER);
  fw.allow_leaks();  // the failed FreePool leaves the copy behind in the fake
  // The failing FreePool changes neither the returned status nor the level that the word sets.
  EXPECT_EQ(parse_boot_options("quiet"), EFI_SUCCESS);
  EXPECT_EQ(log_level, 4);
}

struct Split {
  std::string name;
  // Keeps "x", which has no value, apart from "x=", whose value is the empty string.
  std::optional<std::string> value;
  std::string rest;
  bool operator==(const Split&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Split& s) {
  return os << "name \"" << s.name << "\" value " << (s.value ? "\"" + *s.value + "\"" : "none")
            << " rest \"" << s.rest << "\"";
}

Split split(const std::string& text) {
  // The splitter ends names and values by writing into the text, so it needs a writable copy.
  std::string buffer = text;
  char* name = nullptr;
  // Starts as a non-null pointer, so that a splitter that forgot to store null for a missing value
  // could not pass for one that did.
  char* value = reinterpret_cast<char*>(1);
  char* next = split_next_argument(buffer.data(), &name, &value);
  EXPECT_GE(next, buffer.data());
  // Equality is allowed: at the end of the line the result points to the terminating NUL.
  EXPECT_LE(next, buffer.data() + buffer.size());
  Split s{name, std::nullopt, ""};
  if (value != nullptr) s.value = value;
  // The results are copied into strings here because the pointers lead into `buffer`, which ends
  // with this function.
  s.rest = next;
  return s;
}

TEST(SplitNextArgument, WordsNamesValuesAndQuotes) {
  struct Case {
    std::string text;
    Split expected;
  };
  const auto none = std::nullopt;
  // The split falls on the first "=" that is not the first character: "a=b=c" gives "a" and "b=c",
  // and "=x=y" gives "=x" and "y". Only a quote at the start of the word or value, and its partner
  // at the very end, are removed, so "\"ab\"cd\"" keeps its middle quote.
  const Case cases[] = {
      {"quiet", {"quiet", none, ""}},
      {"quiet noinitrd", {"quiet", none, "noinitrd"}},
      {"a \t\r\n\v\f\xA0 b", {"a", none, "b"}},
      {"a   ", {"a", none, ""}},
      {"x=1", {"x", "1", ""}},
      {"x=", {"x", "", ""}},
      {"x= y", {"x", "", "y"}},
      {"a=b=c", {"a", "b=c", ""}},
      {"=x", {"=x", none, ""}},
      {"=x=y", {"=x", "y", ""}},
      {"==", {"=", "", ""}},
      // A quoted value loses its quotes; white space inside quotes belongs to the word.
      {"x=\"a b\"", {"x", "a b", ""}},
      {"x=\"a b\" next", {"x", "a b", "next"}},
      {"x=\"\"", {"x", "", ""}},
      {"x=\"", {"x", "", ""}},
      {"x=\"a", {"x", "a", ""}},
      // A quoted word loses its quotes; its "=" splits inside the quotes too.
      {"\"x=a b\"", {"x", "a b", ""}},
      {"\"x=a b\" y", {"x", "a b", "y"}},
      {"\"quiet\"", {"quiet", none, ""}},
      {"\"x=\"", {"x", "", ""}},
      {"\"\"", {"", none, ""}},
      {"\"", {"", none, ""}},
      {"\"\" next", {"", none, "next"}},
      // Quotes in the middle stay.
      {"x=a\"b c\"", {"x", "a\"b c\"", ""}},
      {"ab\"c d\"e f", {"ab\"c d\"e", none, "f"}},
      {"\"ab\"cd", {"ab\"cd", none, ""}},
      {"\"ab\"cd\"", {"ab\"cd", none, ""}},
      // An unclosed quote runs to the end of the line.
      {"\"unclosed quiet noinitrd", {"unclosed quiet noinitrd", none, ""}},
      {"x=\"a b c", {"x", "a b c", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(SplitNextArgument, StaysInsideAStringThatEndsAtAGuardPage) {
  // These texts end in a quote, in white space or inside an open quote, where a splitter that
  // steps past the last character would also step over the NUL.
  const char* texts[] = {"\"", "x=\"", "\"x=\"", "a ", "\"a b"};
  for (const char* text : texts) {
    GuardedBuffer guard(64);
    // The length includes the NUL, which makes it the last readable byte before the guard page.
    auto* s = static_cast<char*>(guard.place(text, std::strlen(text) + 1));
    char* name;
    char* value;
    char* next = split_next_argument(s, &name, &value);
    EXPECT_EQ(*next, '\0') << text;
    // The result must be the original end of the text, not an earlier NUL that was written over a
    // closing quote or a space.
    EXPECT_EQ(next, s + std::strlen(text)) << text;
  }
}

TEST(OptionListContains, WholeElementsOnly) {
  struct Case {
    const char* list;
    const char* item;
    bool expected;
  };
  // clang-format off
  const Case cases[] = {
      {"novamap", "novamap", true},      {",novamap", "novamap", true},
      {"novamap,", "novamap", true},     {"a,,novamap", "novamap", true},
      {"debug,novamap", "novamap", true}, {"novamap,debug", "debug", true},
      {"novamapx", "novamap", false},    {"xnovamap", "novamap", false},
      {"NOVAMAP", "novamap", false},     {"nova", "novamap", false},
      {"nova,map", "novamap", false},    {"", "novamap", false},
      {",", "novamap", false},           {",,,", "debug", false},
      {"novamap", "nova", false},        {"disable_early_pci_dma", "no_disable_early_pci_dma", false},
      {"no_disable_early_pci_dma", "disable_early_pci_dma", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    // A new buffer for each case puts the list's NUL right before the guard page, so a search that
    // runs on past the end faults.
    GuardedBuffer guard(64);
    const auto* list = static_cast<const char*>(guard.place(c.list, std::strlen(c.list) + 1));
    EXPECT_EQ(option_list_contains(list, c.item), c.expected) << c.list << " / " << c.item;
  }
}

TEST(SkipWhiteSpace, StopsAtTheFirstOtherByteOrTheNul) {
  const char* s = " \t\n\v\f\r\xA0x ";
  // The seven white-space bytes come first, 0xA0 among them, so the scan stops at index 7, on the
  // "x".
  EXPECT_EQ(skip_white_space(s), s + 7);
  const char* blank = " \xA0\t";
  EXPECT_EQ(skip_white_space(blank), blank + 3);
  const char* none = "\xC2\xA0";
  // 0xC2 is not white space, so nothing is skipped although 0xA0 follows it.
  EXPECT_EQ(skip_white_space(none), none);
}

}  // namespace
