#include "decompress/xz_wrapper.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "decompress/test/heap_state_fixture.h"
#include "lib/xz/xz.h"
#include "uefi/testing/low_memory_test_util.h"

namespace {

struct HeapSnapshot {
  int32_t live;
  uint32_t next;
};

// What the callback saw: each message with the heap's state at the moment it was called.
std::vector<std::pair<std::string, HeapSnapshot>> g_reports;
void record(const char* message) { g_reports.push_back({message, {heap_live_count, heap_next}}); }

std::vector<uint8_t> arm_like_code(size_t size) {
  std::vector<uint8_t> data(size);
  uint32_t x = 12345;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    x = x * 1103515245 + 12345;
    // BL instructions mixed with a few repeating data-processing words.
    uint32_t word = (i % 16 == 0) ? 0xEB000000 | ((x >> 8) & 0xFFFF) : 0xE1A00000 | (x >> 28);
    for (int b = 0; b < 4; ++b) data[i + b] = static_cast<uint8_t>(word >> (8 * b));
  }
  return data;
}

// An XZ stream from liblzma with the given check and branch filter, then the size word.
std::vector<uint8_t> make_input(const std::vector<uint8_t>& plain, lzma_check check,
                                lzma_vli branch_filter, uint32_t size_word) {
  lzma_options_lzma lzma;
  lzma_lzma_preset(&lzma, 6);
  lzma.dict_size = 1 << 20;
  lzma_filter filters[3];
  int n = 0;
  if (branch_filter != LZMA_VLI_UNKNOWN) filters[n++] = {branch_filter, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &lzma};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  std::vector<uint8_t> out(plain.size() + plain.size() / 2 + 4096);
  size_t out_pos = 0;
  EXPECT_EQ(lzma_stream_buffer_encode(filters, check, nullptr, plain.data(), plain.size(),
                                      out.data(), &out_pos, out.size()),
            LZMA_OK);
  out.resize(out_pos);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(size_word >> (8 * b)));
  return out;
}

class XzWrapper : public ::testing::Test {
 protected:
  static constexpr uint32_t HEAP_SIZE = 0x10000;
  void SetUp() override {
    heap_memory_ = map_below_4gib(HEAP_SIZE, 0x20000000);  // the heap takes 32-bit addresses
    ASSERT_NE(heap_memory_, MAP_FAILED);
    const auto start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap_memory_));
    reset_boot_heap(start, start + HEAP_SIZE);
    g_reports.clear();
  }
  void TearDown() override { munmap(heap_memory_, HEAP_SIZE); }

  // Runs the wrapper; the heap must be empty afterwards, whatever the result.
  int32_t run(const std::vector<uint8_t>& input, std::vector<uint8_t>& out) {
    const int32_t r =
        xz_decompress_buffer(input.data(), static_cast<uint32_t>(input.size()), out.data(), record);
    EXPECT_EQ(heap_live_count, 0);
    EXPECT_EQ(heap_next, heap_start);
    return r;
  }
  void* heap_memory_ = nullptr;
};

TEST_F(XzWrapper, DecodesThePayloadFormatAndIgnoresTheSizeWord) {
  const auto plain = arm_like_code(300000);
  const auto input = make_input(plain, LZMA_CHECK_CRC32, LZMA_FILTER_ARM, plain.size());
  std::vector<uint8_t> out(plain.size() + 64, 0xEE);
  EXPECT_EQ(run(input, out), 0);
  EXPECT_TRUE(g_reports.empty());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
  EXPECT_EQ(out[plain.size()], 0xEE) << "nothing written past the size word's length";
}

TEST_F(XzWrapper, FailuresReachTheCallbackWithAnEmptyHeap) {
  const auto plain = arm_like_code(50000);
  const uint32_t n = plain.size();
  const std::string corrupt = "XZ-compressed data is corrupt";
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    std::string message;
  };
  auto good = make_input(plain, LZMA_CHECK_CRC32, LZMA_FILTER_ARM, n);
  auto bad_magic = good;
  bad_magic[0] ^= 1;
  auto flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  Case cases[] = {
      {"wrong magic", bad_magic, "Input is not in the XZ format (wrong magic bytes)"},
      {"byte flipped in the compressed data", flipped, corrupt},
      {"truncated stream", truncated, corrupt},
      {"x86 branch filter", make_input(plain, LZMA_CHECK_CRC32, LZMA_FILTER_X86, n),
       "Input was encoded with settings that are not supported by this XZ decoder"},
      {"CRC64 check", make_input(plain, LZMA_CHECK_CRC64, LZMA_FILTER_ARM, n),
       "Input was encoded with settings that are not supported by this XZ decoder"},
      {"size word below the decoded length",
       make_input(plain, LZMA_CHECK_CRC32, LZMA_FILTER_ARM, n - 1), corrupt},
      {"size word above the decoded length",
       make_input(plain, LZMA_CHECK_CRC32, LZMA_FILTER_ARM, n + 1), corrupt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_reports.clear();
    std::vector<uint8_t> out(n + 16);
    EXPECT_EQ(run(c.input, out), -1);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].first, c.message);
    EXPECT_EQ(g_reports[0].second.live, 0);
    EXPECT_EQ(g_reports[0].second.next, heap_start);
  }
}

TEST_F(XzWrapper, NoRoomForTheDecoderState) {
  heap_limit = heap_start + 1024;
  const auto plain = arm_like_code(1000);
  const auto input = make_input(plain, LZMA_CHECK_CRC32, LZMA_FILTER_ARM, plain.size());
  std::vector<uint8_t> out(plain.size());
  EXPECT_EQ(run(input, out), -1);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].first, "XZ decompressor ran out of memory");
}

TEST(XzResultMessage, EveryResultHasItsText) {
  const std::string bug = "Bug in the XZ decompressor";
  const std::pair<int, std::string> table[] = {
      {XZ_OK, bug},
      {XZ_UNSUPPORTED_CHECK, bug},
      {XZ_MEM_ERROR, "XZ decompressor ran out of memory"},
      {XZ_MEMLIMIT_ERROR, bug},
      {XZ_FORMAT_ERROR, "Input is not in the XZ format (wrong magic bytes)"},
      {XZ_OPTIONS_ERROR,
       "Input was encoded with settings that are not supported by this XZ decoder"},
      {XZ_DATA_ERROR, "XZ-compressed data is corrupt"},
      {XZ_BUF_ERROR, "XZ-compressed data is corrupt"},
      {9, bug},
      {-1, bug},
  };
  for (const auto& [result, text] : table) EXPECT_EQ(xz_result_message(result), text) << result;
}

}  // namespace
