// A random number generator for the fake firmware: EFI_RNG_PROTOCOL on a handle of its own.
// GetRNG serves EFI_RNG_ALGORITHM_RAW and the default algorithm (a null algorithm), each with
// an answer that a test sets: the bytes written (repeated to the length asked for) and the
// status returned after writing them, so that a failing firmware can leave bytes behind too.
// Any other algorithm answers EFI_UNSUPPORTED. GetRNG enters through FakeFirmware::call
// (Service::GetRNG, with the algorithm's GUID when there is one). GetInfo is not modelled.
#pragma once

#include <vector>

#include "uefi/testing/fake_firmware.h"

namespace fake_efi {

struct RngAnswer {
  EFI_STATUS status;
  std::vector<UINT8> bytes;  // none: nothing is written
};

class FakeRng {
 public:
  explicit FakeRng(FakeFirmware& fw);
  ~FakeRng();  // takes the protocol off its handle
  FakeRng(const FakeRng&) = delete;
  FakeRng& operator=(const FakeRng&) = delete;

  EFI_HANDLE handle() const { return handle_; }
  void answer_raw(RngAnswer answer) { raw_ = std::move(answer); }
  void answer_default(RngAnswer answer) { default_ = std::move(answer); }
  // The defaults: success, with these bytes.
  static std::vector<UINT8> raw_bytes();
  static std::vector<UINT8> default_bytes();

 private:
  struct Instance {
    EFI_RNG_PROTOCOL protocol;
    FakeRng* owner;
  };
  static EFI_STATUS get_info_slot(EFI_RNG_PROTOCOL*, UINTN*, EFI_RNG_ALGORITHM*);
  static EFI_STATUS get_rng_slot(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm,
                                 UINTN length, UINT8* value);
  EFI_STATUS get_rng(const EFI_RNG_ALGORITHM* algorithm, UINTN length, UINT8* value);

  FakeFirmware& fw_;
  EFI_HANDLE handle_;
  Instance instance_{};
  RngAnswer raw_;
  RngAnswer default_;
};

// A seed table as a boot loader that ran before leaves it: a pool block of 4 + seed.size()
// bytes, the length word first (it need not match the bytes that follow), installed under
// ORVIK_EFI_SEED_TABLE_GUID. The block belongs to the code under test from then on: the fake
// counts it as leaked unless that code frees it, or the test does, or keeps it.
UINT8* install_earlier_seed_table(FakeFirmware& fw, UINT32 length_word,
                                  const std::vector<UINT8>& seed);

}  // namespace fake_efi
