/*
 * Supplies the decoder tests with input, reference results and a heap that records its use. The
 * generators (zeros, random_bytes, text, arm_code, mixed) give repeatable data, which encode,
 * encode_filters and raw_lzma2 pass through liblzma, with run_encoder as the shared loop. decode
 * runs the decoder under test on the result, and reference_decode runs liblzma's. build_stream
 * instead assembles a container by hand around LZMA2 data, so single fields can be set off.
 * boot_heap_alloc and boot_heap_release log into the one object behind heap(), which heap_reset
 * clears.
 */
#include "lib/xz/test/xz_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace xz_test {

recording_heap& heap() {
  static recording_heap h;
  return h;
}

// Also clears fail_at, so a planned failure has to be set after this call. Blocks still held are
// not freed.
void heap_reset() { heap() = recording_heap{}; }

}  // namespace xz_test

extern "C" void* boot_heap_alloc(int32_t size) {
  auto& h = xz_test::heap();
  ++h.allocs;
  void* block = nullptr;
  // allocs is counted before this test, so fail_at is 1-based: 1 makes the first request after a
  // reset fail. A refused request still counts and is logged with a null block.
  if (size >= 0 && h.allocs != h.fail_at) {
    // One byte for size 0 keeps a null result meaning failure, as malloc(0) may return null.
    block = std::malloc(size ? size : 1);
    ++h.live;
  }
  h.events.push_back({xz_test::heap_event::ALLOC, size, block});
  return block;
}

extern "C" void boot_heap_release(void* block) {
  auto& h = xz_test::heap();
  h.events.push_back({xz_test::heap_event::RELEASE, 0, block});
  --h.live;
  std::free(block);
}

namespace xz_test {

namespace {

bytes run_encoder(lzma_stream& strm, const bytes& data) {
  bytes out(data.size() + data.size() / 2 + 4096);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  lzma_ret ret;
  // All input is handed over before the loop, hence LZMA_FINISH from the first call; LZMA_OK only
  // means that there is more to do.
  while ((ret = lzma_code(&strm, LZMA_FINISH)) == LZMA_OK) {
    if (strm.avail_out == 0) {
      const size_t used = out.size();
      out.resize(out.size() * 2);
      // resize may move the storage, so the old next_out can't be kept.
      strm.next_out = out.data() + used;
      strm.avail_out = out.size() - used;
    }
  }
  if (ret != LZMA_STREAM_END)
    throw std::runtime_error("liblzma encoder failed: " + std::to_string(ret));
  out.resize(strm.total_out);
  lzma_end(&strm);
  return out;
}

}  // namespace

bytes encode_filters(const bytes& data, const lzma_filter* filters, lzma_check check) {
  lzma_stream strm = LZMA_STREAM_INIT;
  const lzma_ret ret = lzma_stream_encoder(&strm, filters, check);
  if (ret != LZMA_OK) throw std::runtime_error("lzma_stream_encoder: " + std::to_string(ret));
  return run_encoder(strm, data);
}

bytes encode(const bytes& data, const encode_options& o) {
  lzma_options_lzma lz;
  if (lzma_lzma_preset(&lz, o.preset)) throw std::runtime_error("bad preset");
  // A dict_size of 0 and negative lc, lp or pb leave the preset's value in place.
  if (o.dict_size) lz.dict_size = o.dict_size;
  if (o.lc >= 0) lz.lc = o.lc;
  if (o.lp >= 0) lz.lp = o.lp;
  if (o.pb >= 0) lz.pb = o.pb;
  lzma_filter filters[3];
  size_t n = 0;
  // The converter must precede LZMA2, which has to be last in a chain. Three entries hold both
  // filters and the terminator.
  if (o.arm) filters[n++] = {LZMA_FILTER_ARM, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &lz};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  if (o.block_size == 0) return encode_filters(data, filters, o.check);
  lzma_mt mt{};
  mt.threads = 1;
  mt.block_size = o.block_size;
  mt.filters = filters;
  mt.check = o.check;
  lzma_stream strm = LZMA_STREAM_INIT;
  const lzma_ret ret = lzma_stream_encoder_mt(&strm, &mt);
  if (ret != LZMA_OK) throw std::runtime_error("lzma_stream_encoder_mt: " + std::to_string(ret));
  return run_encoder(strm, data);
}

// Makes a single lzma_code call with room for out_limit bytes. LZMA_OK in ret therefore means it
// stopped before the stream's end, for want of input or room. Decoding ends after the first
// stream, so in_used shows whether bytes follow it.
reference_result reference_decode(const bytes& in, size_t out_limit) {
  lzma_stream strm = LZMA_STREAM_INIT;
  reference_result r{LZMA_PROG_ERROR, {}, 0};
  if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK) return r;
  r.out.resize(out_limit);
  strm.next_in = in.data();
  strm.avail_in = in.size();
  strm.next_out = r.out.data();
  strm.avail_out = r.out.size();
  r.ret = lzma_code(&strm, LZMA_FINISH);
  r.out.resize(strm.total_out);
  r.in_used = strm.total_in;
  lzma_end(&strm);
  return r;
}

