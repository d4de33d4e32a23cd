// The rebuilt device tree: what goes into it, what stays from the source, and the failures
// before the exit. Every tree is read through both device-tree libraries.
#include "uefi/handoff/tree_rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "uefi/core/system_table.h"
#include "uefi/handoff/test/prepare_run.h"
#include "uefi/handoff/test/tree_check.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::Service;
using prepare_run::Args;
using prepare_run::CALLER_TREE_ADDRESS;
using tree_check::TreeReader;

// Before the exit, each memory-map property holds a value of its final width with every bit set:
// 64 bits for the map's start, 32 bits for its size, descriptor size and descriptor version.
// Because the width is already right, the real values can later overwrite these without moving
// anything in the tree.
constexpr uint64_t ALL_ONES_64 = ~0ull;
constexpr uint32_t ALL_ONES_32 = ~0u;

// Builds the complete console output expected from a run, so that comparing it with EXPECT_EQ also
// catches an extra, missing or reordered message. For example, messages({"a", "b"}) gives "EFI
// stub: a\r\nEFI stub: b\r\n".
std::string messages(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) out += std::string("EFI stub: ") + line + "\r\n";
  return out;
}

// Printed after the first memory map has been read and before the tree buffer is allocated: in
// FailuresBeforeTheExit the two memory-map failures come without it, and the failures from the
// tree buffer on come after it.
const std::string EXITING = "Exiting boot services...";
const char* const CONSTRUCT = "ERROR: Unable to construct new device tree.";

// Works on a copy, so the caller's order stays as it was. Duplicates are kept, so a property that
// is present twice makes a comparison of names fail.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A packed tree has no room behind its strings block.
bool is_packed(const std::vector<uint8_t>& tree) {
  // Header fields are big-endian 32-bit words, put together byte by byte whatever the host's byte
  // order: the bytes 00 00 01 20 read as 0x120. The last word used lies at offset 32, so the tree
  // must hold at least 36 bytes.
  const auto word = [&](size_t offset) {
    return uint32_t{tree[offset]} << 24 | uint32_t{tree[offset + 1]} << 16 |
           uint32_t{tree[offset + 2]} << 8 | tree[offset + 3];
  };
  // For example, a strings block of 0x80 bytes at offset 0x200 needs a totalsize of 0x280; spare
  // room left for editing would make it larger.
  return word(4) == word(12) + word(32);  // totalsize == off_dt_strings + size_dt_strings
}

class TreeRebuildTest : public ::testing::Test {
 protected:
  void SetUp() override { prepare_run::reset_settings(); }
  // The firmware models are locals of the test bodies and are gone by now, so the global pointer
  // must not carry over into the next test.
  void TearDown() override { system_table = nullptr; }
};

