/*
 * Runs publish_rng_seed() against a simulated firmware and checks its status, the boot services it
 * calls, the console text, the published seed table and the contents of freed pool blocks. A case
 * builds a Scene, sets up the RNG answers, an earlier table or a failing service, and only then
 * makes the call, since the checks read the firmware's call log afterwards. The cases cover both
 * outcomes for an earlier seed: carried into the new table on success, or left published and
 * intact on failure. A table that outlives the call is handed to keep() at the end of its case.
 */
#include "uefi/handoff/rng_seed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "efi/guids.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/testing/fake_rng.h"
#include "uefi/testing/live_firmware.h"

namespace {

using fake_efi::FakeRng;
using fake_efi::RngAnswer;
using fake_efi::Service;
using Bytes = std::vector<UINT8>;

// The expected texts end in a carriage return and a newline, as they stand in the firmware's
// captured output.
const std::string ALLOCATION_WARNING =
    "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const std::string SEED_WARNING =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";
// Unlike the other two warnings this one has no line ending. It is expected last, so the tests
// append it to either of them.
const std::string RETAINING_WARNING = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Steps by 3 and wraps at 256: pattern(16, 1) is 1, 4, 7 up to 46. No value repeats within 256
// bytes, so a copy that is shifted or cut short fails the comparison.
Bytes pattern(size_t n, UINT8 first) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<UINT8>(first + 3 * i);
  return out;
}

Bytes bytes_at(const void* p, size_t n) {
  const auto* b = static_cast<const UINT8*>(p);
  return Bytes(b, b + n);
}

// Copies the four bytes out instead of casting the pointer, so the address needs no particular
// alignment. The tests use it to read a table's length word from a plain byte buffer.
UINT32 word_at(const void* p) {
  UINT32 w;
  std::memcpy(&w, p, 4);
  return w;
}

// One firmware, an RNG (unless taken away) and, on request, an earlier seed table. Every pool
// block is captured as it reaches FreePool, so a test sees what was in it when it was given
// back.
class Scene : public LiveFirmware {
 public:
  Scene() {
    // The hook relies on the call being recorded before it runs: the newest entry is this FreePool
    // call and its first argument is the block. The block's size comes from the firmware's own
    // pool record, and an address without such a record is skipped.
    fw.on_call(Service::FreePool, [this] {
      const void* block = reinterpret_cast<const void*>(fw.calls().back().args[0]);
      if (const fake_efi::PoolBlock* b = fw.find_pool(block))
        freed[block] = bytes_at(block, b->size);
    });
  }
  // The RNG was built on fw, which belongs to the base class, so it has to go while fw still
  // exists. Resetting it again after a test has already taken it away does nothing.
  ~Scene() { rng.reset(); }
  UINT8* earlier(UINT32 length_word, const Bytes& seed) {
    return fake_efi::install_earlier_seed_table(fw, length_word, seed);
  }
  // Looks the table up by GUID, so it gives whichever table currently holds the entry: the new
  // one, an earlier one that was kept, or null when there is none.
  const SeedTable* published() const {
    return static_cast<const SeedTable*>(fw.find_table(ORVIK_EFI_SEED_TABLE_GUID));
  }
  // Keeps the order of the calls. The pointers refer to entries of the firmware's call list, so
  // collect them after the call under test has returned.
  std::vector<const fake_efi::Call*> calls_of(Service service) const {
    std::vector<const fake_efi::Call*> out;
    for (const auto& call : fw.calls()) {
      if (call.service == service) out.push_back(&call);
    }
    return out;
  }

  std::unique_ptr<FakeRng> rng = std::make_unique<FakeRng>(fw);
  // Keyed by block address, so tests can tell whether the earlier table or the new one was given
  // back.
  std::map<const void*, Bytes> freed;
};

