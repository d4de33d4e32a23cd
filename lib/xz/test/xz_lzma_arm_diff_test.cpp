// The ARM LZMA symbol decoder (xz_lzma_arm.S, the one the boot image runs) against the C++
// one (xz_dec_lzma2.cpp, built a second time beside it under other names: xz_cpp_copy.h),
// whole streams through the same container code, on a deterministic stream of inputs:
// streams that liblzma made from several kinds of data, and damaged forms of them (bits
// flipped, bytes changed, cut short, LZMA2 chunks moved between streams or dropped, chunk
// headers altered), into outputs of the right size, of more and of less. Both decoders must
// return the same result, stop at the same input and output positions and leave the same
// output bytes. Neither may read past the input, which ends against an unreadable page, nor
// write outside the output, which guard bytes surround (the input is read-only meanwhile).
//
// Case k of the damaged streams depends on the fixed seed and on k alone. ORVIK_FUZZ_SECONDS
// (30 by default) scales the number of cases: about as many seconds of qemu-arm beside the
// rest of a parallel CTest run, half of that on an idle machine. ORVIK_XZ_DIFF_CASE=k runs
// case k alone. A failure, and a fault inside a decoder,
// print the seed, the case and what the case was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/xz/test/xz_cpp_copy.h"
#include "lib/xz/test/xz_test_support.h"
#include "lib/xz/xz_lzma_layout.h"

static_assert(XZ_LZMA_ARM, "the library's own build must be the one with the ARM decoder");