// Trees from nothing: the root's cell counts, no reservations, and in /chosen exactly the
// properties the call has values for, the memory-map ones as placeholders until the exit.
TEST_F(TreeRebuildTest, TreeFromNothing) {
  struct Case {
    const char* command_line;
    uint64_t initrd_start, initrd_size;
    std::vector<std::string> extra;  // besides the system table and the memory-map properties
  };
  // A null and an empty command line have the same expectation: no bootargs property at all,
  // rather than an empty one.
  const Case cases[] = {
      {nullptr, 0, 0, {}},
      {"", 0, 0, {}},
      {"root=/dev/vda console=ttyAMA0", 0, 0, {"bootargs"}},
      {nullptr, 0x48000000, 0x100000, {"orvik,initrd-start", "orvik,initrd-end"}},
      {"quiet", 0x48000000, 0x100000, {"bootargs", "orvik,initrd-start", "orvik,initrd-end"}},
      {nullptr, 0x48000000, 0, {}},  // a start without a size is no initial RAM disk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "command line " << (c.command_line ? c.command_line : "(null)")
                 << ", initrd size " << c.initrd_size);
    // A new model for each case, so that output and recorded calls don't add up across the loop.
    FakeFirmware fw;
    const auto r =
        prepare_run::run(fw, {c.command_line, c.initrd_start, c.initrd_size, nullptr, 0});
    ASSERT_EQ(r.status, EFI_SUCCESS);
    // An ASSERT, since the checks below read the tree's bytes directly. `built` is the tree as it
    // was before the exit, with the placeholders still in it, while r.tree() is the one handed
    // over.
    ASSERT_FALSE(r.built.empty());
    EXPECT_EQ(r.output, messages({EXITING.c_str()}));
    EXPECT_TRUE(is_packed(r.built));

    std::vector<std::string> expected = {"orvik,uefi-system-table", "orvik,uefi-mmap-start",
                                         "orvik,uefi-mmap-size", "orvik,uefi-mmap-desc-size",
                                         "orvik,uefi-mmap-desc-ver"};
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    // Comparing the full list of names also shows what is absent, such as initrd properties for a
    // start without a size.
    EXPECT_EQ(sorted(tree_check::property_names(r.built.data(), "/chosen")), sorted(expected));
    EXPECT_EQ(sorted(tree_check::property_names(r.built.data(), "/")),
              sorted({"#address-cells", "#size-cells"}));
    for (const FdtApi* api : tree_check::both_libraries()) {
      SCOPED_TRACE(api->name);
      const TreeReader t(*api, r.built.data());
      EXPECT_EQ(t.check_header(), 0);
      EXPECT_EQ(t.reservations(), 0);
      EXPECT_EQ(t.u32("/", "#address-cells"), 2u);
      EXPECT_EQ(t.u32("/", "#size-cells"), 2u);
      EXPECT_EQ(t.u64("/chosen", "orvik,uefi-system-table"),
                reinterpret_cast<uint64_t>(fw.system_table()));
      EXPECT_EQ(t.u64("/chosen", "orvik,uefi-mmap-start"), ALL_ONES_64);
      EXPECT_EQ(t.u32("/chosen", "orvik,uefi-mmap-size"), ALL_ONES_32);
      EXPECT_EQ(t.u32("/chosen", "orvik,uefi-mmap-desc-size"), ALL_ONES_32);
      EXPECT_EQ(t.u32("/chosen", "orvik,uefi-mmap-desc-ver"), ALL_ONES_32);
      if (c.command_line != nullptr && c.command_line[0] != '\0') {
        EXPECT_EQ(t.string("/chosen", "bootargs"), c.command_line);
      }
      if (c.initrd_size != 0) {
        EXPECT_EQ(t.u64("/chosen", "orvik,initrd-start"), c.initrd_start);
        // The end is exclusive, the first address past the RAM disk: 0x48000000 + 0x100000 gives
        // 0x48100000.
        EXPECT_EQ(t.u64("/chosen", "orvik,initrd-end"), c.initrd_start + c.initrd_size);
      }
    }
    // The exit wrote the placeholders in place: the handed-over tree is as packed and as long.
    EXPECT_EQ(tree_check::totalsize(r.tree()), r.built.size());
    // The length after packing, not the size of the buffer that the tree was built in.
    EXPECT_LT(r.built.size(), NEW_TREE_SIZE);
  }
}

// The sum must be made in 64 bits: 0xFFFFF000 + 0x2000 is 0x100001000, which 32 bits would cut to
// 0x1000. The values are read from the handed-over tree, so they must also have survived the exit.
TEST_F(TreeRebuildTest, InitrdEndPastFourGiB) {
  FakeFirmware fw;
  const auto r = prepare_run::run(fw, {nullptr, 0xFFFFF000, 0x2000, nullptr, 0});
  ASSERT_EQ(r.status, EFI_SUCCESS);
  for (const FdtApi* api : tree_check::both_libraries()) {
    SCOPED_TRACE(api->name);
    const TreeReader t(*api, r.tree());
    EXPECT_EQ(t.u64("/chosen", "orvik,initrd-start"), 0xFFFFF000u);
    EXPECT_EQ(t.u64("/chosen", "orvik,initrd-end"), 0x100001000u);
  }
}

