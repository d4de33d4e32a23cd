// LZMA2 chunks and the LZMA decoder behind them, for single-call decoding: the whole input
// and the whole output are at hand, the output buffer is the dictionary, and a run that
// stops early is never resumed. That lets the decoder keep its coder state in registers for
// a whole chunk and leave a symbol half decoded when the input ends.
#include "lib/xz/xz_lzma_layout.h"
#include "lib/xz/xz_private.h"

#include <stddef.h>

namespace xz {

namespace {

// Probability model. Every probability is an 11-bit estimate of a 0 bit, kept in 16 bits.
constexpr uint32_t PROB_BITS = 11;
constexpr uint32_t PROB_ONE = 1u << PROB_BITS;
constexpr uint32_t MOVE_BITS = 5;
constexpr uint32_t RC_TOP = 1u << 24;

constexpr uint32_t LEN_LOW_SYMBOLS = 8;
constexpr uint32_t LEN_MID_SYMBOLS = 8;
constexpr uint32_t LEN_HIGH_SYMBOLS = 256;
constexpr uint32_t LEN_MIN = 2;
constexpr uint32_t DIST_STATES = 4;
constexpr uint32_t DIST_SLOTS = 64;
constexpr uint32_t DIST_MODEL_END = 14;  // slots below this have modelled low bits
constexpr uint32_t ALIGN_BITS = 4;

// States 0-6 follow a literal, 7-11 a match or a repeated match.
constexpr uint32_t LIT_STATES = 7;

}  // namespace

struct xz_dec_lzma2 {
  // The run of symbols in progress: the range decoder, the next input byte and the next
  // output byte, in the dictionary; the run stops when it has written the byte before
  // limit.
  uint32_t range;
  uint32_t code;
  const uint8_t* in;
  uint8_t* out;
  uint8_t* limit;

  uint8_t* dict;                    // the output byte where the dictionary was last reset
  uint32_t rep0, rep1, rep2, rep3;  // distances minus one

  // From the properties byte. The literal coder of a byte is picked by the bits
  // literal_mask of (pos << 8 | previous byte); that value times 3, shifted left by
  // lc_bytes (lc + 1), is the coder's byte offset (0x300 entries of 2 bytes per coder).
  uint16_t literal_mask;
  uint8_t state;
  uint8_t lc_bytes;
  uint8_t pos_mask;  // (1 << pb) - 1
  uint8_t need_dict_reset;
  uint8_t need_props;
  uint8_t padding;

  // The probability tables as xz_lzma_layout.h places them, from LZMA_IS_REP on.
  uint16_t probs[(LZMA_PROBS_BELOW + LZMA_PROBS_END) / 2];

