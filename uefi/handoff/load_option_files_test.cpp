/*
 * Runs load_files_from_load_options against a simulated firmware and volume and checks its
 * results, its console message and the firmware calls it makes. A test builds a Bench, adds files
 * to its volume and mostly goes through load or load_bytes, which set the options, check that no
 * handle, pool block or surplus page stays behind and give a loaded buffer back. The Loaded value
 * keeps a copy of the bytes, and the log of calls shows order and page counts. Failures are set up
 * before the load, by service and number of the call.
 */
#include "uefi/handoff/load_option_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "uefi/core/system_table.h"
#include "uefi/testing/boot_services_spy.h"
#include "uefi/testing/fake_file_system.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/guarded_buffer_test_util.h"
#include "uefi/testing/live_firmware.h"

namespace {

using fake_efi::FakeFile;
using fake_efi::FakeFirmware;
using fake_efi::FakeVolume;
using fake_efi::Service;

// Preset in both out-parameters, so that a result left unwritten differs from a written 0.
constexpr uint32_t DEAD = 0xDEADBEEF;
// The array ends in a NUL that is not part of the prefix: calls pass 8 bytes, which is four units
// of two bytes.
constexpr CHAR16 DTB[] = u"dtb=";
// Passed as both limits it makes them equal, so one allocation attempt is made, with the highest
// address below 4 GiB as its bound.
constexpr uint32_t ANYWHERE = 0xFFFFFFFF;

// Bytes that tell files and offsets apart.
std::vector<UINT8> contents(size_t n, UINT8 seed) {
  // The term i >> 8 keeps the pattern from repeating after 256 bytes, where i * 7 alone would be
  // back at 0. With seed 1, byte 0 is 1 and byte 256 is 2, so data shifted by a whole block shows
  // up.
  std::vector<UINT8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(seed + i * 7 + (i >> 8));
  return v;
}

// Cuts each unit to one char, which is enough for the ASCII options used as trace labels.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The outcome of one call, kept apart from the firmware so that it can be compared after the pages
// are gone. On a failure or an empty total, bytes stays empty.
struct Loaded {
  EFI_STATUS status;
  uint32_t address = DEAD;
  uint32_t size = DEAD;
  std::vector<UINT8> bytes;  // the buffer's bytes in use, read before it is given back
  std::string messages;      // console output, carriage returns removed
  // The log grows further when load_bytes releases the buffer. Tests that walk it stop here, or
  // that FreePages would count as one made by the function.
  size_t calls_end;          // the firmware calls made up to the return
};

// A firmware whose loaded image comes from a volume: one per case, so that counts, hooks and
// injections start afresh.
class Bench : public LiveFirmware {
 public:
  // The names are looked up on the volume found through this device handle, so the volume has to
  // be in place before any load.
  Bench() { volume.install_on(fw.device_handle()); }