TEST(RngSeed, NoRngProtocol) {
  Scene s;
  s.rng.reset();
  UINT8* earlier = s.earlier(16, pattern(16, 1));
  EXPECT_EQ(publish_rng_seed(), EFI_NOT_FOUND);
  // The protocol lookup is the only call, so without an RNG the function gives up before it
  // allocates anything, and it does so without a warning.
  EXPECT_EQ(s.fw.call_log(), std::vector<Service>{Service::LocateProtocol});
  EXPECT_EQ(s.fw.output_text(), "");
  EXPECT_EQ(s.published(), static_cast<const void*>(earlier));
  EXPECT_EQ(bytes_at(earlier + 4, 16), pattern(16, 1));
  s.fw.keep(earlier);
}

TEST(RngSeed, DrawnWithRawFirstThenTheDefault) {
  struct Case {
    const char* what;
    RngAnswer raw, fallback;
    std::vector<bool> algorithms;  // per GetRNG call: RAW (true) or the default (false)
    EFI_STATUS status;
    Bytes seed;  // in the table, when published
  };
  // clang-format off
  const Case cases[] = {
      {"RAW answers", {EFI_SUCCESS, FakeRng::raw_bytes()}, {EFI_SUCCESS, FakeRng::default_bytes()}, {true},
       EFI_SUCCESS, FakeRng::raw_bytes()},
      {"RAW unsupported: the default", {EFI_UNSUPPORTED, {}}, {EFI_SUCCESS, FakeRng::default_bytes()},
       {true, false}, EFI_SUCCESS, FakeRng::default_bytes()},
      {"RAW unsupported, the default fails", {EFI_UNSUPPORTED, {}}, {EFI_NOT_READY, {}}, {true, false},
       EFI_NOT_READY, {}},
      {"another RAW error is not retried", {EFI_DEVICE_ERROR, {}}, {EFI_SUCCESS, FakeRng::default_bytes()},
       {true}, EFI_DEVICE_ERROR, {}},
      {"a RAW error after writing bytes", {EFI_DEVICE_ERROR, pattern(32, 0x40)},
       {EFI_SUCCESS, FakeRng::default_bytes()}, {true}, EFI_DEVICE_ERROR, {}},
      {"the default fails after writing bytes", {EFI_UNSUPPORTED, {}}, {EFI_TIMEOUT, pattern(32, 0x60)},
       {true, false}, EFI_TIMEOUT, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.rng->answer_raw(c.raw);
    // The fallback is armed even where it must not be used. A wrong retry after EFI_DEVICE_ERROR
    // would then succeed and show up in the status, the number of draws and the published table.
    s.rng->answer_default(c.fallback);
    EXPECT_EQ(publish_rng_seed(), c.status);

    const auto draws = s.calls_of(Service::GetRNG);
    // This must stop the case on a mismatch, because the loop below indexes algorithms by the
    // number of draws.
    ASSERT_EQ(draws.size(), c.algorithms.size());
    for (size_t i = 0; i < draws.size(); ++i) {
      if (c.algorithms[i]) {
        EXPECT_EQ(draws[i]->guid, EFI_RNG_ALGORITHM_RAW);
      } else {
        EXPECT_EQ(draws[i]->args[1], 0u) << "a null algorithm: the firmware's default";
        EXPECT_FALSE(draws[i]->guid.has_value());
      }
      EXPECT_EQ(draws[i]->args[2], 32u);
    }
    const auto allocations = s.calls_of(Service::AllocatePool);
    ASSERT_EQ(allocations.size(), 1u);
    // Memory of this type is left in place by the operating system until it has finished with the
    // tables there, so the seed survives the exit from boot services.
    EXPECT_EQ(allocations[0]->args[0], static_cast<UINT64>(EfiACPIReclaimMemory));
    // A 4-byte length word plus 32 seed bytes. There is one allocation even when two draws are
    // made, so the fallback fills the same block.
    EXPECT_EQ(allocations[0]->args[1], 36u);

    if (c.status == EFI_SUCCESS) {
      const SeedTable* table = s.published();
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->seed_len, 32u);
      EXPECT_EQ(bytes_at(table->seed, 32), c.seed);
      EXPECT_EQ(s.fw.output_text(), "");
      EXPECT_TRUE(s.freed.empty());
      s.fw.keep(table);
    } else {
      EXPECT_EQ(s.published(), nullptr);
      EXPECT_EQ(s.fw.output_text(), SEED_WARNING);
      ASSERT_EQ(s.freed.size(), 1u);
      // All 36 bytes must be zero, the length word included. In the rows where the RNG writes a
      // pattern and then fails, this shows that partial output is wiped too.
      EXPECT_EQ(s.freed.begin()->second, Bytes(36, 0)) << "the table is wiped before it is freed";
      EXPECT_TRUE(s.fw.live_pool().empty());
    }
  }
}