// Works on the caller's buffers: out stays empty in the result and guard_intact stays true, since
// no guard is placed here.
decode_result decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  decode_result r{XZ_OK, {}, 0, 0, true};
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s) {
    r.ret = XZ_MEM_ERROR;
    return r;
  }
  xz_buf b{in, 0, in_size, out, 0, out_size};
  r.ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  r.in_pos = b.in_pos;
  r.out_pos = b.out_pos;
  return r;
}

decode_result decode(const bytes& in, size_t out_size) {
  // A guard behind the output catches a write past out_size even without AddressSanitizer.
  constexpr size_t GUARD = 64;
  bytes input(in);
  std::vector<uint8_t> out(out_size + GUARD, 0xA5);
  decode_result r = decode(input.data(), input.size(), out.data(), out_size);
  for (size_t i = out_size; i < out.size(); ++i)
    if (out[i] != 0xA5) r.guard_intact = false;
  // Drops the guard but keeps out_size bytes even if fewer were decoded; the rest still hold the
  // fill value, so out_pos tells how much is output.
  out.resize(out_size);
  r.out = std::move(out);
  return r;
}

bytes zeros(size_t n) { return bytes(n, 0); }

namespace {
struct rng {
  uint64_t s;
  // The + 1 gives seed 0 a state of 1; a xorshift state of 0 would yield zeros forever.
  explicit rng(uint32_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 11);
  }
};
}  // namespace

bytes random_bytes(size_t n, uint32_t seed) {
  rng r(seed);
  bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(r.next());
  return out;
}

bytes text(size_t n, uint32_t seed) {
  static const char* const WORDS[] = {
      "the",      "kernel",   "decompresses", "into",   "place",      "while",   "caches",
      "are",      "on",       "boot",         "loader", "jumps",      "to",      "first",
      "byte",     "of",       "image",        "and",    "memory",     "map",     "device",
      "tree",     "is",       "patched",      "with",   "properties", "random",  "seed",
      "table",    "firmware", "returns",      "status", "code",       "when",    "a",
      "step",     "fails",    "compression",  "ratio",  "dictionary", "literal", "match",
      "distance", "length"};
  rng r(seed);
  bytes out;
  // The last round starts at n - 1 bytes at most and adds up to 13, the longest word and a
  // separator, so 16 spare bytes avoid a reallocation.
  out.reserve(n + 16);
  while (out.size() < n) {
    const char* w = WORDS[r.next() % (sizeof WORDS / sizeof WORDS[0])];
    out.insert(out.end(), w, w + std::strlen(w));
    const uint32_t k = r.next() % 16;
    out.push_back(k == 0 ? '\n' : k == 1 ? ',' : ' ');
  }
  out.resize(n);
  return out;
}

// Repeats the archive from its start until n bytes are filled, so a shorter result is a prefix of
// a longer one. The file is read on the first call and kept; without it the call throws.
bytes arm_code(size_t n) {
  static bytes lib = [] {
    bytes b;
    FILE* f = std::fopen("/usr/lib/arm-none-eabi/lib/libc.a", "rb");
    if (!f) throw std::runtime_error("libc.a of arm-none-eabi not found");
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) != 0) b.insert(b.end(), buf, buf + got);
    std::fclose(f);
    return b;
  }();
  bytes out;
  out.reserve(n);
  while (out.size() < n)
    out.insert(out.end(), lib.begin(),
               lib.begin() + static_cast<ptrdiff_t>(std::min(lib.size(), n - out.size())));
  return out;
}

bytes mixed(size_t n, uint32_t seed) {
  bytes out;
  rng r(seed);
  uint32_t turn = 0;
  while (out.size() < n) {
    // Parts are 20000 to 169999 bytes long, text first and then alternating with random bytes.
    const size_t len = 20000 + r.next() % 150000;
    const bytes part = (turn++ & 1) ? random_bytes(len, r.next()) : text(len, r.next());
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(n);
  return out;
}

uint32_t le32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Expects a whole stream with one block, and no check or CRC32. Sizes are stored as size / 4 - 1:
// a byte of 2 at offset 12 means a 12-byte block header, so data starts at 24. The range from data
// to check includes Block Padding.
stream_layout layout_of(const bytes& s) {
  stream_layout l{};
  l.block_header = 12;
  l.block_header_size = (size_t{s[12]} + 1) * 4;
  l.data = l.block_header + l.block_header_size;
  l.footer = s.size() - 12;
  const size_t index_size = (size_t{le32(&s[l.footer + 4])} + 1) * 4;
  l.index = l.footer - index_size;
  const size_t check_size = (s[7] & 0x0F) == 1 ? 4 : 0;
  l.check = l.index - check_size;
  return l;
}

}  // namespace xz_test

