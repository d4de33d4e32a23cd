/*
 * Checks the processor-state table against fake registers and a fake firmware: which register is
 * stored, what is printed, and what remains after a failure. The code under test reaches both
 * fakes through globals, so a test points system_table at its own FakeFirmware and sets
 * fake_cpu_registers before the call. The fixture resets these globals around each test, while
 * loops within a test build a new firmware for each case.
 */
#include "uefi/core/cpu_state.h"

#include <gtest/gtest.h>

#include <string>

#include "arch/cpu_regs.h"
#include "efi/guids.h"
#include "uefi/core/config_table.h"
#include "uefi/core/memory_map.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::Service;

class CpuStateTest : public ::testing::Test {
 protected:
  // The registers, log level and table pointer are globals and would otherwise carry over from the
  // preceding test.
  void SetUp() override {
    fake_cpu_registers = FakeCpuRegisters{};
    log_level = 7;  // the value at load: the options are parsed later
    cpu_state_table = nullptr;
  }
  void TearDown() override {
    fake_cpu_registers = FakeCpuRegisters{};
    // The FakeFirmware was local to the test body and is gone by now, so the pointer would dangle.
    system_table = nullptr;
    cpu_state_table = nullptr;
  }
};

// mmu is "en" or "dis", which the text completes to "enabled" or "disabled".
std::string mode_message(const char* mode, const char* mmu) {
  return std::string("EFI stub: Entering in ") + mode + " mode with MMU " + mmu + "abled\r\n";
}

TEST_F(CpuStateTest, ModeNameAndControlRegister) {
  struct Case {
    const char* what;
    uint32_t cpsr, sctlr, hsctlr;
    const char* mode;
    const char* mmu;
    bool hsctlr_stored;
  };
  // The mode is the low five bits of CPSR: 0x1DA gives 0x1A, HYP, while 0x1CA gives 0x0A and must
  // not match. The MMU state is bit 0 of the control register. SCTLR and HSCTLR differ in that bit
  // in every row, so reading the wrong one changes the message as well as the stored word.
  const Case cases[] = {
      {"HYP with the HYP MMU on", 0x000001DA, 0x00C50078, 0x30C5187D, "HYP", "en", true},
      {"HYP: HSCTLR decides, not SCTLR", 0x000001DA, 0x00C5187D, 0x30C50838, "HYP", "dis", true},
      {"HYP with condition flags set", 0xF80001DA, 0x00C50078, 0x30C5187D, "HYP", "en", true},
      {"SVC with the MMU off", 0x000001D3, 0x00C50078, 0x30C5187D, "SVC", "dis", false},
      {"SVC with the MMU on", 0x00000113, 0x00C5187D, 0x00000000, "SVC", "en", false},
      {"system mode counts as SVC", 0x000001DF, 0x00C5187D, 0x00000000, "SVC", "en", false},
      {"a mode field of 0x0A is not HYP", 0x000001CA, 0x00C50078, 0x30C5187D, "SVC", "dis", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A firmware per case starts with no output, no installed table and fresh call counts.
    FakeFirmware fw;
    system_table = fw.system_table();
    fake_cpu_registers.cpsr = c.cpsr;
    fake_cpu_registers.sctlr = c.sctlr;
    fake_cpu_registers.hsctlr = c.hsctlr;

    ASSERT_EQ(record_entry_cpu_state(), EFI_SUCCESS);
    EXPECT_EQ(fw.output_text(), mode_message(c.mode, c.mmu));
    ASSERT_NE(cpu_state_table, nullptr);
    EXPECT_EQ(fw.find_table(ORVIK_EFI_CPU_STATE_TABLE_GUID), cpu_state_table);
    const fake_efi::PoolBlock* block = fw.find_pool(cpu_state_table);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size, 16u);
    EXPECT_EQ(block->type, EfiLoaderData);
    EXPECT_EQ(cpu_state_table->entry_cpsr, c.cpsr);
    EXPECT_EQ(cpu_state_table->entry_sctlr, c.hsctlr_stored ? c.hsctlr : c.sctlr);
    // Fresh pool is never zero in the fake: the exit words have been cleared.
    EXPECT_EQ(cpu_state_table->exit_cpsr, 0u);
    EXPECT_EQ(cpu_state_table->exit_sctlr, 0u);
    fw.keep(cpu_state_table);  // stays published for the kernel
  }
}

// The mode message is information: shown at the load-time log level, hidden under "quiet".
TEST_F(CpuStateTest, ModeMessageFollowsTheLogLevel) {
  FakeFirmware fw;
  system_table = fw.system_table();
  ASSERT_EQ(record_entry_cpu_state(), EFI_SUCCESS);
  EXPECT_EQ(fw.output_text(), mode_message("SVC", "en"));
  fw.keep(cpu_state_table);
  fw.clear_output();
  log_level = 4;
  ASSERT_EQ(record_entry_cpu_state(), EFI_SUCCESS);  // replaces the table
  EXPECT_EQ(fw.output_text(), "");
  // The second call allocated another block and moved cpu_state_table to it, so this is a
  // different block from the one kept above.
  fw.keep(cpu_state_table);
}