  // The options as raw bytes, the last one ending right before a guard page, so that a read
  // of one byte too many faults.
  Loaded load_bytes(const std::vector<UINT8>& options, uint32_t soft = ANYWHERE,
                    uint32_t hard = ANYWHERE) {
    // Firmware hands the options over 2-byte aligned. An odd size leaves a last byte that
    // belongs to no unit; the byte placed after it is no NUL, so a scan that read the two as a
    // unit would find a name there.
    std::vector<UINT8> placed = options;
    if (placed.size() % 2 != 0) placed.push_back('z');
    GuardedBuffer guard(placed.size() + 16);
    fw.loaded_image().LoadOptions = guard.place(placed.data(), placed.size());
    // The size is that of options, without the added byte: for 9 bytes, 10 are placed and 9
    // announced, so the last one is half a unit.
    fw.loaded_image().LoadOptionsSize = static_cast<uint32_t>(options.size());
    // A bench can be loaded from more than once; clearing here limits messages to this call. The
    // log of calls and the volume's opened names are not cleared.
    fw.clear_output();
    Loaded out;
    out.status = load_files_from_load_options(&fw.loaded_image(), DTB, 8, soft, hard, &out.address,
                                              &out.size);
    out.calls_end = fw.calls().size();
    // The guarded buffer ends with this function, so the image must not keep pointing into it.
    fw.loaded_image().LoadOptions = nullptr;
    fw.loaded_image().LoadOptionsSize = 0;
    out.messages = fw.output_text();
    std::erase(out.messages, '\r');
    EXPECT_EQ(volume.open_handles(), 0u) << "a file or the root directory left open";
    // A success with size 0 has no buffer and takes the other branch together with the failures:
    // in both cases no page may be held.
    if (out.status == EFI_SUCCESS && out.size != 0) {
      const auto* p = reinterpret_cast<const UINT8*>(static_cast<uintptr_t>(out.address));
      out.bytes.assign(p, p + out.size);
      const auto ranges = fw.live_pages();
      EXPECT_EQ(ranges.size(), 1u) << "one buffer, every earlier one given back";
      if (!ranges.empty()) {
        EXPECT_EQ(ranges[0].address, out.address);
        // Rounds up to whole pages: 4200 bytes give (4200 + 4095) / 4096 = 2. The sum is made in
        // 64 bits because a size close to 4 GiB would wrap in 32.
        EXPECT_EQ(ranges[0].pages, (UINT64{out.size} + 0xFFF) / 0x1000)
            << "exactly the pages of the total";
        EXPECT_EQ(ranges[0].type, EfiLoaderData);
      }
      // On success the buffer belongs to the caller, and only its address and size are reported,
      // so the page count is derived from the size. Without this release a second load on the same
      // bench would find two ranges live.
      fw.system_table()->BootServices->FreePages(out.address, (UINT64{out.size} + 0xFFF) / 0x1000);
    } else {
      EXPECT_TRUE(fw.live_pages().empty()) << "pages held after the call";
    }
    EXPECT_TRUE(fw.live_pool().empty());
    return out;
  }
  // Takes the length from the string object, so NUL units inside the options are passed on as
  // well.
  Loaded load(const std::u16string& options, uint32_t soft = ANYWHERE, uint32_t hard = ANYWHERE) {
    std::vector<UINT8> bytes(options.size() * 2);
    // An empty vector may return a null data(), which memcpy does not accept even for zero bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), options.data(), bytes.size());
    return load_bytes(bytes, soft, hard);
  }

  // Looks through the whole log of the bench, so it answers for all loads made so far. A
  // HandleProtocol call counts only if it asked for the file system protocol; the test of c.guid
  // comes first because calls without a GUID have nothing to dereference.
  bool file_system_touched() const {
    for (const auto& c : fw.calls()) {
      const bool file_system = c.guid && *c.guid == EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
      if (c.service == Service::HandleProtocol && file_system) return true;
    }
    return fw.call_count(Service::OpenVolume) != 0;
  }

