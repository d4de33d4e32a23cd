/*
 * Builds a fake firmware from a Scene, calls uefi_boot_entry on it and classifies the memory that
 * is still allocated afterwards. A run ends either with the entry's status or in the uefi_reentry
 * defined at the end, which stores its arguments and throws back to World::run. The image's
 * globals are shared between worlds, so only one World should exist at a time. Choose the payload
 * with set_kernel_size before the run, and call sort_leftovers while the World is still alive.
 */
#include "uefi/core/test/entry_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "arch/cpu_regs.h"
#include "efi/config_tables.h"
#include "efi/guids.h"
#include "uefi/core/boot_options.h"
#include "uefi/core/cpu_state.h"
#include "uefi/core/reentry.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/framebuffer_options.h"
#include "uefi/handoff/test/prepare_run.h"
#include "uefi/handoff/test/tcg_log_builder.h"
#include "uefi/handoff/test/tree_check.h"

extern "C" EFI_STATUS uefi_boot_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* table);

// The image's payload and its size word as the link lays them out, the word directly after
// the stream's last byte; here writable, so that a test can choose both.
constexpr size_t PAYLOAD_BYTES = 64;
// One assembly block fixes the size word's place; two C++ arrays could be laid out apart. The 64
// must equal PAYLOAD_BYTES.
asm(".pushsection .data\n"
    ".balign 4\n"
    ".globl CompressedPayload\n"
    "CompressedPayload: .space 64\n"
    ".globl UncompressedSizeWord\n"
    "UncompressedSizeWord: .space 4\n"
    ".popsection\n");
extern "C" uint8_t CompressedPayload[PAYLOAD_BYTES];
extern "C" uint8_t UncompressedSizeWord[4];