// A source with reservations and its own /chosen: no reservation is left, written properties
// replace the source's (whatever their length there), all others stay, and the root keeps the
// source's cell counts.
TEST_F(TreeRebuildTest, SourceChosenIsUpdated) {
  struct Case {
    const char* what;
    const char* command_line;
    uint64_t initrd_size;
  };
  const Case cases[] = {
      {"command line and initrd", "console=ttyAMA0", 0x200000},
      {"empty command line, no initrd", "", 0},
      {"no command line", nullptr, 0},
  };
  const auto source = tree_check::source_tree("with_chosen");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFirmware fw;
    // The start address is passed in every case, also with size 0, where it must not replace the
    // source's own initrd properties.
    const auto r = prepare_run::run(fw, {c.command_line, 0x46000000, c.initrd_size, source.data(),
                                         static_cast<uint32_t>(source.size())});
    ASSERT_EQ(r.status, EFI_SUCCESS);
    ASSERT_FALSE(r.built.empty());
    const bool written_args = c.command_line != nullptr && c.command_line[0] != '\0';
    // The list is the same for all three cases because the source already has bootargs and both
    // initrd properties: writing them replaces a value and adds no second entry, and not writing
    // them leaves the source's.
    EXPECT_EQ(
        sorted(tree_check::property_names(r.built.data(), "/chosen")),
        sorted({"bootargs", "stdout-path", "linux,initrd-start", "orvik,initrd-start",
                "orvik,initrd-end", "orvik,uefi-mmap-size", "orvik,uefi-system-table", "kaslr-seed",
                "orvik,uefi-mmap-start", "orvik,uefi-mmap-desc-size", "orvik,uefi-mmap-desc-ver"}));
    for (const FdtApi* api : tree_check::both_libraries()) {
      SCOPED_TRACE(api->name);
      const TreeReader t(*api, r.built.data());
      EXPECT_EQ(t.check_header(), 0);
      EXPECT_EQ(t.reservations(), 0);
      // A tree made from nothing gets 2 here, so a 1 shows that the source's root was not
      // overwritten with those defaults.
      EXPECT_EQ(t.u32("/", "#address-cells"), 1u);
      EXPECT_EQ(t.string("/", "model"), "Orvik test board");
      EXPECT_TRUE(t.has_node("/memory@40000000"));
      EXPECT_EQ(t.string("/chosen", "bootargs"),
                written_args ? c.command_line : "console=ttyS0 root=/dev/mmcblk0p2");
      EXPECT_EQ(t.string("/chosen", "stdout-path"), "/pl011@9000000");
      EXPECT_EQ(t.u32("/chosen", "linux,initrd-start"), 0x48000000u);
      EXPECT_EQ(t.u64("/chosen", "kaslr-seed"), 0x0102030405060708u);
      // With a size given, the range is 0x46000000 to 0x46000000 + 0x200000 = 0x46200000; without
      // one, the source's 0x44000000 to 0x44200000 stays.
      EXPECT_EQ(t.u64("/chosen", "orvik,initrd-start"), c.initrd_size ? 0x46000000u : 0x44000000u);
      EXPECT_EQ(t.u64("/chosen", "orvik,initrd-end"), c.initrd_size ? 0x46200000u : 0x44200000u);
      EXPECT_EQ(t.u64("/chosen", "orvik,uefi-system-table"),
                reinterpret_cast<uint64_t>(fw.system_table()));
      EXPECT_EQ(t.u32("/chosen", "orvik,uefi-mmap-size"), ALL_ONES_32)
          << "4 bytes now, not the source's 8";
    }
  }
}

TEST_F(TreeRebuildTest, SourceWithoutChosenGetsOne) {
  const auto source = tree_check::source_tree("without_chosen");
  FakeFirmware fw;
  // The source size 0 means unknown, so the tree's length has to come from its own header.
  const auto r = prepare_run::run(fw, {"x", 0, 0, source.data(), 0});
  ASSERT_EQ(r.status, EFI_SUCCESS);
  for (const FdtApi* api : tree_check::both_libraries()) {
    SCOPED_TRACE(api->name);
    const TreeReader t(*api, r.tree());
    EXPECT_EQ(t.check_header(), 0);
    EXPECT_EQ(t.reservations(), 0);
    EXPECT_EQ(t.string("/chosen", "bootargs"), "x");
    EXPECT_EQ(t.string("/cpus/cpu@0", "compatible"), "arm,cortex-a15");
  }
}