  // Built from fw, which the base class holds and which therefore exists before this member and
  // outlives it.
  FakeVolume volume{fw};
};

// Each expected name gets a file of 3 bytes, so the total shows that the files were read and not
// just opened: two names must give 6.
TEST(LoadOptionFiles, ScannerFindsTheNames) {
  // Exactly FILE_NAME_LIMIT units. In "dtb=" + long_name + "dtb=z" the name fills units 4 to 258,
  // and the search resumes at unit 259, where the second prefix starts.
  const std::u16string long_name(255, u'a');
  struct Case {
    const char* what;
    // Cases with a NUL inside give the length explicitly (7 and 17 units), as a plain literal
    // would end at the first NUL.
    std::u16string options;
    // An empty name is still a name and is opened: "dtb=/" yields one. "dtb=" at the very end
    // yields none, because a prefix needs at least one unit after it.
    std::vector<std::u16string> names;  // opened, in order
  };
  // clang-format off
  const Case cases[] = {
      {"one name", u"dtb=a.dtb", {u"a.dtb"}},
      {"inside a word", u"xdtb=a", {u"a"}},
      {"after a NUL unit", std::u16string(u"x\0dtb=a", 7), {u"a"}},
      {"two names, '/' stored as '\\'", u"dtb=\\dir/a.dtb dtb=b.dtb", {u"dir\\a.dtb", u"b.dtb"}},
      {"leading '/' units skipped", u"dtb=//x", {u"x"}},
      {"leading '\\' units skipped", u"dtb=\\\\x", {u"x"}},
      {"only separators: an empty name", u"dtb=/", {u""}},
      {"the prefix followed by a space: an empty name, the scan goes on", u"dtb= dtb=b", {u"", u"b"}},
      {"NUL and line feed end names", std::u16string(u"dtb=a\0dtb=b\ndtb=c", 17), {u"a", u"b", u"c"}},
      {"tab and carriage return are copied", u"dtb=a\tb\r", {u"a\tb\r"}},
      {"a prefix right after the prefix belongs to the name", u"dtb=dtb=a", {u"dtb=a"}},
      {"the prefix as the last units", u"dtb=a dtb=", {u"a"}},
      {"255 units, the next search at the 256th", u"dtb=" + long_name + u"dtb=z", {long_name, u"z"}},
      {"separators do not count towards the 255", u"dtb=//" + long_name + u"dtb=z", {long_name, u"z"}},
      {"300 units: the rest holds no prefix", u"dtb=" + long_name + std::u16string(45, u'b'), {long_name}},
      {"case counts", u"DTB=a Dtb=b", {}},
      {"no prefix", u"quiet initrd=x", {}},
      {"only the prefix", u"dtb=", {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    // Files are registered under the name as it is opened, with '\' in place of '/', and under the
    // empty name too, so that each expected Open finds one.
    for (size_t i = 0; i < c.names.size(); ++i)
      bench.volume.add_file(c.names[i], {.contents = contents(3, UINT8(i))});
    const Loaded r = bench.load(c.options);
    EXPECT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(bench.volume.opened_names(), c.names);
    EXPECT_EQ(r.size, 3 * c.names.size());
    EXPECT_EQ(bench.fw.call_count(Service::OpenVolume), c.names.empty() ? 0u : 1u)
        << "the root directory opened once, at the first name";
    EXPECT_EQ(bench.file_system_touched(), !c.names.empty());
    EXPECT_EQ(r.messages, "");
  }
}

TEST(LoadOptionFiles, NoNameTouchesNoFileSystem) {
  // The last two hold the prefix with no unit after it, which counts as naming no file.
  for (const std::u16string options : {u"", u"quiet", u"dtb=", u"xdtb="}) {
    SCOPED_TRACE(narrow(options));
    Bench bench;
    const Loaded r = bench.load(options);
    EXPECT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.address, 0u);
    EXPECT_EQ(r.size, 0u);
    EXPECT_FALSE(bench.file_system_touched());
    // An empty log also rules out a page allocation: the zero results come from the scan alone.
    EXPECT_TRUE(bench.fw.calls().empty());
  }
  // No options at all.
  Bench bench;
  // Calls the function directly, since load_bytes would store a pointer to placed memory; here the
  // image's option fields stay as the new firmware set them.
  uint32_t address = DEAD, size = DEAD;
  EXPECT_EQ(load_files_from_load_options(&bench.fw.loaded_image(), DTB, 8, ANYWHERE, ANYWHERE,
                                         &address, &size),
            EFI_SUCCESS);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(bench.fw.calls().empty());
}

TEST(LoadOptionFiles, OddOptionsSizeLeavesTheLastByteAlone) {
  Bench bench;
  bench.volume.add_file(u"a", {.contents = contents(3, 1)});
  // "dtb=" and a last byte 'a' that belongs to no unit: the prefix has no unit after it.
  std::vector<UINT8> options = {'d', 0, 't', 0, 'b', 0, '=', 0, 'a'};
  // Nine bytes make four whole units, all of them prefix. Rounding the size up instead of down
  // would turn the last byte into the start of a name.
  Loaded r = bench.load_bytes(options);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 0u);
  EXPECT_FALSE(bench.file_system_touched());
  // One unit more and the name is there.
  options.push_back(0);
  // Now 11 bytes: the 0 completes the unit 'a', and 'x' becomes the odd byte, which must not
  // lengthen the name.
  options.push_back('x');
  r = bench.load_bytes(options);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  // The list covers both loads, so it also shows that the first one opened nothing.
  EXPECT_EQ(bench.volume.opened_names(), std::vector<std::u16string>{u"a"});
}

TEST(LoadOptionFiles, NullOutParameters) {
  Bench bench;
  FakeFirmware& fw = bench.fw;
  // The named file exists, so a call that got past the parameter check would reach the firmware
  // and leave entries in the log.
  bench.volume.add_file(u"a", {.contents = contents(3, 1)});
  // LoadOptions points straight into this string, which has to live until both calls are done.
  const std::u16string options = u"dtb=a";
  fw.loaded_image().LoadOptions = const_cast<char16_t*>(options.data());
  fw.loaded_image().LoadOptionsSize = static_cast<uint32_t>(options.size() * 2);
  uint32_t word = DEAD;
  EXPECT_EQ(
      load_files_from_load_options(&fw.loaded_image(), DTB, 8, ANYWHERE, ANYWHERE, nullptr, &word),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      load_files_from_load_options(&fw.loaded_image(), DTB, 8, ANYWHERE, ANYWHERE, &word, nullptr),
      EFI_INVALID_PARAMETER);
  // Each call had word as its valid out-parameter; it keeps its preset value, so neither result is
  // written when the other cannot be.
  EXPECT_EQ(word, DEAD);
  EXPECT_TRUE(fw.calls().empty());
}

// Where the buffer's pages come from and go to, in the order of the calls.
struct PageEvent {
  Service service;  // AllocatePages or FreePages
  UINT64 pages;
  // Lets whole vectors of events be compared. Addresses are left out of the event, as they depend
  // on where the firmware places pages.
  friend bool operator==(const PageEvent&, const PageEvent&) = default;
};

TEST(LoadOptionFiles, OneBufferForSeveralFiles) {
  struct Case {
    const char* what;
    std::vector<size_t> sizes;      // of the files named, in order
    std::vector<PageEvent> events;  // page allocations and releases
    std::vector<UINT64> copied;     // bytes moved from an old buffer at each growth
  };
  // A growth allocates first and frees afterwards, because the old bytes must be copied while both
  // buffers exist. Three files of 5000 bytes show it: totals 5000, 10000 and 15000 need 2, 3 and 4
  // pages. Where the new total still fits the pages held, as 100 + 200 does, no call is made.
  const Case cases[] = {
      {"100 + 200 bytes share one page", {100, 200}, {{Service::AllocatePages, 1}}, {}},
      {"4000 + 200: a second allocation, a copy and the first page released",
       {4000, 200},
       {{Service::AllocatePages, 1}, {Service::AllocatePages, 2}, {Service::FreePages, 1}},
       {4000}},
      {"a page exactly full, then one byte more",
       {4096, 1},
       {{Service::AllocatePages, 1}, {Service::AllocatePages, 2}, {Service::FreePages, 1}},
       {4096}},
      {"an empty file alone: no allocation", {0}, {}, {}},
      {"an empty file between two others", {10, 0, 20}, {{Service::AllocatePages, 1}}, {}},
      {"three growths",
       {5000, 5000, 5000},
       {{Service::AllocatePages, 2},
        {Service::AllocatePages, 3},
        {Service::FreePages, 2},
        {Service::AllocatePages, 4},
        {Service::FreePages, 3}},
       {5000, 10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    std::u16string options;
    std::vector<UINT8> expected;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const std::u16string name = u"f" + std::u16string(1, char16_t(u'0' + i)) + u".dtb";
      // Seeds 0x10, 0x20 and so on make files of equal size differ, so two files stored in the
      // wrong order are noticed.
      const auto bytes = contents(c.sizes[i], UINT8(0x10 * (i + 1)));
      bench.volume.add_file(name, {.contents = bytes});
      expected.insert(expected.end(), bytes.begin(), bytes.end());
      // The space ends the name; without it the next prefix would be read as part of this one.
      options += u"dtb=" + name + u" ";
    }
    const Loaded r = bench.load(options);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.size, expected.size());
    EXPECT_EQ(r.bytes, expected) << "each file right after the one before";
    if (expected.empty()) {
      EXPECT_EQ(r.address, 0u);
    }
    std::vector<PageEvent> events;
    for (size_t i = 0; i < r.calls_end; ++i) {
      const auto& call = bench.fw.calls()[i];
      if (call.service == Service::AllocatePages) {
        EXPECT_EQ(call.args[0], AllocateMaxAddress);
        EXPECT_EQ(call.args[1], EfiLoaderData);
        // The page count is the third argument of AllocatePages but the second of FreePages.
        events.push_back({call.service, call.args[2]});
      } else if (call.service == Service::FreePages) {
        events.push_back({call.service, call.args[1]});
      }
    }
    EXPECT_EQ(events, c.events);
  }
}

TEST(LoadOptionFiles, EveryReadAsksForAllThatIsMissing) {
  Bench bench;
  FakeFirmware& fw = bench.fw;
  bench.volume.add_file(u"a", {.contents = contents(300, 3), .read_limit = 128});
  std::vector<UINTN> asked;
  // The size has to be noted while the call is being made: Read replaces it with the number of
  // bytes delivered.
  fw.on_call(Service::FileRead,
             [&] { asked.push_back(*reinterpret_cast<UINTN*>(fw.calls().back().args[1])); });
  const Loaded r = bench.load(u"dtb=a");
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, contents(300, 3));
  // With at most 128 bytes per read, 300 - 128 leaves 172 and 172 - 128 leaves 44.
  EXPECT_EQ(asked, (std::vector<UINTN>{300, 172, 44}));
}