// An earlier table is carried whole up to a length word of 512; then it is wiped (its length
// word stays) and freed after the new table is in place. With 0 or above 512 nothing is
// carried and the earlier block is left as it is, though its entry is replaced.
TEST(RngSeed, EarlierSeedsCarried) {
  struct Case {
    UINT32 length_word;
    // Differs from the length word only in the 0xFFFFFFFF row, where 8 bytes stand behind a length
    // that cannot be true. Added to 32 in 32 bits, that length would wrap to 31, so it has to be
    // rejected before any sizes are summed.
    size_t stored;  // seed bytes actually behind the length word
    UINT32 carried;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{40, 40, 40}, Case{512, 512, 512},
                        Case{513, 513, 0}, Case{0xFFFFFFFF, 8, 0}}) {
    SCOPED_TRACE(testing::Message() << "length word " << c.length_word);
    Scene s;
    const Bytes old_seed = pattern(c.stored, 0x21);
    UINT8* earlier = s.earlier(c.length_word, old_seed);
    EXPECT_EQ(publish_rng_seed(), EFI_SUCCESS);

    const SeedTable* table = s.published();
    ASSERT_NE(table, nullptr);
    ASSERT_NE(static_cast<const void*>(table), earlier);
    // For a length word of 40 the block is 36 + 40 = 76 bytes and seed_len is 72. At the limit of
    // 512 they are 548 and 544.
    EXPECT_EQ(s.fw.find_pool(table)->size, 36u + c.carried);
    EXPECT_EQ(table->seed_len, 32u + c.carried);
    // The fresh 32 bytes come first and the carried seed follows directly behind them.
    Bytes expected = FakeRng::raw_bytes();
    expected.insert(expected.end(), old_seed.begin(), old_seed.begin() + c.carried);
    EXPECT_EQ(bytes_at(table->seed, 32 + c.carried), expected);
    EXPECT_EQ(s.fw.output_text(), "");
    s.fw.keep(table);

    if (c.carried != 0) {
      // Must end the test on failure: indexing the map below would otherwise create an empty
      // entry, and word_at would read from it.
      ASSERT_EQ(s.freed.count(earlier), 1u) << "the carried table is freed";
      const Bytes& given_back = s.freed[earlier];
      EXPECT_EQ(word_at(given_back.data()), c.length_word) << "the length word stays";
      EXPECT_EQ(Bytes(given_back.begin() + 4, given_back.end()), Bytes(c.carried, 0))
          << "its seed is wiped";
      // The wipe comes after the install: freeing is the last call.
      EXPECT_EQ(s.fw.call_log().back(), Service::FreePool);
      EXPECT_EQ(s.fw.call_log()[s.fw.call_log().size() - 2], Service::InstallConfigurationTable);
    } else {
      EXPECT_TRUE(s.freed.empty());
      EXPECT_EQ(word_at(earlier), c.length_word);
      EXPECT_EQ(bytes_at(earlier + 4, c.stored), old_seed) << "neither wiped nor freed";
      s.fw.keep(earlier);
    }
  }
}