// Goes through the whole four-bit field. Values 8 to 15 must be refused too, although as plain
// unsigned numbers they lie above the lowest accepted value, 5.
TEST_F(CpuStateTest, LpaeFieldValues) {
  for (uint32_t field = 0; field < 16; ++field) {
    SCOPED_TRACE(testing::Message() << "VMSA field " << field);
    FakeFirmware fw;
    system_table = fw.system_table();
    // The constant has a zero low nibble, so the OR sets the VMSA field and leaves the other
    // fields the same in every round.
    fake_cpu_registers.id_mmfr0 = 0x10201100 | field;
    const bool passes = field >= 5 && field <= 7;
    const EFI_STATUS status = record_entry_cpu_state();
    // A refusal happens after the table was installed, so it takes a second call, with a null
    // table, to remove it again.
    EXPECT_EQ(fw.call_count(Service::InstallConfigurationTable), passes ? 1u : 2u);
    if (passes) {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(fw.output_text(), mode_message("SVC", "en"));
      EXPECT_NE(find_configuration_table(ORVIK_EFI_CPU_STATE_TABLE_GUID), nullptr);
      fw.keep(cpu_state_table);
      continue;
    }
    EXPECT_EQ(status, EFI_UNSUPPORTED);
    EXPECT_EQ(fw.output_text(),
              mode_message("SVC", "en") +
                  "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n");
    EXPECT_EQ(find_configuration_table(ORVIK_EFI_CPU_STATE_TABLE_GUID), nullptr);
    // Uninstalling alone is not enough: the block must have gone back to the pool and the global
    // must no longer point to it.
    EXPECT_TRUE(fw.live_pool().empty());
    EXPECT_EQ(cpu_state_table, nullptr);
  }
}

// Both failures strike after the mode message, so the output holds that message followed by the
// error.
TEST_F(CpuStateTest, FirmwareFailures) {
  struct Case {
    Service service;
    EFI_STATUS status;
    const char* message;
  };
  const Case cases[] = {
      {Service::AllocatePool, EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: allocate_pool() failed\r\n"},
      {Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: install_configuration_table() failed\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fake_efi::service_name(c.service));
    FakeFirmware fw;
    system_table = fw.system_table();
    fw.fail_call(c.service, c.status);
    EXPECT_EQ(record_entry_cpu_state(), c.status);
    EXPECT_EQ(fw.output_text(), mode_message("SVC", "en") + c.message);
    EXPECT_EQ(fw.find_table(ORVIK_EFI_CPU_STATE_TABLE_GUID), nullptr);
    EXPECT_TRUE(fw.live_pool().empty());
    EXPECT_EQ(cpu_state_table, nullptr);
    // Without a block nothing is installed. A failed installation is not followed by a removal,
    // because the guard that removes the table is created only after success.
    EXPECT_EQ(fw.call_count(Service::InstallConfigurationTable),
              c.service == Service::AllocatePool ? 0u : 1u);
  }
}

// The exit words are written after ExitBootServices (the fake fails any boot service called
// later) and leave the entry words alone.
TEST_F(CpuStateTest, ExitWordsAfterTheExit) {
  struct Case {
    uint32_t cpsr, sctlr, hsctlr, stored;
  };
  // The first row leaves in HYP mode and expects HSCTLR, the second in SVC mode and expects SCTLR.
  // The upper bits of CPSR hold condition flags, which must be stored but must not affect the
  // choice.
  const Case cases[] = {
      {0x600001DA, 0x00C50078, 0x30C5187D, 0x30C5187D},
      {0x200001D3, 0x00C5187D, 0x30C5187D, 0x00C5187D},
  };
  for (const Case& c : cases) {
    FakeFirmware fw;
    system_table = fw.system_table();
    ASSERT_EQ(record_entry_cpu_state(), EFI_SUCCESS);
    // A copy by value, since the table itself is about to be written and is compared with this
    // afterwards.
    const CpuStateTable entry = *cpu_state_table;

    EFI_MEMORY_DESCRIPTOR* map;
    UINTN size, desc_size, key, buffer_size;
    const MemoryMapQuery q = {&map, &size, &desc_size, nullptr, &key, &buffer_size};
    // ExitBootServices accepts only the key of the current memory map, and an allocation changes
    // the map. The map is therefore fetched after the table's block has been allocated.
    ASSERT_EQ(fetch_memory_map(&q), EFI_SUCCESS);
    ASSERT_EQ(system_table->BootServices->ExitBootServices(fw.image_handle(), key), EFI_SUCCESS);
    fw.keep(map);
    fw.keep(cpu_state_table);

    // Changed only now, so the exit words come from a second reading of the registers and not from
    // values remembered at entry.
    fake_cpu_registers.cpsr = c.cpsr;
    fake_cpu_registers.sctlr = c.sctlr;
    fake_cpu_registers.hsctlr = c.hsctlr;
    record_exit_cpu_state();
    EXPECT_EQ(cpu_state_table->exit_cpsr, c.cpsr);
    EXPECT_EQ(cpu_state_table->exit_sctlr, c.stored);
    EXPECT_EQ(cpu_state_table->entry_cpsr, entry.entry_cpsr);
    EXPECT_EQ(cpu_state_table->entry_sctlr, entry.entry_sctlr);
  }
}

}  // namespace