TEST(LoadOptionFiles, SoftAndHardLimits) {
  // Both limits are offsets from the RAM base and name the last usable byte, hence the - 1. The
  // base is added for the call and subtracted again from the recorded attempts.
  constexpr uint32_t SOFT = 0x1000000 - 1;  // above the fake's RAM base
  constexpr uint32_t HARD = 0x4000000 - 1;
  struct Case {
    const char* what;
    // The last case passes the two swapped, so its single attempt must use the lower, hard limit.
    uint32_t soft, hard;
    // The first entry answers the first AllocatePages and so on; attempts beyond the list are
    // served normally.
    std::vector<EFI_STATUS> answers;  // injected, attempt by attempt
    std::vector<uint32_t> limits;     // the highest addresses asked for, attempt by attempt
    EFI_STATUS status;
  };
  // clang-format off
  const Case cases[] = {
      {"soft first", SOFT, HARD, {}, {SOFT}, EFI_SUCCESS},
      {"out of resources below soft: hard next", SOFT, HARD, {EFI_OUT_OF_RESOURCES}, {SOFT, HARD}, EFI_SUCCESS},
      {"not found below soft is final", SOFT, HARD, {EFI_NOT_FOUND}, {SOFT}, EFI_NOT_FOUND},
      {"the last attempt's status", SOFT, HARD, {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR}, {SOFT, HARD},
       EFI_DEVICE_ERROR},
      {"equal limits: one attempt", HARD, HARD, {EFI_OUT_OF_RESOURCES}, {HARD}, EFI_OUT_OF_RESOURCES},
      {"soft above hard: hard only", HARD, SOFT, {}, {SOFT}, EFI_SUCCESS},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    const auto base = static_cast<uint32_t>(bench.fw.ram_base());
    bench.volume.add_file(u"a", {.contents = contents(5000, 9)});
    for (size_t i = 0; i < c.answers.size(); ++i) {
      bench.fw.fail_call(Service::AllocatePages, c.answers[i], unsigned(i + 1));
    }
    Loaded r;
    std::vector<PageAllocation> attempts;
    {
      // AllocatePages takes the limit in the same variable that later receives the address, so the
      // limits are taken from what the spy recorded. The spy lasts for this block only, and its
      // list is copied out before it goes.
      BootServicesSpy spy(system_table);
      r = bench.load(u"dtb=a", base + c.soft, base + c.hard);
      attempts = spy.allocations;
    }
    EXPECT_EQ(r.status, c.status);
    std::vector<uint32_t> limits;
    for (const auto& a : attempts) {
      // 5000 bytes need two pages, and a retry has to ask for the same amount.
      EXPECT_EQ(a.pages, 2u);
      limits.push_back(static_cast<uint32_t>(a.address) - base);
    }
    EXPECT_EQ(limits, c.limits);
    if (c.status == EFI_SUCCESS) {
      // The last byte of the two pages may lie on the limit itself, but not past it.
      EXPECT_LE(r.address + UINT64{0x2000} - 1, base + limits.back());
    } else {
      // One message is expected even when both attempts fail, so the first failure must stay
      // silent.
      EXPECT_EQ(r.messages, "EFI stub: ERROR: Failed to allocate memory for files\n");
      EXPECT_EQ(r.address, DEAD);
      EXPECT_EQ(r.size, DEAD);
    }
  }
}