TEST(RngSeed, AllocationFails) {
  for (bool with_earlier : {false, true}) {
    SCOPED_TRACE(with_earlier ? "with an earlier table" : "without an earlier table");
    Scene s;
    UINT8* earlier = with_earlier ? s.earlier(16, pattern(16, 5)) : nullptr;
    // The allocation comes before the draw, so a failure here must leave GetRNG uncalled.
    s.fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(publish_rng_seed(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(s.fw.call_count(Service::GetRNG), 0u);
    EXPECT_EQ(s.fw.output_text(), ALLOCATION_WARNING + (with_earlier ? RETAINING_WARNING : ""));
    EXPECT_EQ(s.published(), static_cast<const void*>(earlier));
    if (earlier != nullptr) {
      EXPECT_EQ(bytes_at(earlier + 4, 16), pattern(16, 5));
      s.fw.keep(earlier);
    }
  }
}

TEST(RngSeed, InstallFailsAfterTheCarriedCopy) {
  Scene s;
  // The carried 100 bytes make the new block 36 + 100 = 136 bytes, the size expected in the
  // capture below.
  UINT8* earlier = s.earlier(100, pattern(100, 9));
  // Installing is the last step that can fail. By then the new table holds both the fresh seed and
  // a copy of the old one, so both have to be wiped, while the earlier table must still be whole.
  s.fw.fail_call(Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(publish_rng_seed(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(s.fw.output_text(), SEED_WARNING + RETAINING_WARNING);
  EXPECT_EQ(s.published(), static_cast<const void*>(earlier))
      << "the earlier table keeps its entry";
  EXPECT_EQ(word_at(earlier), 100u);
  EXPECT_EQ(bytes_at(earlier + 4, 100), pattern(100, 9)) << "and its seed";
  ASSERT_EQ(s.freed.size(), 1u);
  // The one block given back is the new table. Freeing the earlier one would leave its
  // configuration entry pointing at released memory.
  EXPECT_NE(s.freed.begin()->first, earlier);
  EXPECT_EQ(s.freed.begin()->second, Bytes(136, 0))
      << "the new table, carried copy included, is wiped";
  s.fw.keep(earlier);
}

TEST(RngSeed, SeedFailsWithAnEarlierTable) {
  Scene s;
  UINT8* earlier = s.earlier(8, pattern(8, 3));
  s.rng->answer_raw({EFI_DEVICE_ERROR, {}});
  EXPECT_EQ(publish_rng_seed(), EFI_DEVICE_ERROR);
  EXPECT_EQ(s.fw.output_text(), SEED_WARNING + RETAINING_WARNING);
  EXPECT_EQ(s.published(), static_cast<const void*>(earlier));
  EXPECT_EQ(bytes_at(earlier + 4, 8), pattern(8, 3));
  ASSERT_EQ(s.freed.size(), 1u);
  // 36 + 8 = 44 bytes: the block is already sized for the carried seed when the draw fails.
  EXPECT_EQ(s.freed.begin()->second, Bytes(44, 0));
  s.fw.keep(earlier);
}

// Warnings are hidden under "quiet" (log level 4).
TEST(RngSeed, WarningsHiddenUnderQuiet) {
  // Each service fails in turn with an earlier table present, so both the failure warning and the
  // one about retaining the old seed would be due at a higher log level.
  for (Service failing :
       {Service::AllocatePool, Service::GetRNG, Service::InstallConfigurationTable}) {
    SCOPED_TRACE(fake_efi::service_name(failing));
    Scene s;
    log_level = 4;
    UINT8* earlier = s.earlier(8, pattern(8, 3));
    s.fw.fail_always(failing, EFI_DEVICE_ERROR);
    EXPECT_EQ(publish_rng_seed(), EFI_DEVICE_ERROR);
    EXPECT_EQ(s.fw.output_text(), "");
    s.fw.keep(earlier);
  }
}

}  // namespace
