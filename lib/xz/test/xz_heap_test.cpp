// The decoder's memory: three blocks from boot_heap_alloc, all given back by xz_dec_end or
// by a failing xz_dec_init.
#include <gtest/gtest.h>

#include "lib/xz/test/xz_test_support.h"

namespace xz_test {
namespace {

TEST(Heap, InitTakesThreeBlocksAndEndGivesThemBackInOrder) {
  heap_reset();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  ASSERT_NE(s, nullptr);
  const auto events = heap().events;
  ASSERT_EQ(events.size(), 3u);
  int32_t total = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.what, heap_event::ALLOC);
    EXPECT_GT(e.size, 0);
    total += e.size;
  }
  EXPECT_LE(total, 29720) << "the boot heap budget of one decoding";
  // The first block is the decoder state itself.
  EXPECT_EQ(events[0].block, static_cast<void*>(s));

  xz_dec_end(s);
  ASSERT_EQ(heap().events.size(), 6u);
  // LZMA2 state, branch-converter state, decoder state.
  EXPECT_EQ(heap().events[3].what, heap_event::RELEASE);
  EXPECT_EQ(heap().events[3].block, events[2].block);
  EXPECT_EQ(heap().events[4].block, events[1].block);
  EXPECT_EQ(heap().events[5].block, events[0].block);
  EXPECT_EQ(heap().live, 0);
}

TEST(Heap, RefusedBlockReleasesWhatWasTaken) {
  for (int fail = 1; fail <= 3; ++fail) {
    SCOPED_TRACE("refusal of block " + std::to_string(fail));
    heap_reset();
    heap().fail_at = fail;
    EXPECT_EQ(xz_dec_init(XZ_SINGLE, 0), nullptr);
    const auto& ev = heap().events;
    ASSERT_EQ(ev.size(), static_cast<size_t>(2 * fail - 1));
    // Releases in reverse order of the blocks granted.
    for (int i = 0; i < fail - 1; ++i) {
      EXPECT_EQ(ev[fail + i].what, heap_event::RELEASE);
      EXPECT_EQ(ev[fail + i].block, ev[fail - 2 - i].block);
    }
    EXPECT_EQ(heap().live, 0);
  }
}

TEST(Heap, ModesOtherThanSingleAreNotBuilt) {
  for (xz_mode m : {XZ_PREALLOC, XZ_DYNALLOC}) {
    heap_reset();
    EXPECT_EQ(xz_dec_init(m, 1 << 20), nullptr);
    EXPECT_TRUE(heap().events.empty());
  }
  heap_reset();
  xz_dec_end(nullptr);
  EXPECT_TRUE(heap().events.empty());
}

TEST(Heap, NothingElseIsAllocatedWhileDecoding) {
  // A 32 MiB dictionary named by the stream: the output buffer serves as the dictionary.
  encode_options o;
  o.preset = 9;
  o.arm = true;
  const bytes data = arm_code(300000);
  const bytes s = encode(data, o);
  heap_reset();
  const decode_result r = decode(s, data.size());
  EXPECT_EQ(r.ret, XZ_STREAM_END);
  EXPECT_EQ(heap().events.size(), 6u);
  EXPECT_EQ(heap().live, 0);
  heap_reset();
  EXPECT_EQ(decode(bytes(s.begin(), s.end() - 1), data.size()).ret, XZ_DATA_ERROR);
  EXPECT_EQ(heap().events.size(), 6u);
  EXPECT_EQ(heap().live, 0);
}

// The same decoding through the C declarations of the header.
extern "C" xz_ret xz_header_check_decode(const uint8_t* in, size_t in_size, uint8_t* out,
                                         size_t out_size);

TEST(Header, UsableFromC) {
  const bytes data = text(10000, 1);
  const bytes s = encode(data, encode_options{});
  bytes out(data.size());
  heap_reset();
  EXPECT_EQ(xz_header_check_decode(s.data(), s.size(), out.data(), out.size()), XZ_STREAM_END);
  EXPECT_TRUE(out == data);
  EXPECT_EQ(heap().live, 0);
}

}  // namespace
}  // namespace xz_test
