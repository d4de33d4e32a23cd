// The UEFI entry against the fake firmware: the order of its steps, each required step's
// failure with its message, its releases and its status, the optional steps' failures, what
// the kernel is handed, and every firmware call of a whole boot failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arch/cpu_regs.h"
#include "efi/guids.h"
#include "uefi/core/cpu_state.h"
#include "uefi/core/kernel_region.h"
#include "uefi/core/reservation_table.h"
#include "uefi/core/system_table.h"
#include "uefi/core/test/entry_run.h"
#include "uefi/handoff/display_info.h"
#include "uefi/handoff/rng_seed.h"
#include "uefi/handoff/test/tree_check.h"
#include "uefi/handoff/tpm_event_log.h"
#include "uefi/handoff/tree_rebuild.h"

namespace {

using entry_run::Outcome;
using entry_run::Reentry;
using entry_run::Scene;
using entry_run::World;
using fake_efi::Call;
using fake_efi::FakeFirmware;
using fake_efi::Service;

constexpr char16_t FULL_OPTIONS[] = u"console=ttyAMA0 dtb=named_file.dtb root=/dev/vda2";
constexpr char FULL_COMMAND_LINE[] = "console=ttyAMA0 dtb=named_file.dtb root=/dev/vda2";

bool same_guid(const std::optional<EFI_GUID>& a, const EFI_GUID& b) {
  return a && std::memcmp(&*a, &b, sizeof b) == 0;
}

// The step that a firmware call belongs to, for the calls that only one step makes.
std::string step_of(const Call& c) {
  switch (c.service) {
    case Service::InstallConfigurationTable:
      if (same_guid(c.guid, ORVIK_EFI_CPU_STATE_TABLE_GUID)) return "processor state";
      if (same_guid(c.guid, ORVIK_EFI_DISPLAY_INFO_TABLE_GUID)) return "graphics";
      if (same_guid(c.guid, ORVIK_EFI_TPM_LOG_TABLE_GUID)) return "TPM log";
      if (same_guid(c.guid, ORVIK_EFI_SEED_TABLE_GUID)) return "random seed";
      if (same_guid(c.guid, ORVIK_EFI_RESERVATION_TABLE_GUID)) return "reservation table";
      return "";
    case Service::HandleProtocol:
      return same_guid(c.guid, EFI_LOADED_IMAGE_PROTOCOL_GUID) ? "loaded image" : "";
    case Service::LocateHandle:
      if (same_guid(c.guid, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID)) return "graphics";
      if (same_guid(c.guid, EFI_PCI_IO_PROTOCOL_GUID)) return "exit";
      return "";
    case Service::GopQueryMode:
    case Service::GopSetMode: return "graphics";
    case Service::AllocatePages: return c.args[0] == AllocateAddress ? "kernel region" : "";
    case Service::LocateProtocol:
      if (same_guid(c.guid, EFI_TCG2_PROTOCOL_GUID)) return "TPM log";
      if (same_guid(c.guid, EFI_RNG_PROTOCOL_GUID)) return "random seed";
      return "";
    case Service::GetEventLog: return "TPM log";
    case Service::GetVariable: return "Secure Boot";
    case Service::OpenVolume:
    case Service::FileOpen:
    case Service::FileRead: return "dtb= files";
    case Service::LocateDevicePath:
    case Service::LoadFile: return "initrd";
    case Service::GetRNG: return "random seed";
    case Service::ExitBootServices:
    case Service::SetVirtualAddressMap: return "exit";
    default: return "";
  }
}

std::vector<std::string> step_trace(const FakeFirmware& fw) {
  std::vector<std::string> steps;
  for (const Call& c : fw.calls()) {
    const std::string step = step_of(c);
    if (!step.empty() && (steps.empty() || steps.back() != step)) steps.push_back(step);
  }
  return steps;
}

// The messages of a run, one per line, without the console's carriage returns.
std::vector<std::string> lines(const std::string& output) {
  std::vector<std::string> out;
  std::string line;
  for (char c : output) {
    if (c == '\r') continue;
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// The UTF-8 form of ASCII load options.
std::string ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

bool printed(const Outcome& o, const std::string& text) {
  return o.output.find(text) != std::string::npos;
}

const void* at(uint64_t address) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

// The kernel's tables keep their entries and memory for the kernel.
void keep_published(FakeFirmware& fw) {
  for (const EFI_GUID& guid : {ORVIK_EFI_CPU_STATE_TABLE_GUID, ORVIK_EFI_TPM_LOG_TABLE_GUID,
                               ORVIK_EFI_SEED_TABLE_GUID, ORVIK_EFI_RESERVATION_TABLE_GUID}) {
    if (const void* table = fw.find_table(guid)) fw.keep(table);
  }
}

class UefiEntry : public ::testing::Test {
 protected:
  void SetUp() override { entry_run::set_kernel_size(4 << 20); }
  void TearDown() override { entry_run::set_kernel_size(4 << 20); }
};

// A whole boot: every step in its order, the re-entry's arguments and records, what the kernel
// is handed and nothing else left allocated.
TEST_F(UefiEntry, WholeBoot) {
  World w(Scene{.load_options = FULL_OPTIONS});
  // The highest address of each allocation of the initrd's size, as the firmware is asked.
  std::vector<EFI_PHYSICAL_ADDRESS> highest_addresses;
  w.fw.on_call(Service::AllocatePages, [&] {
    const Call& c = w.fw.calls().back();
    const auto initrd_pages =
        (entry_run::initrd_bytes().size() + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
    if (c.args[0] == AllocateMaxAddress && c.args[2] == initrd_pages) {
      highest_addresses.push_back(
          *reinterpret_cast<const EFI_PHYSICAL_ADDRESS*>(static_cast<uintptr_t>(c.args[3])));
    }
  });
  const Outcome o = w.run();
  ASSERT_TRUE(o.reentry) << o.output;
  EXPECT_FALSE(o.status);

  EXPECT_EQ(step_trace(w.fw),
            (std::vector<std::string>{"processor state", "loaded image", "graphics",
                                      "kernel region", "TPM log", "Secure Boot", "dtb= files",
                                      "initrd", "random seed", "reservation table", "exit"}));
  const auto messages = lines(o.output);
  const std::vector<std::string> in_order = {
      "EFI stub: Entering in SVC mode with MMU enabled", "EFI stub: Booting Orvik Kernel...",
      "EFI stub: Using DTB from command line", "EFI stub: Exiting boot services..."};
  auto from = messages.begin();
  for (const std::string& m : in_order) {
    from = std::find(from, messages.end(), m);
    ASSERT_NE(from, messages.end()) << "missing or out of order: " << m << "\n" << o.output;
  }
  EXPECT_EQ(messages.back(), "EFI stub: Exiting boot services...")
      << "nothing is printed after the exit";
  EXPECT_TRUE(w.fw.boot_services_exited());

  // The kernel goes 0x8000 into a 2 MiB-aligned region whose reservation holds it.
  const Reentry& r = *o.reentry;
  EXPECT_EQ(r.kernel_address % KERNEL_BASE_ALIGN, KERNEL_IMAGE_OFFSET);
  const auto l = entry_run::sort_leftovers(w, FULL_COMMAND_LINE, o.reentry);
  ASSERT_NE(l.kernel_region, 0u);
  EXPECT_EQ(l.kernel_region, r.kernel_address - KERNEL_IMAGE_OFFSET + KERNEL_HEAD_SLACK);

  // The initrd's pages lie at or below the kernel address rounded down to 4 MiB, plus 512 MiB.
  ASSERT_EQ(highest_addresses.size(), 1u);
  EXPECT_EQ(highest_addresses[0], (r.kernel_address & ~0x3FFFFFu) + 0x20000000u - 1);

  // The rebuilt tree, its size from its header.
  const void* tree = at(r.tree_address);
  EXPECT_EQ(r.tree_size, tree_check::totalsize(tree));
  for (const FdtApi* api : tree_check::both_libraries()) {
    tree_check::TreeReader t(*api, tree);
    ASSERT_EQ(t.check_header(), 0);
    EXPECT_TRUE(t.has_node("/file-node")) << "the dtb= file's tree, rebuilt";
    EXPECT_EQ(t.string("/chosen", "bootargs"), FULL_COMMAND_LINE);
    const auto initrd = entry_run::initrd_bytes();
    const auto start = t.u64("/chosen", "orvik,initrd-start");
    ASSERT_TRUE(start);
    EXPECT_EQ(t.u64("/chosen", "orvik,initrd-end"), *start + initrd.size());
    EXPECT_EQ(std::memcmp(at(*start), initrd.data(), initrd.size()), 0);
    EXPECT_EQ(t.u64("/chosen", "orvik,uefi-system-table"),
              reinterpret_cast<uintptr_t>(w.fw.system_table()));
  }

  // The processor-state table's exit half, written after the exit.
  const auto* cpu = static_cast<const CpuStateTable*>(l.cpu_state);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->exit_cpsr, fake_cpu_registers.cpsr);
  EXPECT_EQ(cpu->exit_sctlr, fake_cpu_registers.sctlr);

  // What the kernel reads with its data cache off, listed for the re-entry's cleans.
  ASSERT_NE(l.display, nullptr);
  ASSERT_NE(l.seed, nullptr);
  ASSERT_NE(l.tpm_log, nullptr);
  ASSERT_NE(l.reservation, nullptr);
  ASSERT_NE(l.final_map, nullptr);
  const auto* seed = static_cast<const SeedTable*>(l.seed);
  const auto* log = static_cast<const TpmLogTable*>(l.tpm_log);
  const auto* st = w.fw.system_table();
  const auto addr = [](const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  };
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {addr(st), sizeof(EFI_SYSTEM_TABLE)},
      {addr(st->ConfigurationTable), st->NumberOfTableEntries * sizeof(EFI_CONFIGURATION_TABLE)},
      {addr(cpu), sizeof(CpuStateTable)},
      {addr(l.display), sizeof(DisplayInfo)},
      {addr(l.reservation), sizeof(ReservationTable)},
      {addr(seed), offsetof(SeedTable, seed) + seed->seed_len},
      {addr(log), sizeof(TpmLogTable) + log->log_len + TPM_LOG_TABLE_TAIL},
      {static_cast<uint32_t>(l.initrd), static_cast<uint32_t>(entry_run::initrd_bytes().size())},
  };
  ASSERT_EQ(r.records.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.records[i].start, expected[i].first);
    EXPECT_EQ(r.records[i].size, expected[i].second);
  }
  tree_check::TreeReader t(*tree_check::both_libraries()[0], tree);
  EXPECT_EQ(r.records.back().start, addr(l.final_map));
  EXPECT_EQ(r.records.back().size, t.u32("/chosen", "orvik,uefi-mmap-size"));
  EXPECT_EQ(seed->seed_len, SEED_DRAWN_BYTES);
  EXPECT_EQ(log->log_len, entry_run::tcg_log().size());

  // Left allocated: what the kernel is handed, the command line, the runtime map; no more.
  EXPECT_NE(l.command_line, nullptr);
  EXPECT_NE(l.dtb_buffer, 0u);
  EXPECT_NE(l.initrd, 0u);
  EXPECT_TRUE(l.other_pages.empty());
  EXPECT_EQ(l.other_pool.size(), 1u) << "the runtime map";
  entry_run::keep_all(w.fw);
}

// A kernel larger than the standard room gets a reservation that holds all of it.
TEST_F(UefiEntry, KernelSizeFromTheSizeWord) {
  for (const uint32_t size :
       {uint32_t{4} << 20, KERNEL_ROOM, KERNEL_ROOM + 1, uint32_t{40} << 20}) {
    SCOPED_TRACE(size);
    entry_run::set_kernel_size(size);
    World w(Scene{.load_options = FULL_OPTIONS});
    const Outcome o = w.run();
    ASSERT_TRUE(o.reentry) << o.output;
    const auto l = entry_run::sort_leftovers(w, FULL_COMMAND_LINE, o.reentry);
    const auto pages = w.fw.live_pages();
    const auto region = std::find_if(pages.begin(), pages.end(), [&](const fake_efi::PageRange& p) {
      return p.address == l.kernel_region;
    });
    ASSERT_NE(region, pages.end());
    EXPECT_EQ(region->address, o.reentry->kernel_address - KERNEL_RESERVE_HEAD);
    EXPECT_GE(region->address + uint64_t{region->pages} * EFI_PAGE_SIZE,
              uint64_t{o.reentry->kernel_address} + size);
    EXPECT_EQ(region->pages * EFI_PAGE_SIZE,
              size <= KERNEL_ROOM ? KERNEL_RESERVE_SIZE
                                  : ((size + KERNEL_RESERVE_HEAD + 0xFFF) & ~0xFFFu));
    entry_run::keep_all(w.fw);
  }
}

// The releases after a failure, from the call log: each release call named by what it gives
// back, as the allocations stood when the entry's error message was printed.
struct Released {
  std::vector<std::string> names;
};

Released releases_after(FakeFirmware& fw, const entry_run::Leftovers& held, size_t from) {
  Released r;
  const auto& calls = fw.calls();
  for (size_t i = from; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.service == Service::FreePool) {
      const void* p = at(c.args[0]);
      r.names.push_back(p == held.command_line ? "command line"
                        : p == held.display    ? "display record"
                                               : "other pool");
    } else if (c.service == Service::FreePages) {
      const auto a = c.args[0];
      r.names.push_back(a == held.initrd          ? "initrd"
                        : a == held.dtb_buffer    ? "dtb= buffer"
                        : a == held.kernel_region ? "kernel region"
                                                  : "other pages");
    } else if (c.service == Service::InstallConfigurationTable && c.args[1] == 0) {
      r.names.push_back(same_guid(c.guid, ORVIK_EFI_DISPLAY_INFO_TABLE_GUID) ? "display entry"
                                                                             : "other entry");
    }
  }
  return r;
}