namespace xz_test {
namespace {

constexpr uint64_t SEED = 0x6F72766B785A4C41;  // fixed, so that a failure repeats
constexpr size_t CASES_PER_SECOND = 500;       // under qemu-arm, beside other tests

// splitmix64: a case is the same bytes wherever it runs.
struct generator {
  uint64_t s;
  explicit generator(uint64_t x) : s(x) {}
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n), n > 0.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  bool one_in(size_t n) { return below(n) == 0; }
};

// Repeats of short patterns at many distances and lengths between random bytes: matches of
// every short distance, overlapping ones among them.
bytes runs(size_t n, uint32_t s) {
  generator g(s);
  bytes out;
  out.reserve(n + 700);
  while (out.size() < n) {
    for (size_t i = 1 + g.below(12); i != 0; --i) out.push_back(static_cast<uint8_t>(g.next()));
    const size_t distance = 1 + (g.one_in(2) ? g.below(8) : g.below(64));
    const size_t length = 2 + (g.one_in(3) ? g.below(600) : g.below(40));
    if (distance > out.size()) continue;
    const size_t from = out.size() - distance;
    for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
  }
  out.resize(n);
  return out;
}

// A stretch of ARM code from some way into the toolchain's library, where functions are.
bytes arm_piece(size_t offset, size_t n) {
  const bytes all = arm_code(offset + n);
  return bytes(all.begin() + static_cast<ptrdiff_t>(offset), all.end());
}

encode_options options(uint32_t preset, bool arm, lzma_check check, uint32_t dict = 1 << 20) {
  encode_options o;
  o.preset = preset;
  o.arm = arm;
  o.check = check;
  o.dict_size = dict;
  return o;
}

encode_options with_lclppb(encode_options o, int lc, int lp, int pb) {
  o.lc = lc;
  o.lp = lp;
  o.pb = pb;
  return o;
}

encode_options with_blocks(encode_options o, size_t block_size) {
  o.block_size = block_size;
  return o;
}

// An LZMA2 chunk of a stream: its bytes, header included.
struct chunk {
  size_t begin, end;
};

struct sample {
  std::string name;
  bytes data;
  bytes stream;
  std::vector<chunk> chunks;  // of every block, in order
  size_t data_begin;          // the first block's LZMA2 data (0 when there is no block)
  size_t data_end;            // the end of the last block's LZMA2 data (end marker included;
                              // the end of the stream when there is no block)
};

// The blocks' LZMA2 chunks of a stream that liblzma made.
void find_chunks(sample& s) {
  const bytes& x = s.stream;
  const size_t check_size = (x[7] & 0x0F) == 1 ? 4 : 0;
  size_t p = 12;
  s.data_begin = 0;
  while (x[p] != 0) {  // a block header, not the Index
    p += (size_t{x[p]} + 1) * 4;
    if (s.data_begin == 0) s.data_begin = p;
    for (;;) {
      const uint8_t control = x[p];
      if (control == 0x00) break;
      const size_t begin = p;
      if (control < 0x80) {
        p += 3 + (size_t{x[p + 1]} << 8 | x[p + 2]) + 1;
      } else {
        p += (control >= 0xC0 ? 6 : 5) + (size_t{x[p + 3]} << 8 | x[p + 4]) + 1;
      }
      s.chunks.push_back({begin, p});
    }
    ++p;  // the end marker
    s.data_end = p;
    p = (p + 3) / 4 * 4 + check_size;
  }
  if (s.data_begin == 0)  // no block: the whole stream stands in for the data
    s.data_end = x.size();
}

sample make_sample(std::string name, bytes data, const encode_options& o) {
  sample s{std::move(name), std::move(data), {}, {}, 0, 0};
  s.stream = encode(s.data, o);
  find_chunks(s);
  return s;
}

// Valid streams of the kinds the decoder meets: ARM code through the branch converter, text,
// small and odd sizes, uncompressed chunks, small dictionaries, long and short repeats,
// several blocks (whose dictionaries start at unaligned output addresses), and the settings
// of the literal and position coders. Mostly small, so that many cases fit in the time.
const std::vector<sample>& corpus() {
  static const std::vector<sample> CORPUS = [] {
    std::vector<sample> v;
    const lzma_check crc = LZMA_CHECK_CRC32, none = LZMA_CHECK_NONE;
    v.push_back(
        make_sample("arm_code_48k_bcj", arm_piece(200000, 48 << 10), options(6, true, crc)));
    v.push_back(make_sample("arm_code_24k_bcj_9e", arm_piece(400000, 24 << 10),
                            options(9 | LZMA_PRESET_EXTREME, true, none)));
    v.push_back(make_sample("arm_code_32k_bcj_lc0lp2pb2", arm_piece(600000, 32 << 10),
                            with_lclppb(options(6, true, crc), 0, 2, 2)));
    v.push_back(
        make_sample("arm_code_160k_bcj", arm_piece(800000, 160 << 10), options(6, true, crc)));
    v.push_back(make_sample("arm_code_blocks_30001_bcj", arm_piece(100000, 90000),
                            with_blocks(options(6, true, crc), 30001)));
    v.push_back(make_sample("text_32k", text(32 << 10, 31), options(6, false, crc)));
    v.push_back(make_sample("text_16k_preset1", text(16 << 10, 32), options(1, false, none)));
    v.push_back(make_sample("text_24k_lc4lp0pb0", text(24 << 10, 33),
                            with_lclppb(options(6, false, crc), 4, 0, 0)));
    v.push_back(make_sample("text_24k_lc1lp3pb4", text(24 << 10, 34),
                            with_lclppb(options(6, false, none), 1, 3, 4)));
    v.push_back(make_sample("text_blocks_7001", text(30000, 35),
                            with_blocks(options(2, false, none), 7001)));
    v.push_back(
        make_sample("random_70k_uncompressed", random_bytes(70000, 36), options(6, false, crc)));
    v.push_back(make_sample("mixed_200k_bcj", mixed(200000, 37), options(6, true, crc)));
    v.push_back(make_sample("text_40k_dict4k", text(40000, 38), options(6, false, crc, 4096)));
    v.push_back(make_sample("arm_code_40k_bcj_dict4k", arm_piece(300000, 40000),
                            options(6, true, none, 4096)));
    v.push_back(make_sample("runs_40k_dict4k", runs(40000, 39), options(6, false, crc, 4096)));
    v.push_back(make_sample("runs_32k", runs(32 << 10, 40), options(6, false, crc)));
    v.push_back(make_sample("runs_24k_9e", runs(24 << 10, 41),
                            options(9 | LZMA_PRESET_EXTREME, false, none)));
    v.push_back(make_sample("zeros_100k", zeros(100000), options(6, false, crc)));
    // Small and odd sizes of every kind, around the converter's word and the copies' steps.
    const size_t sizes[] = {0, 1, 2, 3, 5, 7, 13, 16, 17, 31, 33, 100, 257, 1000, 4097};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
      const size_t n = sizes[i];
      const bool arm = i % 2 == 0;
      const encode_options o = options(i % 3 == 0 ? 0 : 6, arm, i % 4 == 0 ? none : crc);
      const std::string size = std::to_string(n);
      v.push_back(make_sample("arm_code_" + size, arm_piece(100000 + 4 * i, n), o));
      v.push_back(make_sample("text_" + size, text(n, 50 + static_cast<uint32_t>(i)), o));
      v.push_back(make_sample("runs_" + size, runs(n, 70 + static_cast<uint32_t>(i)), o));
    }
    return v;
  }();
  return CORPUS;
}

