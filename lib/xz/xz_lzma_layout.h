// Layout of the LZMA decoder's state, shared by the C++ decoder (xz_dec_lzma2.cpp) and the
// ARM one (xz_lzma_arm.S): the probability tables, the fields beside them and the record of
// one run of symbols. No number here is written twice.
//
// Every probability is a 16-bit entry. The tables are placed for the ARM decoder's
// addressing: its base register points at the is_match table; halfword loads reach the
// per-state tables below it with an 8-bit offset from base + 2 * state, the length coders'
// choice bits with an immediate offset from the coder, and the bases of the other tables
// are base plus a 12-bit constant. All offsets are in bytes from that base.
#pragma once

// Tables indexed by the state (12 entries each), below the base.
#define LZMA_IS_REP             (-96)
#define LZMA_IS_REP0            (-72)
#define LZMA_IS_REP1            (-48)
#define LZMA_IS_REP2            (-24)
#define LZMA_PROBS_BELOW        96  // bytes of tables below the base

// [state][pos_state], 16 entries per state.
#define LZMA_IS_MATCH           0
#define LZMA_IS_REP0_LONG       384

// Length coders, one for matches and one for repeated matches, each of 1024 bytes: the
// 3-bit trees low[pos_state] at 16 * pos_state and mid[pos_state] at LZMA_LEN_MID +
// 16 * pos_state, the 8-bit tree high at LZMA_LEN_HIGH. A tree never uses its entry 0;
// the choice bit lives in entry 0 of low[0], the second choice bit in entry 0 of low[1].
#define LZMA_MATCH_LEN          768
#define LZMA_REP_LEN            1792
#define LZMA_LEN_CHOICE         0
#define LZMA_LEN_CHOICE2        16
#define LZMA_LEN_MID            256
#define LZMA_LEN_HIGH           512

// Distance slots: a 6-bit tree per length state (128 bytes each).
#define LZMA_DIST_SLOT          2816
// The four lowest distance bits of slots 14 and above, a reversed 4-bit tree (entries 1-15).
#define LZMA_ALIGN              3328
// The reversed trees of the low distance bits of slots 4-13 (114 entries from 3360): the tree
// of a slot with base distance d starts 2 * (d - slot) bytes above LZMA_DIST_SPECIAL_BASE.
#define LZMA_DIST_SPECIAL_BASE  3358
// The literal coders, 0x300 entries each: 16 at most (lc + lp <= 4).
#define LZMA_LITERAL            3588
#define LZMA_LITERAL_CODER      1536
#define LZMA_PROBS_END          (LZMA_LITERAL + 16 * LZMA_LITERAL_CODER)

// The fields in front of the probability tables (struct xz_dec_lzma2), in bytes from the
// base; valid where pointers are 32 bits. The first five are the run of symbols in progress.
#define LZMA_FIELD_RANGE        (-144)
#define LZMA_FIELD_CODE         (-140)
#define LZMA_FIELD_IN           (-136)
#define LZMA_FIELD_OUT          (-132)
#define LZMA_FIELD_LIMIT        (-128)
#define LZMA_FIELD_DICT         (-124)
#define LZMA_FIELD_REP0         (-120)
#define LZMA_FIELD_REP1         (-116)
#define LZMA_FIELD_REP2         (-112)
#define LZMA_FIELD_REP3         (-108)
#define LZMA_FIELD_LITERAL_MASK (-104)
#define LZMA_FIELD_STATE        (-102)
#define LZMA_FIELD_LC_BYTES     (-101)
#define LZMA_FIELD_POS_MASK     (-100)
#define LZMA_FIELDS_SIZE        48  // bytes from the start of the record to the tables

// The results of a run of symbols (enum chunk_end).
#define LZMA_RUN_REACHED        0
#define LZMA_RUN_OUTPUT_FULL    1
#define LZMA_RUN_CORRUPT        2
#define LZMA_RUN_INPUT_ENDED    3

// The ARM decoder is built for ARMv7-A in both instruction sets (it is itself ARM code);
// other processors use the C++ one.
#if defined(__arm__) && defined(__ARM_ARCH_7A__)
#define XZ_LZMA_ARM 1
#else
#define XZ_LZMA_ARM 0
#endif