// The source's size against its header's totalsize: 0 means unknown, and a size below it is a
// truncated file.
TEST_F(TreeRebuildTest, SourceSizeCheck) {
  const auto source = tree_check::source_tree("with_chosen");
  const uint32_t total = tree_check::totalsize(source.data());
  // Only if the two are equal is total - 1 really one byte short of the tree. For total + 4096 the
  // vector still holds just `total` bytes, so the code under test must not read the source beyond
  // its totalsize.
  ASSERT_EQ(total, source.size());
  struct Case {
    uint32_t size;
    bool accepted;
  };
  const Case cases[] = {
      {0, true}, {total, true}, {total + 4096, true}, {total - 1, false}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source size " << c.size);
    FakeFirmware fw;
    const auto r = prepare_run::run(fw, {nullptr, 0, 0, source.data(), c.size});
    if (c.accepted) {
      EXPECT_EQ(r.status, EFI_SUCCESS);
      EXPECT_EQ(r.output, messages({EXITING.c_str()}));
    } else {
      EXPECT_EQ(r.status, EFI_LOAD_ERROR);
      // Even a claimed size of 1 gives the truncation message and not the one for a bad header:
      // the header is read from the source whatever size is passed.
      EXPECT_EQ(r.output,
                messages({EXITING.c_str(), "ERROR: Truncated device tree! foo!", CONSTRUCT}));
    }
  }
}

// The buffer that the first memory map was read into.
UINT64 first_map_buffer(const FakeFirmware& fw) {
  for (const auto& call : fw.calls()) {
    // The recorded arguments follow the service's parameter order, in which the map pointer comes
    // second, after the size. The first call must already carry the buffer; a call with a null
    // map, made only to learn the size, would give 0 here and fail the comparison with the freed
    // block.
    if (call.service == Service::GetMemoryMap) return call.args[1];
  }
  return 0;
}

// A source of `bytes` bytes once packed, made by the system's libfdt: one node holding one
// large property.
std::vector<uint8_t> large_source(uint32_t bytes) {
  // libfdt edits the tree in place and fails when the buffer is full, hence the spare 4096 bytes
  // until it is packed.
  std::vector<uint8_t> tree(bytes + 4096);
  EXPECT_EQ(LIBFDT_API.create_empty_tree(tree.data(), static_cast<int>(tree.size())), 0);
  const int node = LIBFDT_API.add_subnode(tree.data(), 0, "blob");
  // The 0x80 bytes held back make room for the header, the node, the property's record and the
  // names. `bytes` must be greater than 0x80, or the unsigned subtraction wraps.
  std::vector<uint8_t> value(bytes - 0x80, 0x5A);
  // These checks are EXPECTs because a fatal ASSERT can't be used in a function that returns a
  // value.
  EXPECT_EQ(
      LIBFDT_API.setprop(tree.data(), node, "data", value.data(), static_cast<int>(value.size())),
      0);
  EXPECT_EQ(LIBFDT_API.pack(tree.data()), 0);
  // Cuts the vector to the packed length, so that its size() can be passed as an exact source
  // size.
  tree.resize(tree_check::totalsize(tree.data()));
  return tree;
}