// Each required step failing: its message, what is released in which order, its status, and
// what stays published.
TEST_F(UefiEntry, RequiredStepFailures) {
  struct Case {
    const char* what;
    Scene scene;
    std::function<void(World&)> arrange;
    std::vector<std::string> messages;  // the last ones printed, in order
    EFI_STATUS status;
    std::vector<std::string> released;
    std::vector<std::string> published;  // the tables for the kernel still installed
    std::string command_line = FULL_COMMAND_LINE;
  };
  const std::vector<std::string> all_published = {"processor state", "TPM log", "random seed",
                                                  "reservation"};
  const auto full = Scene{.load_options = FULL_OPTIONS};
  // The exit's step fails before ExitBootServices: no pages for the rebuilt tree.
  const auto no_tree_buffer = [](World& w) {
    w.fw.fail_when(
        Service::AllocatePages,
        [](const Call& c) {
          return c.args[0] == AllocateMaxAddress && c.args[2] == NEW_TREE_SIZE / EFI_PAGE_SIZE;
        },
        EFI_OUT_OF_RESOURCES);
  };
  const std::vector<std::string> tree_buffer_messages = {
      "EFI stub: ERROR: Unable to allocate memory for new device tree.",
      "EFI stub: ERROR: Failed to update FDT and exit boot services"};
  // clang-format off
  const Case cases[] = {
      {"loaded image", full,
       [](World& w) {
         w.fw.fail_when(Service::HandleProtocol,
                        [](const Call& c) { return same_guid(c.guid, EFI_LOADED_IMAGE_PROTOCOL_GUID); },
                        EFI_UNSUPPORTED);
       },
       {"EFI stub: ERROR: Failed to get loaded image protocol"}, EFI_UNSUPPORTED, {}, {"processor state"}},
      {"command line", full,
       [](World& w) { w.fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES, 2); },
       {"EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL"}, EFI_OUT_OF_RESOURCES, {},
       {"processor state"}},
      {"options", full,
       [](World& w) { w.fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES, 3); },
       {"EFI stub: ERROR: Failed to parse options"}, EFI_OUT_OF_RESOURCES, {"command line"}, {"processor state"}},
      {"kernel region", full,
       [](World& w) {
         w.fw.fail_when(Service::AllocatePages, [](const Call& c) { return c.args[0] == AllocateAddress; },
                        EFI_OUT_OF_RESOURCES);
       },
       {"EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.",
        "EFI stub: ERROR: Failed to relocate kernel"},
       EFI_NOT_FOUND, {"display entry", "display record", "command line"}, {"processor state"}},
      {"the size word disagrees with the payload's index", full,
       [](World&) { entry_run::set_kernel_size(4 << 20, (4 << 20) + 1); },
       {"EFI stub: ERROR: XZ-compressed data is corrupt"}, EFI_LOAD_ERROR,
       {"display entry", "display record", "command line"}, {"processor state"}},
      {"dtb= file missing", Scene{.load_options = FULL_OPTIONS, .dtb_file = false}, nullptr,
       {"EFI stub: ERROR: Failed to open file: named_file.dtb", "EFI stub: ERROR: Failed to load device tree!"},
       EFI_NOT_FOUND, {"kernel region", "display entry", "display record", "command line"},
       {"processor state", "TPM log"}},
      {"tree buffer, before the exit", full, no_tree_buffer, tree_buffer_messages, EFI_LOAD_ERROR,
       {"initrd", "dtb= buffer", "kernel region", "display entry", "display record", "command line"}, all_published},
      {"tree buffer, no dtb= file, no initrd, no graphics",
       Scene{.dtb_file = false, .initrd = false, .graphics = false}, no_tree_buffer, tree_buffer_messages,
       EFI_LOAD_ERROR, {"kernel region", "command line"}, all_published, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    entry_run::set_kernel_size(4 << 20);
    World w(c.scene);
    if (c.arrange) c.arrange(w);
    // The allocations as they stand when the entry prints its error message, and where in the
    // call log that is.
    entry_run::Leftovers held;
    const std::string last_message = c.messages.back().substr(std::strlen("EFI stub: "));
    w.fw.on_call(Service::OutputString, [&] {
      if (w.fw.output_text().find(last_message) == std::string::npos) {
        held = entry_run::sort_leftovers(w, c.command_line, std::nullopt);
      }
    });
    const Outcome o = w.run();
    ASSERT_TRUE(o.status) << o.output;
    EXPECT_EQ(*o.status, c.status);
    const auto messages = lines(o.output);
    ASSERT_GE(messages.size(), c.messages.size()) << o.output;
    EXPECT_EQ(std::vector<std::string>(messages.end() - c.messages.size(), messages.end()),
              c.messages)
        << o.output;
    // The entry's own message is the last OutputString; the releases follow it.
    size_t failed_at = 0;
    for (size_t i = w.fw.calls().size(); i-- > 0;) {
      if (w.fw.calls()[i].service == Service::OutputString) {
        failed_at = i + 1;
        break;
      }
    }
    EXPECT_EQ(releases_after(w.fw, held, failed_at).names, c.released);

    // Nothing of the entry's is left but the tables published for the kernel.
    const auto left = entry_run::sort_leftovers(w, c.command_line, std::nullopt);
    EXPECT_EQ(left.command_line, nullptr);
    EXPECT_EQ(left.display, nullptr);
    EXPECT_EQ(left.kernel_region, 0u);
    EXPECT_EQ(left.dtb_buffer, 0u);
    EXPECT_EQ(left.initrd, 0u);
    EXPECT_TRUE(left.other_pages.empty());
    EXPECT_TRUE(left.other_pool.empty());
    // What was published by then stays installed, the display record excepted.
    std::vector<std::string> published;
    if (left.cpu_state != nullptr) published.push_back("processor state");
    if (left.tpm_log != nullptr) published.push_back("TPM log");
    if (left.seed != nullptr) published.push_back("random seed");
    if (left.reservation != nullptr) published.push_back("reservation");
    EXPECT_EQ(published, c.published);
    keep_published(w.fw);
  }
}