namespace entry_run {

namespace {

using fake_efi::FakeFirmware;

// Thrown by the recorder in place of the start-up code, caught by World::run.
struct ReentryReached {};
// ReentryReached carries nothing, so the arguments travel through this variable: uefi_reentry sets
// it just before the throw and World::run copies it in the catch.
std::optional<Reentry> recorded;

std::vector<uint8_t> read_fixture(const char* name) {
  std::ifstream in(std::string(ENTRY_TREE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A copy of the bytes in the firmware's own memory (below 4 GiB, where the image can reach it),
// which stays the firmware's.
void* firmware_copy(FakeFirmware& fw, const void* bytes, size_t size) {
  void* const block = fw.firmware_pool(EfiBootServicesData, size);
  std::memcpy(block, bytes, size);
  fw.keep(block);
  return block;
}

}  // namespace

std::vector<uint8_t> file_tree() { return read_fixture("named_file.dtb"); }
std::vector<uint8_t> firmware_tree() { return read_fixture("firmware.dtb"); }

std::vector<uint8_t> initrd_bytes() {
  // 12288 + 123 = 12411 bytes, so the last of four pages is only partly filled. The pattern starts
  // 1, 8, 15 and repeats every 256 bytes.
  std::vector<uint8_t> bytes(3 * EFI_PAGE_SIZE + 123);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

namespace {

tcg_log::Log tcg_events() {
  using namespace tcg_log;
  return log_of({spec_id_header(SHA1_SHA256), event2(0, EV_POST_CODE, SHA1_SHA256, 16)});
}

}  // namespace

std::vector<uint8_t> tcg_log() { return tcg_events().bytes; }

namespace {

uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  while (n-- != 0) {
    crc ^= *p++;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void put_le32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Appends a variable-length integer, seven bits a byte from the low end, with 0x80 set while more
// follow: 300 becomes 0xAC 0x02. The do loop gives zero its one byte.
void put_number(std::vector<uint8_t>& out, uint32_t value) {
  do {
    out.push_back(static_cast<uint8_t>((value & 0x7F) | (value > 0x7F ? 0x80 : 0)));
    value >>= 7;
  } while (value != 0);
}

}  // namespace

void set_kernel_size(uint32_t size, std::optional<uint32_t> recorded) {
  // The stream: its header, one block that fills the room, the index recording that block,
  // the footer. Only its tail is read before the decode, which the test never runs.
  std::vector<uint8_t> index = {0x00, 0x01};
  // The index size must be known before the block size, which the index itself records. The
  // probe's 0x20 only holds that number's place: block comes out as 28 or 32, one byte either way.
  // With 0x800000 recorded, the number takes 4 bytes and the probe 7, padded to 8, and the CRC
  // makes 12; block is then 64 - 12 - 12 - 12 = 28.
  const size_t index_bytes = [&] {
    std::vector<uint8_t> probe = {0x00, 0x01, 0x20};
    put_number(probe, recorded.value_or(size));
    return (probe.size() + 3) / 4 * 4 + 4;
  }();
  const uint32_t block = static_cast<uint32_t>(PAYLOAD_BYTES - 12 - 12 - index_bytes);
  put_number(index, block);
  put_number(index, recorded.value_or(size));
  // The zero padding comes first because the CRC covers it; the second resize makes room for the
  // CRC itself.
  index.resize(index_bytes - 4, 0);
  index.resize(index_bytes);
  put_le32(&index[index_bytes - 4], crc32(index.data(), index_bytes - 4));

  uint8_t* p = CompressedPayload;
  const uint8_t header[12] = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x01};
  std::memcpy(p, header, 12);
  put_le32(p + 8, crc32(p + 6, 2));
  std::memset(p + 12, 0x5A, block);
  std::memcpy(p + 12 + block, index.data(), index_bytes);
  uint8_t* footer = p + PAYLOAD_BYTES - 12;
  // XZ stores the index size in four-byte units, less one: 12 becomes 2. The footer's CRC covers
  // this field and the two flag bytes, so it is computed after them.
  put_le32(footer + 4, static_cast<uint32_t>(index_bytes / 4 - 1));
  footer[8] = 0x00;
  footer[9] = 0x01;
  footer[10] = 'Y';
  footer[11] = 'Z';
  put_le32(footer, crc32(footer + 4, 6));
  put_le32(UncompressedSizeWord, size);
}

World::World(const Scene& scene) {
  fake_cpu_registers = FakeCpuRegisters{};
  if (!scene.load_options.empty()) {
    options_ = scene.load_options;
    options_.push_back(u'\0');
    // LoadOptions points into options_, so that member must not change afterwards. The size is in
    // bytes and counts the NUL: "quiet" gives 12.
    fw.loaded_image().LoadOptions = options_.data();
    fw.loaded_image().LoadOptionsSize = static_cast<UINT32>(options_.size() * sizeof(char16_t));
  }
  fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 0x6,
                  {static_cast<UINT8>(scene.secure_boot ? 1 : 0)});
  fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, 0x6, {0});
  volume.install_on(fw.device_handle());
  if (scene.dtb_file) volume.add_file(DTB_FILE_NAME, {file_tree()});
  if (scene.firmware_tree) {
    const auto tree = firmware_tree();
    fw.install_table(EFI_DTB_TABLE_GUID, firmware_copy(fw, tree.data(), tree.size()));
  }
  if (scene.initrd) initrd.emplace(fw, initrd_bytes());
  if (scene.graphics) {
    graphics.emplace(
        fw,
        std::vector{fake_efi::graphics_mode(800, 600, PixelBlueGreenRedReserved8BitPerColor),
                    fake_efi::graphics_mode(1024, 768, PixelBlueGreenRedReserved8BitPerColor)},
        0);
  }
  if (scene.rng) rng.emplace(fw);
  if (scene.tpm) {
    tpm.emplace(fw);
    const auto log = tcg_events();
    tpm->set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes, log.last());
  }
  if (scene.pci_bridge) {
    bridge.emplace(0, 1, 0, 0, fake_efi::PCI_CLASS_PCI_BRIDGE, fake_efi::PCI_COMMAND_BUS_MASTER);
    bridge->install(fw);
  }
  if (scene.properties_attribute) {
    const EFI_PROPERTIES_TABLE table{0x10000, sizeof table, *scene.properties_attribute};
    fw.install_table(EFI_PROPERTIES_TABLE_GUID, firmware_copy(fw, &table, sizeof table));
  }
  if (scene.rt_supported) {
    const EFI_RT_PROPERTIES_TABLE table{EFI_RT_PROPERTIES_TABLE_VERSION, sizeof table,
                                        *scene.rt_supported};
    fw.install_table(EFI_RT_PROPERTIES_TABLE_GUID, firmware_copy(fw, &table, sizeof table));
  }
  // Whatever is allocated after this snapshot counts as the run's in sort_leftovers, so the set-up
  // of a new device belongs above it.
  for (const auto& block : fw.live_pool()) firmware_pool.push_back(block.address);
  for (const auto& range : fw.live_pages()) firmware_pages.push_back(range.address);
}

World::~World() {
  // The body runs before the members are destroyed, so the globals are cleared while fw still
  // exists.
  fake_cpu_registers = FakeCpuRegisters{};
  system_table = nullptr;
  cpu_state_table = nullptr;
}

Outcome World::run() {
  prepare_run::reset_settings();
  skip_initrd = 0;
  ModeRequest = {};
  cpu_state_table = nullptr;
  system_table = nullptr;
  recorded.reset();
  fw.clear_output();

  Outcome outcome;
  try {
    // When the recorder throws, this assignment never happens and status stays empty, so an
    // Outcome holds either a status or a reentry. Other exceptions pass on to the test.
    outcome.status = uefi_boot_entry(fw.image_handle(), fw.system_table());
  } catch (const ReentryReached&) {
    outcome.reentry = recorded;
  }
  outcome.output = fw.output_text();
  return outcome;
}

Leftovers sort_leftovers(const World& w, const std::string& command_line,
                         const std::optional<Reentry>& reentry) {
  const FakeFirmware& fw = w.fw;
  const auto firmware_owned = [](const auto& list, auto item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  Leftovers l;
  l.cpu_state = fw.find_table(ORVIK_EFI_CPU_STATE_TABLE_GUID);
  l.display = fw.find_table(ORVIK_EFI_DISPLAY_INFO_TABLE_GUID);
  l.seed = fw.find_table(ORVIK_EFI_SEED_TABLE_GUID);
  l.tpm_log = fw.find_table(ORVIK_EFI_TPM_LOG_TABLE_GUID);
  l.reservation = fw.find_table(ORVIK_EFI_RESERVATION_TABLE_GUID);
  // Both stay empty without a re-entry: final_map is then never set, and the initrd is recognised
  // by its contents alone.
  std::optional<uint64_t> initrd_start, mmap_start;
  if (reentry) {
    const void* tree = reinterpret_cast<const void*>(uintptr_t{reentry->tree_address});
    tree_check::TreeReader reader(*tree_check::both_libraries()[0], tree);
    initrd_start = reader.u64("/chosen", "orvik,initrd-start");
    mmap_start = reader.u64("/chosen", "orvik,uefi-mmap-start");
    l.tree = reentry->tree_address;
  }
  for (const auto& block : fw.live_pool()) {
    const void* a = block.address;
    if (firmware_owned(w.firmware_pool, a)) continue;
    if (a == l.cpu_state || a == l.display || a == l.seed || a == l.tpm_log || a == l.reservation)
      continue;
    if (mmap_start && reinterpret_cast<uintptr_t>(a) == *mmap_start) {
      l.final_map = a;
    } else if (block.size == command_line.size() + 1 &&
               std::memcmp(a, command_line.c_str(), command_line.size() + 1) == 0) {
      // The size, NUL included, is compared before the contents, which keeps memcmp within the
      // block.
      l.command_line = a;
    } else {
      l.other_pool.push_back(a);
    }
  }
  const auto dtb = file_tree();
  const auto initrd = initrd_bytes();
  for (const auto& range : fw.live_pages()) {
    if (firmware_owned(w.firmware_pages, range.address)) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(range.address));
    const uint64_t size = uint64_t{range.pages} * EFI_PAGE_SIZE;
    // The kernel address may lie anywhere in the range, not only at its start; the range's end is
    // excluded.
    const bool holds_kernel = reentry && reentry->kernel_address >= range.address &&
                              reentry->kernel_address < range.address + size;
    if (range.address == l.tree && l.tree != 0) continue;
    // Without a re-entry there is no address to go by, so the size decides: 0x2000000 bytes (32
    // MiB, 8192 pages of 4 KiB) or more.
    if (holds_kernel || (!reentry && size >= 0x2000000)) {
      l.kernel_region = range.address;
    } else if (size >= dtb.size() && std::memcmp(bytes, dtb.data(), dtb.size()) == 0) {
      l.dtb_buffer = range.address;
    } else if ((initrd_start && range.address == *initrd_start) ||
               (size >= initrd.size() && std::memcmp(bytes, initrd.data(), initrd.size()) == 0)) {
      l.initrd = range.address;
    } else {
      l.other_pages.push_back(range.address);
    }
  }
  return l;
}

void keep_all(FakeFirmware& fw) {
  for (const auto& block : fw.live_pool()) fw.keep(block.address);
  for (const auto& range : fw.live_pages()) fw.keep(range.address);
}

}  // namespace entry_run

// The start-up code's re-entry, recorded. The list must end with its mark within its room.
extern "C" void uefi_reentry(uint32_t kernel_address, uint32_t tree_address, uint32_t tree_size,
                             const KernelRecord* records) {
  entry_run::Reentry r{kernel_address, tree_address, tree_size, {}};
  int i = 0;
  // The bound is <= because the end mark may sit at index KERNEL_RECORDS_MAX, after a full list; i
  // then equals the maximum and the check passes. With no mark found, i ends one higher and the
  // test fails, but the run still ends by the throw.
  for (; i <= KERNEL_RECORDS_MAX && records[i].size != 0; ++i) r.records.push_back(records[i]);
  EXPECT_LE(i, KERNEL_RECORDS_MAX) << "the record list has no end mark within its room";
  entry_run::recorded = r;
  // Throwing keeps the [[noreturn]] promise. It also unwinds the entry's frame, where the record
  // list lives, so the records had to be copied first.
  throw entry_run::ReentryReached{};
}
