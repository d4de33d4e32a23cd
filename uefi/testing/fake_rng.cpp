/*
 * Publishes a random number protocol on a fresh handle and answers its calls from two stored
 * answers. A call arrives at the static slot, passes through the firmware's call hook, and then
 * goes to the object that owns the protocol instance. The destructor uses the firmware again, so
 * the firmware must outlive this object.
 */
#include "uefi/testing/fake_rng.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fake_efi {

std::vector<UINT8> FakeRng::raw_bytes() {
  std::vector<UINT8> bytes;
  // Rises from 0x11 to 0xEA (17 + 7 * 31 = 234), so no value wraps and all 32 bytes differ.
  for (unsigned i = 0; i < 32; ++i) bytes.push_back(static_cast<UINT8>(0x11 + 7 * i));
  return bytes;
}

std::vector<UINT8> FakeRng::default_bytes() {
  std::vector<UINT8> bytes;
  // Falls from 0xE0 to 0x45 (224 - 5 * 31 = 69) and differs from raw_bytes() at every index, so a
  // test can tell which answer was served.
  for (unsigned i = 0; i < 32; ++i) bytes.push_back(static_cast<UINT8>(0xE0 - 5 * i));
  return bytes;
}

FakeRng::FakeRng(FakeFirmware& fw)
    : fw_(fw),
      handle_(fw.create_handle()),
      raw_{EFI_SUCCESS, raw_bytes()},
      default_{EFI_SUCCESS, default_bytes()} {
  instance_.protocol.GetInfo = get_info_slot;
  instance_.protocol.GetRNG = get_rng_slot;
  instance_.owner = this;
  fw_.install_protocol(handle_, EFI_RNG_PROTOCOL_GUID, &instance_.protocol);
}

FakeRng::~FakeRng() { fw_.remove_protocol(handle_, EFI_RNG_PROTOCOL_GUID); }

EFI_STATUS FakeRng::get_info_slot(EFI_RNG_PROTOCOL*, UINTN*, EFI_RNG_ALGORITHM*) {
  ADD_FAILURE() << "fake firmware: GetInfo is not modelled";
  return EFI_UNSUPPORTED;
}

EFI_STATUS FakeRng::get_rng_slot(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm,
                                 UINTN length, UINT8* value) {
  auto& f = FakeFirmware::live();
  if (auto s = f.call(Service::GetRNG, algorithm, self, algorithm, length, value)) return *s;
  // The cast works because protocol is the first member of Instance.
  return reinterpret_cast<Instance*>(self)->owner->get_rng(algorithm, length, value);
}

EFI_STATUS FakeRng::get_rng(const EFI_RNG_ALGORITHM* algorithm, UINTN length, UINT8* value) {
  if (value == nullptr || length == 0) return EFI_INVALID_PARAMETER;
  const RngAnswer* answer = nullptr;
  if (algorithm == nullptr) {
    answer = &default_;
  } else if (*algorithm == EFI_RNG_ALGORITHM_RAW) {
    answer = &raw_;
  } else {
    return EFI_UNSUPPORTED;
  }
  // An empty answer would make the modulo below divide by zero.
  if (!answer->bytes.empty()) {
    // With 32 bytes and a length of 40, value[32] gets bytes[0] again.
    for (UINTN i = 0; i < length; ++i) value[i] = answer->bytes[i % answer->bytes.size()];
  }
  return answer->status;
}

UINT8* install_earlier_seed_table(FakeFirmware& fw, UINT32 length_word,
                                  const std::vector<UINT8>& seed) {
  auto* block = static_cast<UINT8*>(fw.firmware_pool(EfiACPIReclaimMemory, 4 + seed.size()));
  if (block == nullptr) {
    ADD_FAILURE() << "no memory for the earlier seed table";
    return nullptr;
  }
  std::memcpy(block, &length_word, 4);
  if (!seed.empty()) std::memcpy(block + 4, seed.data(), seed.size());
  fw.install_table(ORVIK_EFI_SEED_TABLE_GUID, block);
  return block;
}

}  // namespace fake_efi