// The first two steps: a wrong signature returns at once, untouched; a processor without the
// Large Physical Address Extension is refused after the mode message, before anything else.
TEST_F(UefiEntry, SignatureAndProcessor) {
  {
    World w;
    w.fw.system_table()->Hdr.Signature ^= 1;
    const Outcome o = w.run();
    EXPECT_EQ(o.status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(w.fw.calls().empty());
  }
  {
    World w;
    fake_cpu_registers.id_mmfr0 = (fake_cpu_registers.id_mmfr0 & ~0xFu) | 4;
    const Outcome o = w.run();
    EXPECT_EQ(o.status, EFI_UNSUPPORTED);
    EXPECT_EQ(lines(o.output),
              (std::vector<std::string>{
                  "EFI stub: Entering in SVC mode with MMU enabled",
                  "EFI stub: ERROR: This LPAE kernel is not supported by your CPU"}));
    EXPECT_EQ(w.fw.call_count(Service::HandleProtocol), 0u);
    EXPECT_EQ(w.fw.find_table(ORVIK_EFI_CPU_STATE_TABLE_GUID), nullptr);
  }
  {
    World w;
    w.fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES);
    const Outcome o = w.run();
    EXPECT_EQ(o.status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(printed(o, "ERROR: allocate_pool() failed"));
    EXPECT_EQ(w.fw.call_count(Service::HandleProtocol), 0u);
  }
}

// A failure once ExitBootServices has been called, at the first call or at its retry: nothing
// printed after the exit began, nothing released, the status returned; the buffers stay.
TEST_F(UefiEntry, FailureAfterTheFirstExitCall) {
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "the retry fails" : "the first call fails");
    World w(Scene{.load_options = FULL_OPTIONS});
    if (retry) {
      w.fw.refuse_first_exit();
      w.fw.fail_call(Service::ExitBootServices, EFI_DEVICE_ERROR, 2);
    } else {
      w.fw.fail_call(Service::ExitBootServices, EFI_DEVICE_ERROR, 1);
    }
    const Outcome o = w.run();
    ASSERT_TRUE(o.status) << o.output;
    EXPECT_EQ(*o.status, EFI_LOAD_ERROR);
    EXPECT_EQ(lines(o.output).back(), "EFI stub: Exiting boot services...");
    EXPECT_EQ(w.fw.call_count(Service::ExitBootServices), retry ? 2u : 1u);
    const auto& log = w.fw.call_log();
    const auto first_exit = std::find(log.begin(), log.end(), Service::ExitBootServices);
    for (auto it = first_exit; it != log.end(); ++it) {
      EXPECT_TRUE(*it == Service::ExitBootServices || *it == Service::GetMemoryMap)
          << fake_efi::service_name(*it);
    }
    const auto l = entry_run::sort_leftovers(w, FULL_COMMAND_LINE, std::nullopt);
    EXPECT_NE(l.command_line, nullptr);
    EXPECT_NE(l.display, nullptr);
    EXPECT_NE(l.kernel_region, 0u);
    EXPECT_NE(l.dtb_buffer, 0u);
    EXPECT_NE(l.initrd, 0u);
    entry_run::keep_all(w.fw);
  }
}