namespace xz_test {

bytes raw_lzma2(const bytes& data, uint32_t preset) {
  lzma_options_lzma lz;
  lzma_lzma_preset(&lz, preset);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) throw std::runtime_error("lzma_raw_encoder");
  return run_encoder(strm, data);
}

namespace {

// Writes seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes
// 0xAC 0x02.
void put_vli(bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Covers everything from `from` to the current end, so padding and late changes must be in place
// before the call.
void put_crc32(bytes& out, size_t from) {
  uint8_t c[4];
  put_le32(c, lzma_crc32(out.data() + from, out.size() - from, 0));
  out.insert(out.end(), c, c + 4);
}

}  // namespace

// The deltas in spec alter only the stored numbers, and each CRC32 is computed afterwards. A
// changed field thus arrives with a matching CRC32 and has to be noticed by its value.
bytes build_stream(const bytes& lzma2, const bytes& decoded, const stream_spec& spec) {
  bytes s = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, spec.check};
  put_crc32(s, 6);
  const size_t check_size = spec.check == 0 ? 0 : spec.check <= 3 ? 4 : spec.check <= 6 ? 8 : 16;

  size_t unpadded = 0;
  if (!spec.no_block) {
    // The first byte is a placeholder for the header size. In the flags, the low bits hold the
    // filter count minus one and 0xC0 announces both size fields.
    bytes h = {0, static_cast<uint8_t>((spec.arm ? 1 : 0) | (spec.sizes_in_header ? 0xC0 : 0))};
    if (spec.sizes_in_header) {
      put_vli(h, lzma2.size() + spec.header_compressed_delta);
      put_vli(h, decoded.size() + spec.header_uncompressed_delta);
    }
    if (spec.arm) {
      h.push_back(0x07);
      h.push_back(0x00);
    }
    h.insert(h.end(), {0x21, 0x01, spec.lzma2_props});
    while ((h.size() + 4) % 4) h.push_back(0);
    // The size counts the CRC32 still to come. Without ARM and sizes, 5 bytes are padded to 8,
    // plus 4 gives 12, stored as 2.
    h[0] = static_cast<uint8_t>((h.size() + 4) / 4 - 1);
    put_crc32(h, 0);
    s.insert(s.end(), h.begin(), h.end());
    s.insert(s.end(), lzma2.begin(), lzma2.end());
    while (s.size() % 4) s.push_back(0);  // Block Padding
    if (check_size == 4) {
      uint8_t c[4];
      put_le32(c, lzma_crc32(decoded.data(), decoded.size(), 0));
      s.insert(s.end(), c, c + 4);
    } else {
      // Other check sizes get zeros, which only keep the following offsets right.
      s.insert(s.end(), check_size, 0);
    }
    // The index wants the size without Block Padding, though the header's own padding and CRC32
    // count.
    unpadded = h.size() + lzma2.size() + check_size;
  }

  const size_t index_start = s.size();
  // A zero where a block header would have its size byte marks the index.
  s.push_back(0x00);
  const uint64_t records = (spec.no_block ? 0 : 1) + spec.record_count_delta;
  put_vli(s, records);
  for (uint64_t i = 0; i < records; ++i) {
    put_vli(s, unpadded + spec.record_unpadded_delta);
    put_vli(s, decoded.size() + spec.record_uncompressed_delta);
  }
  while (s.size() % 4) s.push_back(0);
  put_crc32(s, index_start);
  const size_t index_size = s.size() - index_start;

  // Four bytes are held free for the CRC32, which covers the six bytes after it and so is filled
  // in once they are there.
  bytes f(4);
  uint8_t bs[4];
  // An index without records takes 8 bytes with padding and CRC32, stored as 1.
  put_le32(bs, static_cast<uint32_t>(index_size / 4 - 1 + spec.backward_size_delta));
  f.insert(f.end(), bs, bs + 4);
  f.push_back(0x00);
  f.push_back(spec.footer_check >= 0 ? static_cast<uint8_t>(spec.footer_check) : spec.check);
  put_le32(f.data(), lzma_crc32(f.data() + 4, 6, 0));
  f.push_back('Y');
  f.push_back('Z');
  s.insert(s.end(), f.begin(), f.end());
  return s;
}

// Every test program gets a filled table, as the image fills it before each run.
namespace {
const bool crc_table_ready = (xz_crc32_init(), true);
}

}  // namespace xz_test
