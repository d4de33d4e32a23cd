#include "uefi/handoff/initrd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uefi/core/stub_log.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/fake_load_file2.h"
#include "uefi/testing/live_firmware.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::FakeLoadFile2;
using fake_efi::Service;

constexpr uint32_t DEAD = 0xDEADBEEF;
constexpr uint32_t ANYWHERE = 0xFFFFFFFF;
const std::string LOADED = "EFI stub: Loaded initrd from ORVIK_EFI_INITRD_MEDIA_GUID device path\n";

std::vector<UINT8> image(size_t n) {
  std::vector<UINT8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(i * 13 + (i >> 9));
  return v;
}

TEST(Initrd, DevicePathBytes) {
  const UINT8 expected[24] = {0x04, 0x03, 20,   0,    0x27, 0xe4, 0x68, 0x55,
                              0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55,
                              0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 4,    0};
  EXPECT_EQ(std::memcmp(&INITRD_MEDIA_DEVICE_PATH, expected, sizeof expected), 0);
}

// A firmware with an initrd provider of 9000 bytes (three pages), one per case.
struct Bench : LiveFirmware {
  struct Result {
    EFI_STATUS status;
    uint32_t address = DEAD;
    uint32_t size = DEAD;
    std::string messages;
    std::vector<fake_efi::PageRange> held;  // pages live after the call
  };
  Result load(uint32_t hard_max = ANYWHERE) {
    fw.clear_output();
    Result r;
    r.status =
        load_initrd_from_media_path(&fw.loaded_image(), &r.address, &r.size, ANYWHERE, hard_max);
    r.messages = fw.output_text();
    std::erase(r.messages, '\r');
    r.held = fw.live_pages();
    return r;
  }
  // The pages given back, as (address, pages).
  std::vector<std::pair<UINT64, UINT64>> releases() const {
    std::vector<std::pair<UINT64, UINT64>> out;
    for (const auto& c : fw.calls()) {
      if (c.service == Service::FreePages) out.push_back({c.args[0], c.args[1]});
    }
    return out;
  }
  // The address that the one page allocation handed out, caught as the load arrives.
  void watch_allocation() {
    fw.on_call(Service::LoadFile, [this] {
      if (fw.calls().back().args[4] != 0) allocated = fw.live_pages();
    });
  }

  std::unique_ptr<FakeLoadFile2> provider = std::make_unique<FakeLoadFile2>(fw, image(9000));
  std::vector<fake_efi::PageRange> allocated;
};

TEST(Initrd, Loads) {
  Bench bench;
  const Bench::Result r = bench.load();
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 9000u);
  EXPECT_EQ(r.messages, LOADED);
  ASSERT_EQ(r.held.size(), 1u);
  EXPECT_EQ(r.held[0].address, r.address);
  EXPECT_EQ(r.held[0].pages, 3u);
  EXPECT_EQ(r.held[0].type, EfiLoaderData);
  const auto* p = reinterpret_cast<const UINT8*>(static_cast<uintptr_t>(r.address));
  EXPECT_EQ(std::vector<UINT8>(p, p + 9000), image(9000));

  // The provider was found on the image's path, and given the rest of it: the end node.
  const auto& requests = bench.provider->requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto* end = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
      reinterpret_cast<const UINT8*>(&INITRD_MEDIA_DEVICE_PATH) + 20);
  for (const auto& q : requests) {
    EXPECT_EQ(q.file_path, end);
    EXPECT_EQ(q.boot_policy, FALSE);
  }
  EXPECT_EQ(requests[0].buffer, nullptr);
  EXPECT_EQ(requests[1].buffer, p);
  EXPECT_EQ(requests[1].offered, 9000u);
  const auto& calls = bench.fw.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].service, Service::LocateDevicePath);
  EXPECT_TRUE(calls[0].guid && *calls[0].guid == EFI_LOAD_FILE2_PROTOCOL_GUID);
  EXPECT_EQ(calls[1].service, Service::HandleProtocol);
  EXPECT_EQ(calls[1].args[0], reinterpret_cast<UINT64>(bench.provider->handle()));
  bench.fw.system_table()->BootServices->FreePages(r.address, 3);
}

TEST(Initrd, PagesEndAtOrBelowTheLimit) {
  for (const UINT64 offset : {0x2000000ull, 0x2000FFFull, 0x2000800ull}) {
    SCOPED_TRACE(offset);
    Bench bench;
    const auto limit = static_cast<uint32_t>(bench.fw.ram_base() + offset);
    const uint32_t last_page_end = ((limit + 1) & ~0xFFFu) - 1;
    const Bench::Result r = bench.load(limit);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_LE(UINT64{r.address} + 3 * 4096 - 1, last_page_end);
    EXPECT_GE(UINT64{r.address} + 3 * 4096 - 1, last_page_end - 0xFFFFF)
        << "the highest free pages, as EDK2";
    bench.fw.system_table()->BootServices->FreePages(r.address, 3);
  }
}