// The optional steps: what each failure or absence costs, and that the boot goes on.
TEST_F(UefiEntry, OptionalSteps) {
  const auto installs = [](const EFI_GUID& guid) {
    return [guid](const Call& c) { return c.args[1] != 0 && same_guid(c.guid, guid); };
  };
  struct Case {
    const char* what;
    Scene scene;
    std::function<void(World&)> arrange;
    std::vector<std::string> printed;  // among the messages
    std::vector<std::string> not_printed;
    std::function<void(World&, const Outcome&, const tree_check::TreeReader&)> check;
  };
  const auto full = Scene{.load_options = FULL_OPTIONS};
  // clang-format off
  const Case cases[] = {
      {"no graphics output", Scene{.load_options = FULL_OPTIONS, .graphics = false}, nullptr, {}, {},
       [](World& w, const Outcome&, const tree_check::TreeReader&) {
         EXPECT_EQ(w.fw.find_table(ORVIK_EFI_DISPLAY_INFO_TABLE_GUID), nullptr);
         EXPECT_EQ(w.fw.call_count(Service::GopQueryMode), 0u);
       }},
      {"the display record cannot be published", full,
       [&](World& w) {
         w.fw.fail_when(Service::InstallConfigurationTable, installs(ORVIK_EFI_DISPLAY_INFO_TABLE_GUID),
                        EFI_OUT_OF_RESOURCES);
       },
       {}, {},
       [](World& w, const Outcome&, const tree_check::TreeReader&) {
         EXPECT_EQ(w.fw.find_table(ORVIK_EFI_DISPLAY_INFO_TABLE_GUID), nullptr);
         EXPECT_EQ(w.fw.call_count(Service::GopQueryMode), 0u) << "no set-up without a record";
       }},
      {"the graphics set-up fails", full,
       [](World& w) {
         w.fw.fail_when(Service::LocateHandle,
                        [](const Call& c) {
                          return same_guid(c.guid, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID) && c.args[4] != 0;
                        },
                        EFI_DEVICE_ERROR);
       },
       {}, {},
       [](World& w, const Outcome&, const tree_check::TreeReader&) {
         EXPECT_EQ(w.fw.find_table(ORVIK_EFI_DISPLAY_INFO_TABLE_GUID), nullptr) << "withdrawn and freed";
       }},
      {"no TPM", Scene{.load_options = FULL_OPTIONS, .tpm = false}, nullptr, {}, {},
       [](World& w, const Outcome&, const tree_check::TreeReader&) {
         EXPECT_EQ(w.fw.find_table(ORVIK_EFI_TPM_LOG_TABLE_GUID), nullptr);
       }},
      {"no RNG", Scene{.load_options = FULL_OPTIONS, .rng = false}, nullptr, {}, {},
       [](World& w, const Outcome&, const tree_check::TreeReader&) {
         EXPECT_EQ(w.fw.find_table(ORVIK_EFI_SEED_TABLE_GUID), nullptr);
       }},
      {"the initrd cannot be loaded", full,
       [](World& w) {
         w.fw.fail_when(Service::LoadFile, [](const Call& c) { return c.args[4] != 0; }, EFI_DEVICE_ERROR);
       },
       {"EFI stub: ERROR: Failed to load initrd!"}, {},
       [](World&, const Outcome&, const tree_check::TreeReader& t) {
         EXPECT_FALSE(t.u64("/chosen", "orvik,initrd-start"));
         EXPECT_FALSE(t.u64("/chosen", "orvik,initrd-end"));
       }},
      {"no initrd provider", Scene{.load_options = FULL_OPTIONS, .initrd = false}, nullptr, {},
       {"EFI stub: ERROR: Failed to load initrd!"},
       [](World&, const Outcome&, const tree_check::TreeReader& t) {
         EXPECT_FALSE(t.u64("/chosen", "orvik,initrd-start"));
       }},
      {"no pool for the reservation table", full,
       [](World& w) {
         w.fw.fail_when(Service::AllocatePool,
                        [&w](const Call& c) {
                          return c.args[1] == sizeof(ReservationTable) &&
                                 w.fw.find_table(ORVIK_EFI_CPU_STATE_TABLE_GUID) != nullptr;
                        },
                        EFI_OUT_OF_RESOURCES);
       },
       {"EFI stub: ERROR: Failed to allocate memreserve entry!"}, {},
       [](World& w, const Outcome& o, const tree_check::TreeReader&) {
         EXPECT_EQ(w.fw.find_table(ORVIK_EFI_RESERVATION_TABLE_GUID), nullptr);
         EXPECT_EQ(o.reentry->records.size(), 8u);
       }},
      {"the reservation table cannot be installed", full,
       [&](World& w) {
         w.fw.fail_when(Service::InstallConfigurationTable, installs(ORVIK_EFI_RESERVATION_TABLE_GUID),
                        EFI_OUT_OF_RESOURCES);
       },
       {"EFI stub: ERROR: Failed to install memreserve config table!"}, {},
       [](World& w, const Outcome& o, const tree_check::TreeReader&) {
         EXPECT_EQ(w.fw.find_table(ORVIK_EFI_RESERVATION_TABLE_GUID), nullptr);
         // The block stays allocated, zero.
         const auto l = entry_run::sort_leftovers(w, FULL_COMMAND_LINE, o.reentry);
         ASSERT_EQ(l.other_pool.size(), 2u);  // the runtime map and the block
         const bool zero_block = std::any_of(l.other_pool.begin(), l.other_pool.end(), [&](const void* p) {
           const auto* b = w.fw.find_pool(p);
           return b->size == sizeof(ReservationTable) && std::all_of(static_cast<const uint8_t*>(p),
                                                                      static_cast<const uint8_t*>(p) + 16,
                                                                      [](uint8_t x) { return x == 0; });
         });
         EXPECT_TRUE(zero_block);
       }},
      {"Secure Boot on: dtb= is ignored", Scene{.load_options = FULL_OPTIONS, .secure_boot = true}, nullptr,
       {"EFI stub: ERROR: Ignoring DTB from command line.", "EFI stub: Using DTB from configuration table"},
       {"EFI stub: Using DTB from command line"},
       [](World& w, const Outcome&, const tree_check::TreeReader& t) {
         EXPECT_EQ(w.fw.call_count(Service::OpenVolume), 0u);
         EXPECT_TRUE(t.has_node("/firmware-node"));
         EXPECT_FALSE(t.has_node("/file-node"));
       }},
      {"Secure Boot on: dtb= inside a word counts too", Scene{.load_options = u"xdtb=1", .secure_boot = true},
       nullptr, {"EFI stub: ERROR: Ignoring DTB from command line."}, {}, nullptr},
      {"Secure Boot state unknown: dtb= is ignored", full,
       [](World& w) {
         w.fw.fail_when(Service::GetVariable, [](const Call& c) { return same_guid(c.guid, EFI_GLOBAL_VARIABLE); },
                        EFI_DEVICE_ERROR);
       },
       {"EFI stub: ERROR: Ignoring DTB from command line."}, {},
       [](World& w, const Outcome&, const tree_check::TreeReader& t) {
         EXPECT_EQ(w.fw.call_count(Service::OpenVolume), 0u);
         EXPECT_TRUE(t.has_node("/firmware-node"));
       }},
      {"Secure Boot off, no dtb= option", Scene{.load_options = u"console=ttyAMA0"}, nullptr,
       {"EFI stub: Using DTB from configuration table"}, {"EFI stub: ERROR: Ignoring DTB from command line."},
       [](World&, const Outcome&, const tree_check::TreeReader& t) { EXPECT_TRUE(t.has_node("/firmware-node")); }},
      {"no tree anywhere", Scene{.load_options = u"console=ttyAMA0", .firmware_tree = false}, nullptr,
       {"EFI stub: Generating empty DTB"}, {},
       [](World&, const Outcome&, const tree_check::TreeReader& t) {
         EXPECT_EQ(t.u32("/", "#address-cells"), 2u);
         EXPECT_EQ(t.string("/chosen", "bootargs"), "console=ttyAMA0");
       }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w(c.scene);
    if (c.arrange) c.arrange(w);
    const Outcome o = w.run();
    ASSERT_TRUE(o.reentry) << o.output;
    const auto messages = lines(o.output);
    for (const std::string& m : c.printed) {
      EXPECT_NE(std::find(messages.begin(), messages.end(), m), messages.end()) << m << "\n"
                                                                                << o.output;
    }
    for (const std::string& m : c.not_printed) {
      EXPECT_EQ(std::find(messages.begin(), messages.end(), m), messages.end()) << m;
    }
    for (const FdtApi* api : tree_check::both_libraries()) {
      const tree_check::TreeReader t(*api, at(o.reentry->tree_address));
      ASSERT_EQ(t.check_header(), 0);
      if (c.check) c.check(w, o, t);
    }
    // Whatever an optional step gave up is not left allocated.
    const auto l = entry_run::sort_leftovers(w, ascii(c.scene.load_options), o.reentry);
    for (const void* p : l.other_pool) {
      const auto* b = w.fw.find_pool(p);
      EXPECT_TRUE(b->size == sizeof(ReservationTable) || b->size > 1000)
          << "unexpected pool block of " << b->size;
    }
    entry_run::keep_all(w.fw);
  }
}

// The options and the firmware's properties tables: what they change.
TEST_F(UefiEntry, OptionsAndPropertiesTables) {
  const auto virtual_starts_physical = [](const World& w) {
    const auto& map = w.fw.virtual_map();
    EXPECT_TRUE(map && !map->empty());
    if (!map) return false;
    return std::all_of(map->begin(), map->end(), [](const EFI_MEMORY_DESCRIPTOR& d) {
      return d.VirtualStart == d.PhysicalStart;
    });
  };
  {
    SCOPED_TRACE("quiet");
    World w(Scene{.load_options = u"quiet dtb=named_file.dtb"});
    const Outcome o = w.run();
    ASSERT_TRUE(o.reentry);
    EXPECT_EQ(lines(o.output),
              std::vector<std::string>{"EFI stub: Entering in SVC mode with MMU enabled"})
        << "information after the options is hidden, the mode message is not";
    entry_run::keep_all(w.fw);
  }
  {
    SCOPED_TRACE("noinitrd");
    World w(Scene{.load_options = u"noinitrd"});
    const Outcome o = w.run();
    ASSERT_TRUE(o.reentry);
    EXPECT_EQ(w.fw.call_count(Service::LocateDevicePath), 0u);
    EXPECT_EQ(w.fw.call_count(Service::LoadFile), 0u);
    EXPECT_FALSE(printed(o, "initrd"));
    const tree_check::TreeReader t(*tree_check::both_libraries()[0], at(o.reentry->tree_address));
    EXPECT_FALSE(t.u64("/chosen", "orvik,initrd-start"));
    entry_run::keep_all(w.fw);
  }
  {
    SCOPED_TRACE("no load options");
    World w;
    const Outcome o = w.run();
    ASSERT_TRUE(o.reentry);
    EXPECT_TRUE(printed(o, "Booting Orvik Kernel..."));
    EXPECT_EQ(w.fw.call_count(Service::LocateDevicePath), 1u) << "the initrd is looked for";
    EXPECT_TRUE(w.fw.virtual_map()) << "runtime services move to virtual addresses";
    const tree_check::TreeReader t(*tree_check::both_libraries()[0], at(o.reentry->tree_address));
    EXPECT_EQ(t.string("/chosen", "bootargs"), "firmware's own command line")
        << "no bootargs of ours";
    entry_run::keep_all(w.fw);
  }
  // keep_runtime_layout: the properties table's bit 0, read in its low word.
  const struct {
    std::optional<uint64_t> attribute;
    bool identity;
  } layouts[] = {
      {std::nullopt, false}, {0x1, true}, {0x100000001, true}, {0x100000000, false}, {0x2, false}};
  for (const auto& c : layouts) {
    SCOPED_TRACE(c.attribute ? *c.attribute : ~0ull);
    World w(Scene{.properties_attribute = c.attribute});
    const Outcome o = w.run();
    ASSERT_TRUE(o.reentry);
    EXPECT_EQ(virtual_starts_physical(w), c.identity);
    entry_run::keep_all(w.fw);
  }
  // no_virtual_map: the runtime-services properties table can only add to the novamap item.
  const struct {
    const char16_t* options;
    std::optional<uint32_t> supported;
    bool virtual_map;
  } maps[] = {
      {u"", std::nullopt, true},      {u"", 0x1b0, true},
      {u"", 0x3F7F, false},           {u"", 0xFFFFC000, false},
      {u"efi=novamap", 0x1b0, false}, {u"efi=novamap", std::nullopt, false},
  };
  for (const auto& c : maps) {
    SCOPED_TRACE(testing::Message()
                 << (c.supported ? *c.supported : ~0u) << " " << (c.options[0] ? "novamap" : ""));
    World w(Scene{.load_options = c.options, .rt_supported = c.supported});
    const Outcome o = w.run();
    ASSERT_TRUE(o.reentry);
    EXPECT_EQ(w.fw.call_count(Service::SetVirtualAddressMap), c.virtual_map ? 1u : 0u);
    entry_run::keep_all(w.fw);
  }
}

// Every firmware call of a whole boot (with a mode change, the PCI stop and a refused first
// exit, so that the exit's retry is on the road too) fails in turn, one per run; a file's
// Close excepted, which cannot fail. Each run ends as the entry's
// rules say: in the re-entry when only an optional part was lost; else with an error status
// after the failing step's message, nothing of the entry's left but the tables published for
// the kernel; or, once ExitBootServices has been called, with EFI_LOAD_ERROR, silent, nothing
// released and nothing asked of the firmware but the exit's own calls.
TEST_F(UefiEntry, EveryCallFailingInTurn) {
  const Scene scene{.load_options =
                        u"efi=disable_early_pci_dma video=efifb:1024x768 dtb=named_file.dtb"};
  const std::string command_line = ascii(scene.load_options);
  std::vector<Service> road;
  {
    World w(scene);
    w.fw.refuse_first_exit();
    const Outcome o = w.run();
    ASSERT_TRUE(o.reentry) << o.output;
    road = w.fw.call_log();
    entry_run::keep_all(w.fw);
  }
  // The road touches every kind of firmware the boot uses, protocol members included.
  for (const Service s :
       {Service::OpenVolume, Service::FileOpen, Service::FileGetInfo, Service::FileRead,
        Service::FileClose, Service::LoadFile, Service::GopQueryMode, Service::GetRNG,
        Service::GopSetMode, Service::GetEventLog, Service::PciGetLocation, Service::PciConfigRead,
        Service::PciConfigWrite, Service::SetVirtualAddressMap, Service::OutputString}) {
    EXPECT_NE(std::find(road.begin(), road.end(), s), road.end()) << fake_efi::service_name(s);
  }

  const std::vector<std::string> entry_errors = {
      "EFI stub: ERROR: allocate_pool() failed",
      "EFI stub: ERROR: install_configuration_table() failed",
      "EFI stub: ERROR: Failed to get loaded image protocol",
      "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL",
      "EFI stub: ERROR: Failed to parse options",
      "EFI stub: ERROR: Failed to relocate kernel",
      "EFI stub: ERROR: Failed to load device tree!",
      "EFI stub: ERROR: Failed to update FDT and exit boot services"};
  std::map<Service, unsigned> seen;
  size_t returned = 0, reentered = 0, after_exit = 0;
  for (size_t i = 0; i < road.size(); ++i) {
    const Service service = road[i];
    const unsigned nth = ++seen[service];
    // The standard gives a file's Close no failure: the file is closed, whatever happens.
    if (service == Service::FileClose) continue;
    SCOPED_TRACE(testing::Message()
                 << "call " << i << ": " << fake_efi::service_name(service) << " #" << nth);
    World w(scene);
    w.fw.refuse_first_exit();
    w.fw.fail_call(service, EFI_DEVICE_ERROR, nth);
    const Outcome o = w.run();
    ASSERT_NE(o.status.has_value(), o.reentry.has_value());
    const auto messages = lines(o.output);

    if (o.reentry) {
      ++reentered;
      EXPECT_TRUE(w.fw.boot_services_exited());
      const auto l = entry_run::sort_leftovers(w, command_line, o.reentry);
      EXPECT_NE(l.kernel_region, 0u);
      EXPECT_TRUE(l.other_pages.empty());
      // The runtime map, and the reservation block when its install failed.
      EXPECT_LE(l.other_pool.size(), 2u);
      entry_run::keep_all(w.fw);
      continue;
    }
    ++returned;
    EXPECT_TRUE(EFI_ERROR(*o.status)) << *o.status;
    if (w.fw.exit_state() != FakeFirmware::ExitState::BOOT_SERVICES) {
      ++after_exit;
      EXPECT_EQ(*o.status, EFI_LOAD_ERROR);
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back(), "EFI stub: Exiting boot services...");
      const auto& log = w.fw.call_log();
      for (auto it = std::find(log.begin(), log.end(), Service::ExitBootServices); it != log.end();
           ++it) {
        EXPECT_TRUE(*it == Service::ExitBootServices || *it == Service::GetMemoryMap)
            << fake_efi::service_name(*it);
      }
      entry_run::keep_all(w.fw);
      continue;
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(std::find(entry_errors.begin(), entry_errors.end(), messages.back()),
              entry_errors.end())
        << messages.back();
    if (messages.back() == entry_errors[3]) {
      EXPECT_EQ(*o.status, EFI_OUT_OF_RESOURCES);
    }
    const auto l = entry_run::sort_leftovers(w, command_line, std::nullopt);
    EXPECT_EQ(l.command_line, nullptr);
    EXPECT_EQ(l.display, nullptr);
    EXPECT_EQ(l.kernel_region, 0u);
    EXPECT_EQ(l.dtb_buffer, 0u);
    EXPECT_EQ(l.initrd, 0u);
    EXPECT_TRUE(l.other_pages.empty());
    // A reservation block whose install failed stays allocated; nothing else.
    for (const void* p : l.other_pool) EXPECT_EQ(w.fw.find_pool(p)->size, sizeof(ReservationTable));
    for (const void* p : l.other_pool) w.fw.keep(p);
    keep_published(w.fw);
  }
  // All three endings occur.
  EXPECT_GT(returned - after_exit, 0u);
  EXPECT_GT(after_exit, 0u);
  EXPECT_GT(reentered, 0u);
}

}  // namespace