  // The base of the layout's offsets.
  uint8_t* base() { return reinterpret_cast<uint8_t*>(probs) + LZMA_PROBS_BELOW; }
};

#if XZ_LZMA_ARM
// The fields the ARM decoder reads beside the tables.
#define XZ_FIELD_AT(field, offset) \
  static_assert(offsetof(xz_dec_lzma2, field) == LZMA_FIELDS_SIZE + LZMA_PROBS_BELOW + (offset))
XZ_FIELD_AT(range, LZMA_FIELD_RANGE);
XZ_FIELD_AT(code, LZMA_FIELD_CODE);
XZ_FIELD_AT(in, LZMA_FIELD_IN);
XZ_FIELD_AT(out, LZMA_FIELD_OUT);
XZ_FIELD_AT(limit, LZMA_FIELD_LIMIT);
XZ_FIELD_AT(dict, LZMA_FIELD_DICT);
XZ_FIELD_AT(rep0, LZMA_FIELD_REP0);
XZ_FIELD_AT(rep1, LZMA_FIELD_REP1);
XZ_FIELD_AT(rep2, LZMA_FIELD_REP2);
XZ_FIELD_AT(rep3, LZMA_FIELD_REP3);
XZ_FIELD_AT(literal_mask, LZMA_FIELD_LITERAL_MASK);
XZ_FIELD_AT(state, LZMA_FIELD_STATE);
XZ_FIELD_AT(lc_bytes, LZMA_FIELD_LC_BYTES);
XZ_FIELD_AT(pos_mask, LZMA_FIELD_POS_MASK);
#undef XZ_FIELD_AT
static_assert(offsetof(xz_dec_lzma2, probs) == LZMA_FIELDS_SIZE);
static_assert(sizeof(xz_dec_lzma2) == 28308, "the LZMA2 state's share of the boot heap");
#endif

size_t lzma2_state_size() { return sizeof(xz_dec_lzma2); }

void lzma2_reset(xz_dec_lzma2& s) {
  s.need_dict_reset = 1;
  s.need_props = 1;
}

namespace {

void reset_state(xz_dec_lzma2& s) {
  s.state = 0;
  s.rep0 = s.rep1 = s.rep2 = s.rep3 = 0;
  // Every probability starts at one half.
  for (uint16_t& p : s.probs) p = PROB_ONE / 2;
}

// lc, lp and pb from the properties byte (pb * 5 + lp) * 9 + lc; LZMA2 allows lc + lp <= 4.
bool set_props(xz_dec_lzma2& s, uint32_t props) {
  if (props >= 9 * 5 * 5) return false;
  uint32_t pb = 0;
  while (props >= 9 * 5) {
    props -= 9 * 5;
    ++pb;
  }
  uint32_t lp = 0;
  while (props >= 9) {
    props -= 9;
    ++lp;
  }
  const uint32_t lc = props;
  if (lc + lp > 4) return false;
  s.lc_bytes = static_cast<uint8_t>(lc + 1);
  s.literal_mask = static_cast<uint16_t>((0x100u << lp) - (0x100u >> lc));
  s.pos_mask = static_cast<uint8_t>((1u << pb) - 1);
  return true;
}

}  // namespace

enum class chunk_end : uint32_t {
  REACHED = LZMA_RUN_REACHED,
  OUTPUT_FULL = LZMA_RUN_OUTPUT_FULL,
  CORRUPT = LZMA_RUN_CORRUPT,
  INPUT_ENDED = LZMA_RUN_INPUT_ENDED,
};

// Decodes LZMA symbols from s.in into s.out for one chunk, up to s.limit. Stops after the
// symbol that reaches the limit (REACHED), or when a match would cross it (OUTPUT_FULL; the
// bytes up to the limit are written), or on a distance beyond the dictionary (CORRUPT), or
// when in_end would be read (INPUT_ENDED). Updates the run, state and rep0-rep3 of s.
#if XZ_LZMA_ARM
extern "C" chunk_end lzma_decode_symbols(xz_dec_lzma2* s, const uint8_t* in_end);
#else
namespace {

// The bit decoding steps, as macros so that the coder variables stay in registers and a
// shortage of input can leave the symbol loop at once. range, code, in and in_end are the
// caller's locals. Tree indices are kept as byte offsets (twice the entry index), which the
// processor adds to a base register for free.
// clang-format off
#define RC_NORMALIZE()                                                      \
  if (range < RC_TOP) {                                                     \
    if (in == in_end)                                                       \
      goto input_ended;                                                     \
    range <<= 8;                                                            \
    code = (code << 8) | *in++;                                             \
  }

// Decodes the bit whose probability is at p (any pointer type), then runs on0 or on1: blocks,
// which may leave the symbol loop with break or continue.
#define RC_BIT(p, on0, on1)                                                 \
  {                                                                         \
    RC_NORMALIZE();                                                         \
    uint16_t* const p_ = reinterpret_cast<uint16_t*>(p);                    \
    const uint32_t prob_ = *p_;                                             \
    const uint32_t bound_ = (range >> PROB_BITS) * prob_;                   \
    if (code < bound_) {                                                    \
      range = bound_;                                                       \
      *p_ = static_cast<uint16_t>(prob_ + ((PROB_ONE - prob_) >> MOVE_BITS)); \
      on0                                                                   \
    } else {                                                                \
      range -= bound_;                                                      \
      code -= bound_;                                                       \
      *p_ = static_cast<uint16_t>(prob_ - (prob_ >> MOVE_BITS));            \
      on1                                                                   \
    }                                                                       \
  }

// One step down a bit tree at base (bytes): off is the byte offset of the current node.
#define RC_TREE_STEP(base, off) \
  RC_BIT((base) + (off), { off <<= 1; }, { off = (off << 1) + 2; })
// clang-format on

// Matches at least this long are copied by copy_long.
constexpr size_t COPY_LONG_MIN = 16;

// The forward copy of a match of n >= COPY_LONG_MIN bytes from dist >= 1 bytes back, in
// aligned words only (no unaligned accesses): bytes up to a word boundary of dst, then whole
// words, then bytes. floor is the lowest address the copy may read (the dictionary's start).
//
// Each output word needs the four bytes dist back. With dist >= 4 they were all written
// before that word, so the source can be read as aligned words (at most dist - 4 bytes
// behind the word being written) and shifted together when it is not aligned. A shorter
// distance repeats a pattern that also repeats 4 (distance 1 or 2) or 6 bytes (3) back,
// which serves as the source once that many bytes of the match are written.
[[gnu::noinline]] void copy_long(uint8_t* dst, const size_t dist, size_t n,
                                 const uint8_t* const floor) {
  const size_t step = dist >= 4 ? dist : dist == 3 ? 6 : 4;
  size_t head = (0u - reinterpret_cast<uintptr_t>(dst)) & 3;
  if (head < step - dist) head += 4;
  n -= head;
  for (; head != 0; --head, ++dst) *dst = *(dst - dist);

  const uint8_t* src = dst - step;
  const uint32_t k = reinterpret_cast<uintptr_t>(src) & 3;
  uint8_t* const end = dst + n;
  uint8_t* const words_end = dst + (n & ~size_t{3});  // n >= 4 here
  if (k == 0) {
    if (step >= 16) {
      // Four words a step: the source runs at least 16 bytes behind.
      while (static_cast<size_t>(words_end - dst) >= 16) {
        __builtin_memcpy(__builtin_assume_aligned(dst, 4), __builtin_assume_aligned(src, 4), 16);
        dst += 16;
        src += 16;
      }
    }
    for (; dst != words_end; dst += 4, src += 4) store_word(dst, load_word(src));
  } else if (src - k >= floor) {
    // Little endian: the bytes of one output word are the top of the source word at src - k
    // and the bottom of the next one.
    const uint32_t right = 8 * k;
    const uint32_t left = 32 - right;
    src -= k;
    uint32_t low = load_word(src);
    do {
      src += 4;
      const uint32_t high = load_word(src);
      store_word(dst, low >> right | high << left);
      low = high;
      dst += 4;
    } while (dst != words_end);
  }
  // What is left: the tail, or everything at the very start of an unaligned dictionary.
  for (; dst != end; ++dst) *dst = *(dst - dist);
}

}  // namespace

// clang-format off
chunk_end lzma_decode_symbols(xz_dec_lzma2* sp, const uint8_t* const in_end) {
  xz_dec_lzma2& s = *sp;
  uint8_t* const probs = s.base();   // the layout's offsets are bytes from here
  uint8_t* const dict = s.dict;
  uint32_t range = s.range;
  uint32_t code = s.code;
  const uint8_t* in = s.in;
  size_t pos = static_cast<size_t>(s.out - dict);
  const size_t limit = static_cast<size_t>(s.limit - dict);
  uint32_t state = s.state;
  uint32_t rep0 = s.rep0;
  chunk_end result = chunk_end::REACHED;

  while (pos < limit) {
    const uint32_t pos_state = static_cast<uint32_t>(pos) & s.pos_mask;
    RC_BIT(probs + LZMA_IS_MATCH + 2 * ((state << 4) + pos_state), {
      // Literal.
      const uint32_t prev = pos != 0 ? dict[pos - 1] : 0;
      uint8_t* const lit =
          probs + LZMA_LITERAL +
          ((3 * ((static_cast<uint32_t>(pos) << 8 | prev) & s.literal_mask)) << s.lc_bytes);
      uint32_t off = 2;
      if (state < LIT_STATES) {
        state = state < 4 ? 0 : state - 3;
      } else {
        // After a match the byte at rep0 predicts this one, bit by bit, until the first
        // bit that differs. In bytes: the match bit selects the upper or lower 0x100 entries
        // above 0x100, mask is 0x200 while the bits agree and 0 from the first that differs.
        uint32_t match_byte = uint32_t{dict[pos - rep0 - 1]} << 1;
        uint32_t mask = 0x200;
        do {
          match_byte <<= 1;
          const uint32_t match_bit = match_byte & mask;
          RC_BIT(lit + mask + match_bit + off, {
            off <<= 1;
            mask ^= match_bit;
          }, {
            off = (off << 1) + 2;
            mask = match_bit;
          });
        } while (mask > off);   // bits agree and the byte is not complete
        state = state < 10 ? state - 3 : state - 6;
        // The plain tree decodes the bits left, entered at the step for the next bit: after
        // d bits off lies in [2^(d + 1), 2^(d + 2)).
        switch (__builtin_clz(off)) {
          case 29: goto literal_bit_1;
          case 28: goto literal_bit_2;
          case 27: goto literal_bit_3;
          case 26: goto literal_bit_4;
          case 25: goto literal_bit_5;
          case 24: goto literal_bit_6;
          case 23: goto literal_bit_7;
          default: goto literal_done;
        }
      }
      // Eight steps down the tree, unrolled.
      RC_TREE_STEP(lit, off);
    literal_bit_1:
      RC_TREE_STEP(lit, off);
    literal_bit_2:
      RC_TREE_STEP(lit, off);
    literal_bit_3:
      RC_TREE_STEP(lit, off);
    literal_bit_4:
      RC_TREE_STEP(lit, off);
    literal_bit_5:
      RC_TREE_STEP(lit, off);
    literal_bit_6:
      RC_TREE_STEP(lit, off);
    literal_bit_7:
      RC_TREE_STEP(lit, off);
    literal_done:
      dict[pos++] = static_cast<uint8_t>(off >> 1);
      continue;
    }, {});

    uint8_t* len_probs;
    bool new_distance;
    RC_BIT(probs + LZMA_IS_REP + 2 * state, {
      state = state < LIT_STATES ? 7 : 10;
      len_probs = probs + LZMA_MATCH_LEN;
      new_distance = true;
    }, {
      RC_BIT(probs + LZMA_IS_REP0 + 2 * state, {
        RC_BIT(probs + LZMA_IS_REP0_LONG + 2 * ((state << 4) + pos_state), {
          // Short repeat: one byte from rep0.
          state = state < LIT_STATES ? 9 : 11;
          if (rep0 >= pos) {
            result = chunk_end::CORRUPT;
            break;
          }
          dict[pos] = dict[pos - rep0 - 1];
          ++pos;
          continue;
        }, {});
      }, {
        uint32_t dist;
        RC_BIT(probs + LZMA_IS_REP1 + 2 * state, {
          dist = s.rep1;
        }, {
          RC_BIT(probs + LZMA_IS_REP2 + 2 * state, {
            dist = s.rep2;
          }, {
            dist = s.rep3;
            s.rep3 = s.rep2;
          });
          s.rep2 = s.rep1;
        });
        s.rep1 = rep0;
        rep0 = dist;
      });
      state = state < LIT_STATES ? 8 : 11;
      len_probs = probs + LZMA_REP_LEN;
      new_distance = false;
    });

    // Length: 2-9 from low[pos_state], 10-17 from mid[pos_state], 18-273 from high.
    uint32_t len;
    {
      uint32_t off = 2;
      RC_BIT(len_probs + LZMA_LEN_CHOICE, {
        uint8_t* const t = len_probs + 16 * pos_state;
        RC_TREE_STEP(t, off);
        RC_TREE_STEP(t, off);
        RC_TREE_STEP(t, off);
        len = (off >> 1) - LEN_LOW_SYMBOLS + LEN_MIN;
      }, {
        RC_BIT(len_probs + LZMA_LEN_CHOICE2, {
          uint8_t* const t = len_probs + LZMA_LEN_MID + 16 * pos_state;
          RC_TREE_STEP(t, off);
          RC_TREE_STEP(t, off);
          RC_TREE_STEP(t, off);
          len = (off >> 1) - LEN_MID_SYMBOLS + LEN_MIN + LEN_LOW_SYMBOLS;
        }, {
          uint8_t* const t = len_probs + LZMA_LEN_HIGH;
          do {
            RC_TREE_STEP(t, off);
          } while (off < 2 * LEN_HIGH_SYMBOLS);
          len = (off >> 1) - LEN_HIGH_SYMBOLS + LEN_MIN + LEN_LOW_SYMBOLS + LEN_MID_SYMBOLS;
        });
      });
    }

    if (new_distance) {
      // Distance slot (6 bits, per length state), then the low bits.
      const uint32_t dist_state = len < LEN_MIN + DIST_STATES ? len - LEN_MIN : DIST_STATES - 1;
      uint8_t* const t = probs + LZMA_DIST_SLOT + 2 * DIST_SLOTS * dist_state;
      uint32_t off = 2;
      do {
        RC_TREE_STEP(t, off);
        RC_TREE_STEP(t, off);
      } while (off < 2 * DIST_SLOTS);
      const uint32_t slot = (off >> 1) - DIST_SLOTS;
      uint32_t dist = slot;
      if (slot >= 4) {
        uint32_t direct = (slot >> 1) - 1;
        dist = (2 | (slot & 1)) << direct;
        uint8_t* rev;
        if (slot < DIST_MODEL_END) {
          rev = probs + LZMA_DIST_SPECIAL_BASE + 2 * (dist - slot);
        } else {
          // Bits above the lowest four are plain halves of the range.
          // Each step takes the upper half when code lies in it. code < range, so code minus
          // the half is below 2^31 when code lies there and wraps to 2^31 or more when not:
          // its top bit, spread over the word, is the bit minus one. high gathers those;
          // adding 2^n - 1 after n steps makes them the bits.
          direct -= ALIGN_BITS;
          const uint32_t ones = (1u << direct) - 1;
          uint32_t high = 0;
          do {
            RC_NORMALIZE();
            range >>= 1;
            code -= range;
            const uint32_t low_half = static_cast<uint32_t>(static_cast<int32_t>(code) >> 31);
            code += range & low_half;
            high = (high << 1) + low_half;
          } while (--direct != 0);
          dist += (high + ones) << ALIGN_BITS;
          rev = probs + LZMA_ALIGN;
          direct = ALIGN_BITS;
        }
        // The modelled low bits come least significant first, down a reversed tree.
        uint32_t m = 2;
        uint32_t bit = 1;
        do {
          RC_BIT(rev + m, {
            m <<= 1;
          }, {
            m = (m << 1) + 2;
            dist += bit;
          });
          bit <<= 1;
        } while (--direct != 0);
      }
      s.rep3 = s.rep2;
      s.rep2 = s.rep1;
      s.rep1 = rep0;
      rep0 = dist;
      // Distance 0xFFFFFFFF is the end-of-payload marker, which LZMA2 does not allow; it fails
      // the test below as every distance beyond the dictionary does.
    }

    if (rep0 >= pos) {
      result = chunk_end::CORRUPT;
      break;
    }
    const size_t room = limit - pos;
    const size_t n = len <= room ? len : room;
    uint8_t* const dst = dict + pos;
    pos += n;
    // Forward: with rep0 + 1 < len the copy reads bytes it has just written.
    if (n >= COPY_LONG_MIN) {
      copy_long(dst, size_t{rep0} + 1, n, dict);
    } else {
      const uint8_t* src = dst - rep0 - 1;
      uint8_t* d = dst;
      do
        *d++ = *src++;
      while (d != dict + pos);
    }
    if (len > room) {
      result = chunk_end::OUTPUT_FULL;
      break;
    }
  }

  if (false) {
  input_ended:
    result = chunk_end::INPUT_ENDED;
  }
  s.range = range;
  s.code = code;
  s.in = in;
  s.out = dict + pos;
  s.state = static_cast<uint8_t>(state);
  s.rep0 = rep0;
  return result;
}
// clang-format on

#undef RC_TREE_STEP
#undef RC_BIT
#undef RC_NORMALIZE
#endif

xz_ret lzma2_decode(xz_dec_lzma2& s, const uint8_t* in, size_t& in_pos, size_t in_size,
                    uint8_t* out, size_t& out_pos, size_t out_size) {
  for (;;) {
    if (in_pos == in_size) return XZ_BUF_ERROR;
    const uint32_t control = in[in_pos];

    // 0x00 ends the data; 0x01 is an uncompressed chunk after a dictionary reset, 0x02 one
    // without; 0x80-0xFF an LZMA chunk, bits 5-6 saying what it resets (0 nothing, 1 the
    // state, 2 the state with new properties, 3 those and the dictionary), bits 0-4 the top
    // of its uncompressed size minus 1.
    if (control == 0x00) {
      ++in_pos;
      return XZ_STREAM_END;
    }
    if (control >= 0x03 && control <= 0x7F) return XZ_DATA_ERROR;
    const size_t header = control >= 0xC0 ? 6 : control >= 0x80 ? 5 : 3;
    if (in_size - in_pos < header) {
      in_pos = in_size;
      return XZ_BUF_ERROR;
    }
    if (control >= 0xE0 || control == 0x01) {
      // The dictionary starts afresh here; the next LZMA chunk must bring properties.
      s.dict = out + out_pos;
      s.need_dict_reset = 0;
      s.need_props = 1;
    } else if (s.need_dict_reset) {
      return XZ_DATA_ERROR;
    }
    const uint8_t* const h = in + in_pos;
    const size_t room = out_size - out_pos;

    if (control < 0x80) {
      const size_t size = (size_t{h[1]} << 8 | h[2]) + 1;
      in_pos += header;
      size_t n = size;
      if (n > in_size - in_pos) n = in_size - in_pos;
      if (n > room) n = room;
      __builtin_memcpy(out + out_pos, in + in_pos, n);
      in_pos += n;
      out_pos += n;
      if (n != size) return XZ_BUF_ERROR;
      continue;
    }

    const size_t unpacked = (size_t{control & 0x1Fu} << 16 | size_t{h[1]} << 8 | h[2]) + 1;
    const size_t packed = (size_t{h[3]} << 8 | h[4]) + 1;
    if (control >= 0xC0) {
      if (!set_props(s, h[5])) return XZ_DATA_ERROR;
      s.need_props = 0;
    } else if (s.need_props) {
      return XZ_DATA_ERROR;
    }
    if (control >= 0xA0) reset_state(s);
    in_pos += header;

    // The chunk's compressed bytes are in[in_pos, in_pos + packed); a chunk that claims more
    // than the input holds is read up to the end of the input.
    const bool truncated = packed > in_size - in_pos;
    const size_t chunk_in_end = truncated ? in_size : in_pos + packed;
    // Range decoder: a zero byte, then the first four code bytes.
    if (chunk_in_end - in_pos < 5) {
      if (!truncated) return XZ_DATA_ERROR;
      in_pos = in_size;
      return XZ_BUF_ERROR;
    }
    if (in[in_pos] != 0) return XZ_DATA_ERROR;
    const bool output_short = unpacked > room;
    s.range = 0xFFFFFFFFu;
    s.code = uint32_t{in[in_pos + 1]} << 24 | uint32_t{in[in_pos + 2]} << 16 |
             uint32_t{in[in_pos + 3]} << 8 | in[in_pos + 4];
    s.in = in + in_pos + 5;
    s.out = out + out_pos;
    s.limit = out + out_pos + (output_short ? room : unpacked);
    const chunk_end e = lzma_decode_symbols(&s, in + chunk_in_end);
    in_pos = static_cast<size_t>(s.in - in);
    out_pos = static_cast<size_t>(s.out - out);
    switch (e) {
      case chunk_end::CORRUPT: return XZ_DATA_ERROR;
      case chunk_end::INPUT_ENDED:
        // in_pos == in_size when the input is short; otherwise the chunk's own bytes ended
        // inside a symbol.
        return truncated ? XZ_BUF_ERROR : XZ_DATA_ERROR;
      case chunk_end::OUTPUT_FULL:
        // A match that runs past the end of the output shows that the output is too small;
        // one that runs past the end of the chunk is corrupt.
        return output_short ? XZ_BUF_ERROR : XZ_DATA_ERROR;
      case chunk_end::REACHED: break;
    }
    if (output_short) return XZ_BUF_ERROR;
    // The encoder flushed its range encoder at the end of the chunk: one last normalisation
    // takes the final byte, after which the code is 0 and the chunk's bytes are used up.
    uint32_t code = s.code;
    if (s.range < RC_TOP) {
      if (in_pos == chunk_in_end) return truncated ? XZ_BUF_ERROR : XZ_DATA_ERROR;
      code = (code << 8) | in[in_pos++];
    }
    if (truncated || code != 0 || in_pos != chunk_in_end) return XZ_DATA_ERROR;
  }
}

}  // namespace xz