// A failure while the second of two files is loaded, or earlier: its message, its status and
// what was released, in order, after the failing call.
TEST(LoadOptionFiles, FailuresReleaseWhatIsHeld) {
  struct Case {
    const char* what;
    // Decides whether the second file, mostly 200 bytes, makes the buffer grow: 100 + 200 stays in
    // one page, while 4000 + 200 needs a second allocation.
    size_t first_size;
    FakeFile second;  // dir\b.dtb
    Service service;  // the call at which it fails, nth of its kind
    // Counted from 1 over both files. The first file takes one Read, so Read 2 is the second
    // file's first. For the file that shrank, Read 2 brings its 50 bytes and Read 3 brings none,
    // which is where the load gives up.
    unsigned nth;
    // Empty when the file's own data causes the failure; service and nth then name the last call
    // before the function gives up. A total of 0xFFFFF001 stops right after GetInfo, while
    // 0xFFFFF000 is still accepted and fails at AllocatePages.
    std::optional<EFI_STATUS> injected;
    EFI_STATUS status;
    const char* message;
    // Lists only what was held at that moment: nothing before the volume is open, and no buffer
    // while the first file is being opened.
    std::vector<std::string>
        releases;  // "file", "root", "buffer" (all pages held at the failing call)
  };
  const std::vector<UINT8> b = contents(200, 0x40);
  const char* const read_failed = "EFI stub: ERROR: Failed to read file\n";
  // clang-format off
  const Case cases[] = {
      {"no file system on the device", 100, {.contents = b}, Service::HandleProtocol, 1, EFI_UNSUPPORTED,
       EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to handle fs_proto\n", {}},
      {"the volume does not open", 100, {.contents = b}, Service::OpenVolume, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
       "EFI stub: ERROR: Failed to open volume\n", {}},
      {"the first file does not open", 100, {.contents = b}, Service::FileOpen, 1, EFI_NOT_FOUND, EFI_NOT_FOUND,
       "EFI stub: ERROR: Failed to open file: a.dtb\n", {"root"}},
      {"the second file does not open", 100, {.contents = b}, Service::FileOpen, 2, EFI_NOT_FOUND, EFI_NOT_FOUND,
       "EFI stub: ERROR: Failed to open file: dir\\b.dtb\n", {"root", "buffer"}},
      {"no information on the second file", 100, {.contents = b}, Service::FileGetInfo, 2, EFI_DEVICE_ERROR,
       EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to get file info\n", {"file", "root", "buffer"}},
      {"no memory for the growth: the old buffer goes", 4000, {.contents = b}, Service::AllocatePages, 2,
       EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\n",
       {"file", "root", "buffer"}},
      {"a read fails after the growth: the new buffer goes", 4000, {.contents = b}, Service::FileRead, 2,
       EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, read_failed, {"file", "root", "buffer"}},
      {"a read fails in the shared page", 100, {.contents = b}, Service::FileRead, 2, EFI_DEVICE_ERROR,
       EFI_DEVICE_ERROR, read_failed, {"file", "root", "buffer"}},
      {"the file shrank after GetInfo", 100, {.contents = contents(50, 0x40), .info_size = 200}, Service::FileRead,
       3, std::nullopt, EFI_LOAD_ERROR, read_failed, {"file", "root", "buffer"}},
      {"a read that brings nothing before the end", 100, {.contents = b, .empty_reads = 1}, Service::FileRead, 2,
       std::nullopt, EFI_LOAD_ERROR, read_failed, {"file", "root", "buffer"}},
      {"a read reports more than it was asked for", 100, {.contents = b, .over_report = 1}, Service::FileRead, 2,
       std::nullopt, EFI_LOAD_ERROR, read_failed, {"file", "root", "buffer"}},
      {"a FileSize of 4 GiB or more", 100, {.contents = b, .info_size = (1ull << 32) + 200}, Service::FileGetInfo, 2,
       std::nullopt, EFI_BAD_BUFFER_SIZE, read_failed, {"file", "root", "buffer"}},
      {"a total one byte past 0xFFFFF000", 4000, {.contents = b, .info_size = 0xFFFFF000 - 4000 + 1},
       Service::FileGetInfo, 2, std::nullopt, EFI_BAD_BUFFER_SIZE, read_failed, {"file", "root", "buffer"}},
      {"a total of 0xFFFFF000 is asked for", 4000, {.contents = b, .info_size = 0xFFFFF000 - 4000},
       Service::AllocatePages, 2, std::nullopt, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to allocate memory for files\n", {"file", "root", "buffer"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    FakeFirmware& fw = bench.fw;
    bench.volume.add_file(u"a.dtb", {.contents = contents(c.first_size, 0x20)});
    bench.volume.add_file(u"dir\\b.dtb", c.second);
    if (c.injected) fw.fail_call(c.service, *c.injected, c.nth);
    // At the failing call: what is held then, and where the releases begin.
    std::vector<fake_efi::PageRange> held;
    std::optional<size_t> failing_call;
    // The running call is already in the log, so its index is size() - 1. Pages are noted here
    // because the releases that follow empty the list: after a growth this is the new buffer,
    // during a failed one the old.
    fw.on_call(c.service, [&, service = c.service, nth = c.nth] {
      if (fw.call_count(service) == nth) {
        held = fw.live_pages();
        failing_call = fw.calls().size() - 1;
      }
    });
    const Loaded r = bench.load(u"dtb=a.dtb dtb=dir/b.dtb");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.messages, c.message);
    EXPECT_EQ(r.address, DEAD) << "the results are written on success only";
    EXPECT_EQ(r.size, DEAD);
    // Stops the case here, as the loop below dereferences failing_call.
    ASSERT_TRUE(failing_call.has_value()) << "the failing call was not made";

    // The handles by what the calls did with them: Open is called on the root, Read and
    // GetInfo on a file.
    std::vector<std::string> releases;
    UINT64 root = 0;
    for (size_t i = 0; i < r.calls_end; ++i) {
      const auto& call = fw.calls()[i];
      // Comes before the skip because the Open calls precede the failing call or are that call;
      // after it the root would remain 0 and its Close would be taken for a file's.
      if (call.service == Service::FileOpen) root = call.args[0];
      if (i <= *failing_call) continue;
      if (call.service == Service::FileClose) {
        releases.push_back(call.args[0] == root ? "root" : "file");
      } else if (call.service == Service::FreePages) {
        // A release counts as the buffer only if one range was held and both its address and its
        // full page count match, so a partial release is told apart.
        const bool whole_buffer =
            held.size() == 1 && call.args[0] == held[0].address && call.args[1] == held[0].pages;
        releases.push_back(whole_buffer ? "buffer" : "other pages");
      } else if (call.service == Service::AllocatePages) {
        // No case expects this entry, so an allocation attempted after the failure makes the
        // comparison fail.
        releases.push_back("allocation");
      }
    }
    EXPECT_EQ(releases, c.releases);
  }
}

}  // namespace