// The input's buffer: its last byte just below an unreadable page, and read-only while the
// decoders run.
class input_arena {
 public:
  explicit input_arena(size_t capacity) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = (capacity + page - 1) / page * page;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, size_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED || mprotect(base_ + size_, page, PROT_NONE) != 0) std::abort();
  }
  size_t capacity() const { return size_; }
  // A read-only copy of in whose end is the unreadable page.
  const uint8_t* place(const bytes& in) {
    uint8_t* const p = base_ + size_ - in.size();
    protect(PROT_READ | PROT_WRITE);
    if (!in.empty()) std::memcpy(p, in.data(), in.size());
    protect(PROT_READ);
    return p;
  }

 private:
  void protect(int how) {
    if (mprotect(base_, size_, how) != 0) std::abort();
  }

  uint8_t* base_;
  size_t size_;
};

// An output of room bytes at an alignment, with guard bytes in front and behind.
constexpr size_t GUARD_SIZE = 64;

struct output_area {
  std::vector<uint8_t> bytes_;
  size_t offset;  // of the output in bytes_
  size_t room;

  output_area(size_t room_, size_t align) : offset(GUARD_SIZE + align), room(room_) {
    bytes_.resize(offset + room + GUARD_SIZE);
    for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = fill(i);
  }
  uint8_t* out() { return bytes_.data() + offset; }
  static uint8_t fill(size_t i) { return static_cast<uint8_t>(0xA5 ^ (i * 29)); }
  bool intact(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i)
      if (bytes_[i] != fill(i)) return false;
    return true;
  }
  bool guards_intact() const { return intact(0, offset) && intact(offset + room, bytes_.size()); }
};

struct outcome {
  xz_ret ret;
  size_t in_pos, out_pos;
};

// What runs, for the fault handler: the case, and the decoder while one runs.
char current_case[256];
const char* current_decoder = nullptr;

void on_fault(int sig) {
  char line[400];
  const int n = std::snprintf(line, sizeof line, "\nxz_lzma_arm_diff: signal %d %s%s%s, %s\n", sig,
                              current_decoder ? "in the " : "outside the decoders",
                              current_decoder ? current_decoder : "",
                              current_decoder ? " decoder" : "", current_case);
  if (n > 0) (void)!write(2, line, static_cast<size_t>(n));
  // The handler was reset on entry: the fault repeats with the default action.
}

void install_fault_handler() {
  struct sigaction a {};
  a.sa_handler = on_fault;
  a.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&a.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL}) sigaction(sig, &a, nullptr);
}

template <typename Dec, typename Init, typename Run, typename End>
outcome run_decoder(const char* name, Init init, Run run, End end, const uint8_t* in,
                    size_t in_size, output_area& area) {
  current_decoder = name;
  Dec* s = init(XZ_SINGLE, 0);
  if (!s) std::abort();
  xz_buf b{in, 0, in_size, area.out(), 0, area.room};
  const xz_ret ret = run(s, &b);
  end(s);
  current_decoder = nullptr;
  return {ret, b.in_pos, b.out_pos};
}

struct setup {
  setup() {
    xz_cpp_crc32_init();
    install_fault_handler();
  }
};