// Each failure before the exit: its messages, what is released (and in which order), the
// status, and the caller's tree-address variable.
TEST_F(TreeRebuildTest, FailuresBeforeTheExit) {
  // Long enough for a whole header but without its magic number. Its totalsize would read as
  // 0x5A5A5A5A, far more than the 64 bytes passed, so the expected message also shows that the
  // header is checked before the size.
  const std::vector<uint8_t> garbage(64, 0x5A);
  const auto truncated = tree_check::source_tree("with_chosen");
  // The property value alone is 0x200000 + 0x100 - 0x80 = 0x200080 bytes, more than the 2 MiB
  // buffer.
  const auto too_big = large_source(NEW_TREE_SIZE + 0x100);
  // This one fits the buffer, but the value takes 0x1FFF40 bytes and leaves 0xC0 for the tree's
  // own structure and everything that has to be added. The failure therefore comes while
  // properties are written, not when the source is taken over.
  const auto no_room = large_source(NEW_TREE_SIZE - 0x40);
  ASSERT_LE(too_big.size(), NEW_TREE_SIZE + 0x200);
  struct Case {
    const char* what;
    // Empty when the source itself causes the failure; calling an empty std::function would throw,
    // hence the test before the call.
    std::function<void(FakeFirmware&)> arm;
    const std::vector<uint8_t>* source;
    uint32_t source_size;
    std::string output;
    // Failures of the first memory map reach the caller with the firmware's own status; those from
    // the tree buffer on are all reported as EFI_LOAD_ERROR.
    EFI_STATUS status;
    bool tree_allocated;  // the variable then names the freed tree
  };
  const Case cases[] = {
      {"first memory map",
       [](FakeFirmware& fw) { fw.fail_call(Service::GetMemoryMap, EFI_DEVICE_ERROR); }, nullptr, 0,
       messages({"ERROR: Unable to retrieve UEFI memory map."}), EFI_DEVICE_ERROR, false},
      {"first map's buffer",
       [](FakeFirmware& fw) { fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES); }, nullptr,
       0, messages({"ERROR: Unable to retrieve UEFI memory map."}), EFI_OUT_OF_RESOURCES, false},
      {"tree buffer",
       [](FakeFirmware& fw) { fw.fail_call(Service::AllocatePages, EFI_OUT_OF_RESOURCES); },
       nullptr, 0,
       messages({EXITING.c_str(), "ERROR: Unable to allocate memory for new device tree."}),
       EFI_LOAD_ERROR, false},
      {"source header", nullptr, &garbage, 64,
       messages({EXITING.c_str(), "ERROR: Device Tree header not valid!", CONSTRUCT}),
       EFI_LOAD_ERROR, true},
      {"source truncated", nullptr, &truncated, static_cast<uint32_t>(truncated.size() - 1),
       messages({EXITING.c_str(), "ERROR: Truncated device tree! foo!", CONSTRUCT}), EFI_LOAD_ERROR,
       true},
      {"source larger than the buffer", nullptr, &too_big, 0,
       messages({EXITING.c_str(), CONSTRUCT}), EFI_LOAD_ERROR, true},
      {"no room left for the properties", nullptr, &no_room, static_cast<uint32_t>(no_room.size()),
       messages({EXITING.c_str(), CONSTRUCT}), EFI_LOAD_ERROR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFirmware fw;
    if (c.arm) c.arm(fw);
    // A command line and a RAM disk are given in every case, so that the source with little room
    // left has the full set of properties to take in.
    const auto r = prepare_run::run(fw, {"console=ttyAMA0", 0x48000000, 0x1000,
                                         c.source ? c.source->data() : nullptr, c.source_size});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(fw.call_count(Service::ExitBootServices), 0u);
    EXPECT_TRUE(fw.live_pool().empty());
    EXPECT_TRUE(fw.live_pages().empty());
    if (!c.tree_allocated) {
      EXPECT_EQ(r.tree_address, CALLER_TREE_ADDRESS);
      continue;
    }
    // The tree's 512 pages go first, then the first map's buffer.
    const auto& calls = fw.calls();
    // Keeps calls.size() - 2 below from wrapping around when too few calls were recorded.
    ASSERT_GE(calls.size(), 2u);
    const auto& free_pages = calls[calls.size() - 2];
    EXPECT_EQ(free_pages.service, Service::FreePages);
    EXPECT_EQ(free_pages.args, (std::vector<UINT64>{r.tree_address, NEW_TREE_SIZE / 4096}));
    EXPECT_EQ(calls.back().service, Service::FreePool);
    EXPECT_EQ(calls.back().args, std::vector<UINT64>{first_map_buffer(fw)});
  }
}

// The tree buffer: 2 MiB of EfiLoaderData pages anywhere below 4 GiB, page-aligned.
TEST_F(TreeRebuildTest, TreeBufferAllocation) {
  FakeFirmware fw;
  const auto r = prepare_run::run(fw, {});
  ASSERT_EQ(r.status, EFI_SUCCESS);
  std::vector<fake_efi::Call> allocations;
  for (const auto& call : fw.calls()) {
    if (call.service == Service::AllocatePages) allocations.push_back(call);
  }
  // Exactly one page allocation, so the tree is not built in one buffer and moved to another; it
  // also guards the indexing below.
  ASSERT_EQ(allocations.size(), 1u);
  EXPECT_EQ(allocations[0].args[0], AllocateMaxAddress);
  EXPECT_EQ(allocations[0].args[1], EfiLoaderData);
  EXPECT_EQ(allocations[0].args[2], NEW_TREE_SIZE / 4096);
  EXPECT_EQ(r.tree_address % 4096, 0u);
}

}  // namespace
