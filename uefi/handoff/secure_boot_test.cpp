/*
 * Checks how read_secure_boot_state() combines the three firmware variables into one state. Each
 * row of a table describes the variables; run() loads them into a fake firmware, records every
 * GetVariable call as it arrives and returns the state, the reads and the console text. The
 * expected reads matter as much as the state, because they show where the decision was made. Each
 * row runs at two log levels, which may change the messages but never the state.
 */
#include "uefi/handoff/secure_boot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::Service;

// The two sets differ only in the non-volatile bit, the one attribute that decides whether
// MokSBStateRT counts.
constexpr UINT32 VOLATILE = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 NON_VOLATILE = VOLATILE | EFI_VARIABLE_NON_VOLATILE;

// A variable as the firmware holds it, or a read that fails.
struct Var {
  // An unset value and an empty vector are different cases: the first is never stored in the
  // firmware, the second is stored with no data.
  std::optional<std::vector<UINT8>> value;  // unset: absent
  UINT32 attributes = VOLATILE;
  std::optional<EFI_STATUS> failure = {};  // the read fails with this, writing nothing
};
const Var ABSENT = {};
Var byte(UINT8 b, UINT32 attributes = VOLATILE) { return {std::vector<UINT8>{b}, attributes}; }
// The variable also holds a 1, so it exists in the firmware and the failure comes only from the
// status injected by the hook in run().
Var failing(EFI_STATUS status) { return {std::vector<UINT8>{1}, VOLATILE, status}; }
// Two bytes do not fit the one byte offered, so the read fails. For SecureBoot that means
// SECBOOT_UNKNOWN; for the other two the byte simply does not count.
const Var TWO_BYTES = {std::vector<UINT8>{1, 1}};
const Var EMPTY = {std::vector<UINT8>{}};  // a read that succeeds with 0 bytes

// One GetVariable call as it arrived.
struct Read {
  std::u16string name;
  EFI_GUID vendor;
  bool wants_attributes;
  // Taken before the firmware rewrites it, so a size word reused after a longer value would show
  // here as something other than 1.
  UINTN offered;  // *DataSize on entry
  friend bool operator==(const Read&, const Read&) = default;
};

const Read READ_SECURE_BOOT = {u"SecureBoot", EFI_GLOBAL_VARIABLE, false, 1};
const Read READ_SETUP_MODE = {u"SetupMode", EFI_GLOBAL_VARIABLE, false, 1};
// The only read that asks for attributes, since volatility matters for this variable alone.
const Read READ_MOK_STATE = {u"MokSBStateRT", MOK_VARIABLE_GUID, true, 1};

struct Outcome {
  SecureBootState state;
  std::vector<Read> reads;
  std::string messages;
};

Outcome run(const Var& secure_boot, const Var& setup_mode, const Var& mok_state, int32_t level) {
  FakeFirmware fw;
  // The code under test reaches the firmware through this global, which points into a local object
  // and is therefore cleared before returning.
  system_table = fw.system_table();
  log_level = level;
  const std::pair<const char16_t*, const Var*> names[] = {
      {u"SecureBoot", &secure_boot}, {u"SetupMode", &setup_mode}, {u"MokSBStateRT", &mok_state}};
  for (const auto& [name, var] : names) {
    if (var->value) {
      // The vendor is chosen by the identity of the argument, not by its name or contents.
      const EFI_GUID& vendor = var == &mok_state ? MOK_VARIABLE_GUID : EFI_GLOBAL_VARIABLE;
      fw.set_variable(name, vendor, var->attributes, *var->value);
    }
  }
  // The same values under the other vendor GUID never count.
  fw.set_variable(u"SetupMode", MOK_VARIABLE_GUID, VOLATILE, {1});
  // These decoys hold the values that would switch Secure Boot off, so a read with the wrong
  // vendor turns an expected SECBOOT_ENABLED into SECBOOT_DISABLED.
  fw.set_variable(u"MokSBStateRT", EFI_GLOBAL_VARIABLE, VOLATILE, {1});

  Outcome out;
  // Runs before the firmware serves the call, which lets it see the arguments as passed and still
  // make this same call fail.
  fw.on_call(Service::GetVariable, [&] {
    const auto& args = fw.calls().back().args;
    // The name and the GUID are copied, so the record does not depend on the caller's memory
    // later.
    const std::u16string name(reinterpret_cast<const char16_t*>(args[0]));
    out.reads.push_back({name, *reinterpret_cast<const EFI_GUID*>(args[1]), args[2] != 0,
                         *reinterpret_cast<const UINTN*>(args[3])});
    for (const auto& [var_name, var] : names) {
      if (name == var_name && var->failure) fw.fail_call(Service::GetVariable, *var->failure, 0);
    }
  });
  out.state = read_secure_boot_state();
  out.messages = fw.output_text();
  // The console text has carriage returns; dropping them lets the expected messages end in a plain
  // newline.
  std::erase(out.messages, '\r');
  system_table = nullptr;
  // Puts back the level that the table's messages assume, so a quiet run does not affect later
  // tests.
  log_level = 7;
  return out;
}