input_arena& arena() {
  static setup once;
  static input_arena a([] {
    size_t largest = 0;
    for (const sample& s : corpus()) largest = std::max(largest, s.stream.size());
    return 2 * largest + (128 << 10);  // room for a spliced or duplicated chunk
  }());
  return a;
}

// Decodes in with both decoders into room bytes at align; an empty string when they agree
// and kept within their buffers, otherwise what differed.
std::string compare(const bytes& in, size_t room, size_t align, outcome* result = nullptr) {
  input_arena& a = arena();
  if (in.size() > a.capacity()) return "input larger than the arena";
  heap_reset();
  const uint8_t* const p = a.place(in);
  output_area arm_out(room, align), cpp_out(room, align);
  const outcome arm =
      run_decoder<xz_dec>("ARM", xz_dec_init, xz_dec_run, xz_dec_end, p, in.size(), arm_out);
  const outcome cpp = run_decoder<xz_cpp_dec>("C++", xz_cpp_dec_init, xz_cpp_dec_run,
                                              xz_cpp_dec_end, p, in.size(), cpp_out);
  if (result) *result = arm;
  std::string diff;
  auto note = [&diff](const std::string& what, size_t ours, size_t theirs) {
    diff += what + " " + std::to_string(ours) + " (C++ " + std::to_string(theirs) + "); ";
  };
  if (arm.ret != cpp.ret) note("result", arm.ret, cpp.ret);
  if (arm.in_pos != cpp.in_pos) note("input position", arm.in_pos, cpp.in_pos);
  if (arm.out_pos != cpp.out_pos) note("output position", arm.out_pos, cpp.out_pos);
  if (!arm_out.guards_intact()) diff += "ARM decoder wrote outside the output; ";
  if (!cpp_out.guards_intact()) diff += "C++ decoder wrote outside the output; ";
  for (size_t i = 0; i < room; ++i) {
    if (arm_out.out()[i] != cpp_out.out()[i]) {
      note("output byte " + std::to_string(i) + " is", arm_out.out()[i], cpp_out.out()[i]);
      break;
    }
  }
  if (heap().live != 0) diff += "heap blocks not given back; ";
  return diff;
}

// Every stream of the corpus whole, at every output alignment, with an output of the right
// size, a larger one and one a byte short: the same as the C++ decoder, and the data.
TEST(LzmaArmDiff, ValidStreams) {
  for (const sample& s : corpus()) {
    for (size_t align = 0; align < 4; ++align) {
      const size_t n = s.data.size();
      for (size_t room : {n, n + 1 + align * 1000, n == 0 ? 0 : n - 1}) {
        SCOPED_TRACE(s.name + " room " + std::to_string(room) + " align " + std::to_string(align));
        std::snprintf(current_case, sizeof current_case, "valid stream %s room %zu align %zu",
                      s.name.c_str(), room, align);
        outcome r{};
        EXPECT_EQ(compare(s.stream, room, align, &r), "");
        if (room >= n) {
          EXPECT_EQ(r.ret, XZ_STREAM_END);
          EXPECT_EQ(r.in_pos, s.stream.size());
          EXPECT_EQ(r.out_pos, n);
        } else {
          EXPECT_EQ(r.ret, XZ_BUF_ERROR);
        }
      }
    }
  }
  // The data itself, once per stream: the two decoders agreed on the right output.
  for (const sample& s : corpus()) {
    const decode_result r = decode(s.stream, s.data.size());
    EXPECT_TRUE(r.ret == XZ_STREAM_END && r.out == s.data) << s.name;
  }
}

// A damaged input, made from one case number.
struct damaged_case {
  bytes in;
  size_t room;
  size_t align;
  std::string what;
};

void flip_bits(bytes& x, size_t from, size_t to, size_t count, generator& g, std::string& what) {
  for (size_t i = 0; i < count && from < to; ++i) {
    const size_t p = from + g.below(to - from);
    const int bit = static_cast<int>(g.below(8));
    x[p] ^= static_cast<uint8_t>(1 << bit);
    what += " bit " + std::to_string(bit) + " of byte " + std::to_string(p);
  }
}