TEST(Initrd, MissingOutParametersMakeNoCall) {
  Bench bench;
  uint32_t word = DEAD;
  EXPECT_EQ(
      load_initrd_from_media_path(&bench.fw.loaded_image(), nullptr, &word, ANYWHERE, ANYWHERE),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      load_initrd_from_media_path(&bench.fw.loaded_image(), &word, nullptr, ANYWHERE, ANYWHERE),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(word, DEAD);
  EXPECT_TRUE(bench.fw.calls().empty());
}

TEST(Initrd, NoInitrdAndFailures) {
  using Setup = std::function<void(Bench&)>;
  enum Outs { UNTOUCHED, ZERO };
  struct Case {
    const char* what;
    Setup setup;
    EFI_STATUS status;
    Outs outs;
    bool allocates;  // and so must release the three pages
  };
  // clang-format off
  const Case cases[] = {
      {"no provider", [](Bench& b) { b.provider.reset(); }, EFI_SUCCESS, ZERO, false},
      {"the device-path lookup fails otherwise",
       [](Bench& b) { b.fw.fail_call(Service::LocateDevicePath, EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR, UNTOUCHED,
       false},
      {"the protocol lookup finds nothing", [](Bench& b) { b.fw.fail_call(Service::HandleProtocol, EFI_NOT_FOUND); },
       EFI_SUCCESS, ZERO, false},
      {"the protocol lookup fails otherwise",
       [](Bench& b) { b.fw.fail_call(Service::HandleProtocol, EFI_UNSUPPORTED); }, EFI_UNSUPPORTED, UNTOUCHED, false},
      {"the size query succeeds", [](Bench& b) { b.provider->query_answer = {{EFI_SUCCESS, 9000}}; }, EFI_LOAD_ERROR,
       UNTOUCHED, false},
      {"the size query finds nothing", [](Bench& b) { b.provider->query_answer = {{EFI_NOT_FOUND, std::nullopt}}; },
       EFI_LOAD_ERROR, UNTOUCHED, false},
      {"no free pages below the limit", [](Bench& b) { b.fw.fail_call(Service::AllocatePages, EFI_NOT_FOUND); },
       EFI_SUCCESS, ZERO, false},
      {"out of resources", [](Bench& b) { b.fw.fail_call(Service::AllocatePages, EFI_OUT_OF_RESOURCES); },
       EFI_OUT_OF_RESOURCES, UNTOUCHED, false},
      {"a size of 0 reaches no allocation", [](Bench& b) { b.provider->query_answer = {{EFI_BUFFER_TOO_SMALL, 0}}; },
       EFI_INVALID_PARAMETER, UNTOUCHED, false},
      {"the load fails", [](Bench& b) { b.provider->load_answer = {{EFI_DEVICE_ERROR, std::nullopt}}; },
       EFI_LOAD_ERROR, UNTOUCHED, true},
      {"the load fails and rewrites the size", [](Bench& b) { b.provider->load_answer = {{EFI_DEVICE_ERROR, 1}}; },
       EFI_LOAD_ERROR, UNTOUCHED, true},
      {"the load reports more than the pages hold",
       [](Bench& b) { b.provider->load_answer = {{EFI_SUCCESS, 3 * 4096 + 1}}; }, EFI_LOAD_ERROR, UNTOUCHED, true},
      {"the load reports more than was allocated for",
       [](Bench& b) { b.provider->load_answer = {{EFI_SUCCESS, 9001}}; },
       EFI_LOAD_ERROR, UNTOUCHED, true},
      {"the load reports 0 bytes", [](Bench& b) { b.provider->load_answer = {{EFI_SUCCESS, 0}}; }, EFI_LOAD_ERROR,
       UNTOUCHED, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    c.setup(bench);
    bench.watch_allocation();
    const Bench::Result r = bench.load();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.messages, "") << "the caller reports failures";
    EXPECT_EQ(r.address, c.outs == ZERO ? 0u : DEAD);
    EXPECT_EQ(r.size, c.outs == ZERO ? 0u : DEAD);
    EXPECT_TRUE(r.held.empty()) << "pages left allocated";
    if (c.allocates) {
      ASSERT_EQ(bench.allocated.size(), 1u);
      EXPECT_EQ(bench.releases(),
                (std::vector<std::pair<UINT64, UINT64>>{{bench.allocated[0].address, 3}}))
          << "released with the size that was allocated";
    } else {
      EXPECT_EQ(bench.fw.call_count(Service::FreePages), 0u);
    }
    if (c.status == EFI_INVALID_PARAMETER) {
      EXPECT_EQ(bench.fw.call_count(Service::AllocatePages), 0u);
    }
  }
}

TEST(Initrd, ALoadOfFewerBytesKeepsItsSize) {
  Bench bench;
  bench.provider->load_answer = {{EFI_SUCCESS, 5000}};
  const Bench::Result r = bench.load();
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 5000u);
  EXPECT_EQ(r.messages, LOADED);
  bench.fw.system_table()->BootServices->FreePages(r.address, 3);
}

TEST(Initrd, QuietHidesTheMessage) {
  Bench bench;
  log_level = 4;
  const Bench::Result r = bench.load();
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.messages, "");
  bench.fw.system_table()->BootServices->FreePages(r.address, 3);
  log_level = 7;
}

}  // namespace

// The kernel address rounded down to 4 MiB plus 512 MiB, saturating instead of wrapping past
// 4 GiB.
TEST(Initrd, HardLimit) {
  const struct {
    uint32_t kernel_address, limit;
  } cases[] = {
      {0x40208000, 0x60000000},  // B + 2 MiB + 0x8000 for B a multiple of 4 MiB: B + 512 MiB
      {0x40008000, 0x60000000}, {0x403F8000, 0x60000000}, {0x40408000, 0x60400000},
      {0x00008000, 0x20000000}, {0xDFC08000, 0xFFC00000},  // the last base whose sum still fits
      {0xE0008000, 0xFFFFFFFF},                            // the sum is 4 GiB exactly
      {0xFFC08000, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kernel_address);
    EXPECT_EQ(initrd_hard_limit(c.kernel_address), c.limit);
  }
}