TEST(SecureBoot, RulesInOrder) {
  const std::string error = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n";
  const std::string enabled = "EFI stub: UEFI Secure Boot is enabled.\n";
  const std::vector<Read> one = {READ_SECURE_BOOT};
  // SetupMode is read even when SecureBoot is 0, so two reads are expected there. Only an absent
  // or unreadable SecureBoot stops after one.
  const std::vector<Read> two = {READ_SECURE_BOOT, READ_SETUP_MODE};
  const std::vector<Read> three = {READ_SECURE_BOOT, READ_SETUP_MODE, READ_MOK_STATE};
  struct Case {
    const char* what;
    Var secure_boot, setup_mode, mok_state;
    SecureBootState state;
    std::vector<Read> reads;
    std::string messages;  // at the default log level; under quiet only the error stays
  };
  // clang-format off
  const Case cases[] = {
      {"SecureBoot absent", ABSENT, byte(0), ABSENT, SECBOOT_DISABLED, one, ""},
      {"SecureBoot unreadable", failing(EFI_DEVICE_ERROR), byte(0), ABSENT, SECBOOT_UNKNOWN, one, error},
      {"SecureBoot longer than a byte", TWO_BYTES, byte(1), ABSENT, SECBOOT_UNKNOWN, one, error},
      {"SecureBoot 0: SetupMode is read all the same", byte(0), byte(0), ABSENT, SECBOOT_DISABLED, two, ""},
      {"SecureBoot 0, SetupMode absent", byte(0), ABSENT, ABSENT, SECBOOT_DISABLED, two, ""},
      {"setup mode", byte(1), byte(1), ABSENT, SECBOOT_DISABLED, two, ""},
      {"user mode, no MokSBStateRT", byte(1), byte(0), ABSENT, SECBOOT_ENABLED, three, enabled},
      {"any SecureBoot but 0 is on", byte(0x80), byte(0), ABSENT, SECBOOT_ENABLED, three, enabled},
      {"any SetupMode but 1 is user mode", byte(1), byte(2), ABSENT, SECBOOT_ENABLED, three, enabled},
      {"SetupMode absent is user mode", byte(1), ABSENT, ABSENT, SECBOOT_ENABLED, three, enabled},
      {"SetupMode unreadable is user mode", byte(1), failing(EFI_DEVICE_ERROR), ABSENT, SECBOOT_ENABLED, three,
       enabled},
      {"SetupMode longer than a byte is user mode", byte(1), TWO_BYTES, ABSENT, SECBOOT_ENABLED, three, enabled},
      {"validation off in a volatile MokSBStateRT", byte(1), byte(0), byte(1), SECBOOT_DISABLED, three, ""},
      {"a non-volatile MokSBStateRT does not count", byte(1), byte(0), byte(1, NON_VOLATILE), SECBOOT_ENABLED,
       three, enabled},
      {"MokSBStateRT 0", byte(1), byte(0), byte(0), SECBOOT_ENABLED, three, enabled},
      {"MokSBStateRT 2", byte(1), byte(0), byte(2), SECBOOT_ENABLED, three, enabled},
      {"MokSBStateRT longer than a byte", byte(1), byte(0), TWO_BYTES, SECBOOT_ENABLED, three, enabled},
      {"MokSBStateRT unreadable", byte(1), byte(0), failing(EFI_DEVICE_ERROR), SECBOOT_ENABLED, three, enabled},
      // Reads that succeed without delivering a byte: the byte keeps Secure Boot in force.
      {"SecureBoot of no bytes counts as on", EMPTY, byte(0), ABSENT, SECBOOT_ENABLED, three, enabled},
      {"SecureBoot of no bytes in setup mode", EMPTY, byte(1), ABSENT, SECBOOT_DISABLED, two, ""},
      {"SetupMode of no bytes is user mode", byte(1), EMPTY, ABSENT, SECBOOT_ENABLED, three, enabled},
      {"MokSBStateRT of no bytes", byte(1), byte(0), EMPTY, SECBOOT_ENABLED, three, enabled},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome shown = run(c.secure_boot, c.setup_mode, c.mok_state, 7);
    EXPECT_EQ(shown.state, c.state);
    EXPECT_EQ(shown.reads, c.reads)
        << "names, vendors, attributes asked for and a data size of 1 each";
    EXPECT_EQ(shown.messages, c.messages);
    const Outcome quiet = run(c.secure_boot, c.setup_mode, c.mok_state, 4);
    EXPECT_EQ(quiet.state, c.state);
    // At level 4 the information message disappears, while the error must still be printed.
    EXPECT_EQ(quiet.messages, c.messages == error ? error : "");
  }
}

}  // namespace