// Adds delta to the 16-bit big-endian field at x[p].
void add_to_field(bytes& x, size_t p, int delta) {
  const uint32_t v = (uint32_t{x[p]} << 8 | x[p + 1]) + static_cast<uint32_t>(delta);
  x[p] = static_cast<uint8_t>(v >> 8);
  x[p + 1] = static_cast<uint8_t>(v);
}

int small_delta(generator& g) {
  const int d = 1 + static_cast<int>(g.below(3));
  return g.one_in(2) ? d : -d;
}

damaged_case make_case(uint64_t k) {
  generator g(SEED ^ (k * 0xD1B54A32D192ED03ull));
  const std::vector<sample>& c = corpus();
  const sample& s = c[g.below(c.size())];
  damaged_case d{s.stream, 0, g.below(8), s.name};
  bytes& x = d.in;
  size_t kind = g.below(100);
  if (kind >= 66 && s.chunks.empty()) kind = 8;  // no chunk to move or alter: a flipped bit
  if (kind < 8) {
    d.what += ": valid";
  } else if (kind < 30) {
    d.what += ": flipped";
    flip_bits(x, s.data_begin, s.data_end, 1, g, d.what);
  } else if (kind < 38) {
    d.what += ": flipped";
    flip_bits(x, s.data_begin, s.data_end, 2 + g.below(5), g, d.what);
  } else if (kind < 50) {
    const size_t p = s.data_begin + g.below(s.data_end - s.data_begin);
    x[p] = static_cast<uint8_t>(g.next());
    d.what += ": byte " + std::to_string(p) + " set to " + std::to_string(x[p]);
  } else if (kind < 54) {
    const size_t p = g.below(x.size());
    x[p] = static_cast<uint8_t>(g.next());
    d.what += ": byte " + std::to_string(p) + " set to " + std::to_string(x[p]);
  } else if (kind < 66) {
    const size_t n =
        g.one_in(2) ? g.below(x.size()) : s.data_begin + g.below(s.data_end - s.data_begin);
    x.resize(n);
    d.what += ": cut to " + std::to_string(n) + " bytes";
  } else if (kind < 76) {
    // A chunk replaced by a chunk of any stream (the same one included).
    const chunk a = s.chunks[g.below(s.chunks.size())];
    const sample* o = &c[g.below(c.size())];
    while (o->chunks.empty()) o = &c[g.below(c.size())];
    const chunk b = o->chunks[g.below(o->chunks.size())];
    bytes y(x.begin(), x.begin() + static_cast<ptrdiff_t>(a.begin));
    y.insert(y.end(), o->stream.begin() + static_cast<ptrdiff_t>(b.begin),
             o->stream.begin() + static_cast<ptrdiff_t>(b.end));
    y.insert(y.end(), x.begin() + static_cast<ptrdiff_t>(a.end), x.end());
    x = std::move(y);
    d.what += ": chunk at " + std::to_string(a.begin) + " replaced by the chunk at " +
              std::to_string(b.begin) + " of " + o->name;
  } else if (kind < 84) {
    // A chunk dropped, repeated, or swapped with a later one.
    const size_t i = g.below(s.chunks.size());
    const chunk a = s.chunks[i];
    const auto at = [&x](size_t p) { return x.begin() + static_cast<ptrdiff_t>(p); };
    const size_t how = g.below(3);
    if (how == 0) {
      x.erase(at(a.begin), at(a.end));
      d.what += ": chunk at " + std::to_string(a.begin) + " dropped";
    } else if (how == 1 || i + 1 == s.chunks.size()) {
      const bytes copy(at(a.begin), at(a.end));
      x.insert(at(a.end), copy.begin(), copy.end());
      d.what += ": chunk at " + std::to_string(a.begin) + " repeated";
    } else {
      const chunk b = s.chunks[i + 1 + g.below(s.chunks.size() - i - 1)];
      bytes y(x.begin(), at(a.begin));
      y.insert(y.end(), at(b.begin), at(b.end));
      y.insert(y.end(), at(a.end), at(b.begin));
      y.insert(y.end(), at(a.begin), at(a.end));
      y.insert(y.end(), at(b.end), x.end());
      x = std::move(y);
      d.what +=
          ": chunks at " + std::to_string(a.begin) + " and " + std::to_string(b.begin) + " swapped";
    }
  } else {
    // A chunk header altered: what it resets, its sizes, its properties, the range coder's
    // first bytes.
    const chunk a = s.chunks[g.below(s.chunks.size())];
    const size_t h = a.begin;
    const bool lzma = x[h] >= 0x80;
    const size_t field = g.below(5);
    if (field == 0) {
      if (lzma)
        x[h] = static_cast<uint8_t>((x[h] & 0x9F) | (g.below(4) << 5));
      else
        x[h] = x[h] == 1 ? 2 : 1;
      d.what += ": control byte at " + std::to_string(h) + " set to " + std::to_string(x[h]);
    } else if (field == 1 || !lzma) {
      const int delta = small_delta(g);
      add_to_field(x, h + 1, delta);
      d.what += ": unpacked size at " + std::to_string(h) + " " + std::to_string(delta);
    } else if (field == 2) {
      const int delta = small_delta(g);
      add_to_field(x, h + 3, delta);
      d.what += ": packed size at " + std::to_string(h) + " " + std::to_string(delta);
    } else if (field == 3 && x[h] >= 0xC0) {
      x[h + 5] = static_cast<uint8_t>(g.one_in(2) ? g.below(9 * 5 * 5) : g.next());
      d.what += ": properties at " + std::to_string(h) + " set to " + std::to_string(x[h + 5]);
    } else {
      const size_t p = h + (x[h] >= 0xC0 ? 6 : 5) + g.below(5);
      x[p] = static_cast<uint8_t>(g.next());
      d.what += ": coder byte " + std::to_string(p) + " set to " + std::to_string(x[p]);
    }
  }
  if (kind >= 8 && kind < 50 && g.one_in(4)) {
    const size_t n = g.below(x.size() + 1);
    x.resize(n);
    d.what += ", cut to " + std::to_string(n) + " bytes";
  }
  const size_t n = s.data.size();
  const size_t r = g.below(8);
  d.room = r < 5 ? n : r < 7 ? n + 1 + g.below(4096) : g.below(n + 1);
  return d;
}

size_t case_count() {
  const char* seconds = std::getenv("ORVIK_FUZZ_SECONDS");
  const long s = seconds ? std::atol(seconds) : 0;
  return (s > 0 ? static_cast<size_t>(s) : 30) * CASES_PER_SECOND;
}

TEST(LzmaArmDiff, DamagedStreams) {
  uint64_t first = 0, count = case_count();
  if (const char* only = std::getenv("ORVIK_XZ_DIFF_CASE")) {
    first = std::strtoull(only, nullptr, 0);
    count = 1;
  }
  corpus();
  const auto start = std::chrono::steady_clock::now();
  size_t results[XZ_BUF_ERROR + 1] = {};
  size_t failures = 0, done = 0;
  for (uint64_t k = first; k < first + count && failures < 5; ++k, ++done) {
    const damaged_case d = make_case(k);
    std::snprintf(current_case, sizeof current_case,
                  "seed 0x%llx case %llu: %s; room %zu align %zu",
                  static_cast<unsigned long long>(SEED), static_cast<unsigned long long>(k),
                  d.what.c_str(), d.room, d.align);
    if (count == 1) std::printf("%s\n", current_case);
    outcome r{};
    const std::string diff = compare(d.in, d.room, d.align, &r);
    if (!diff.empty()) {
      ++failures;
      ADD_FAILURE() << current_case << "\n  " << diff;
    }
    if (r.ret <= XZ_BUF_ERROR) ++results[r.ret];
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "%llu cases in %.1f s: stream end %zu, data error %zu, buffer error %zu, "
      "other %zu\n",
      static_cast<unsigned long long>(done), seconds, results[XZ_STREAM_END],
      results[XZ_DATA_ERROR], results[XZ_BUF_ERROR],
      done - results[XZ_STREAM_END] - results[XZ_DATA_ERROR] - results[XZ_BUF_ERROR]);
}

}  // namespace
}  // namespace xz_test
