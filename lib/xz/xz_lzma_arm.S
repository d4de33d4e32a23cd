// The LZMA symbol decoder for ARMv7-A, the processor's counterpart of the C++
// lzma_decode_symbols in xz_dec_lzma2.cpp (which other processors build): one run of
// symbols of an LZMA2 chunk, with the range decoder, the output position and the
// distances held in registers for the whole run.
//
// The range decoder follows the .xz format's LZMA: a probability p (11 bits, the estimate of
// a 0) splits the range at bound = (range >> 11) * p; code below bound is a 0, after which
// range = bound and p += (2048 - p) >> 5; otherwise a 1, range -= bound, code -= bound and
// p -= p >> 5. Before every bit a range below 2^24 takes the next input byte.
//
// The decoder is Thumb-2 code, the smaller encoding at the same instruction count per bit;
// the long match copy is ARM code, for its register-shifted operands. The probability
// tables are placed for the decoder's addressing (xz_lzma_layout.h).
#include "lib/xz/xz_lzma_layout.h"

#if XZ_LZMA_ARM

// clang-format off
rng     .req r4     // range
cod     .req r5     // code
st      .req r7     // state times 32, the byte offset of its is_match row
outp    .req r8     // next output byte
prb     .req r9     // base of the probability tables (the is_match table)
rp0     .req r10    // rep0, the last distance minus one
inp     .req r11    // next input byte
iend    .req r12    // end of the chunk's input
dic     .req lr     // start of the dictionary
// r0-r3 and r6 are scratch. The bit steps keep the probability and its bound in low
// registers (16-bit encodings).

#define RC_TOP_SHIFT    24  // a range below 2^24 takes the next input byte
#define STATE(n)        ((n) << 5)

// Matches at least this long are copied by words; shorter ones byte by byte.
#define COPY_LONG_MIN   16

// NORMALIZE t: a range below 2^24 takes the next input byte; at the end of the input the
// run stops (input ended). Changes t and the flags.
.macro NORMALIZE t
    lsrs    \t, rng, #RC_TOP_SHIFT
    bne     .Lnorm_done\@
    cmp     inp, iend
    beq     .Linput_ended
    ldrb    \t, [inp], #1
    lsls    rng, rng, #8
    orr     cod, \t, cod, lsl #8
.Lnorm_done\@:
.endm

// BIT base, off, p, b, one: decodes the bit whose probability is at [base, off], with p
// and b (low registers) for the probability and its bound. A 0 falls through with the range
// and the probability updated; a 1 branches to one, where BIT_1 completes it.
.macro BIT base, off, p, b, one
    NORMALIZE \p
    ldrh    \p, [\base, \off]
    lsrs    \b, rng, #11
    muls    \b, \p, \b
    cmp     cod, \b
    bhs     \one
    mov     rng, \b
    rsb     \b, \p, #2048
    add     \p, \p, \b, lsr #5
    strh    \p, [\base, \off]
.endm

.macro BIT_1 base, off, p, b
    subs    rng, rng, \b
    subs    cod, cod, \b
    sub     \p, \p, \p, lsr #5
    strh    \p, [\base, \off]
.endm

// TREE_STEP base, node, p, b: one bit down the tree at base; node is the index of the
// current entry and becomes that of the child, 2 * node + bit. The carry is the bit on both
// paths: clear from the compare for a 0, set by the subtraction from code for a 1 (code is
// not below the bound there), and the instructions between leave the flags, so both paths
// end in the same store and add.
.macro TREE_STEP base, node, p, b
    NORMALIZE \p
    ldrh    \p, [\base, \node, lsl #1]
    lsrs    \b, rng, #11
    muls    \b, \p, \b
    cmp     cod, \b
    bhs     .Ltree_one\@
    mov     rng, \b
    rsb     \b, \p, #2048
    add     \p, \p, \b, lsr #5
    b       .Ltree_store\@
.Ltree_one\@:
    subs    rng, rng, \b
    subs    cod, cod, \b
    sub     \p, \p, \p, lsr #5
.Ltree_store\@:
    strh    \p, [\base, \node, lsl #1]
    adcs    \node, \node
.endm

// DIRECT_BIT t: one direct distance bit into rp0, with no normalization (the caller knows
// the range stays large enough): the upper half of the range is a 1.
.macro DIRECT_BIT t
    lsrs    rng, rng, #1
    subs    \t, cod, rng               // carry: code in the upper half
    bcc.n   .Ldirect_0\@
    mov     cod, \t
.Ldirect_0\@:
    adc     rp0, rp0, rp0
.endm

// SYMBOL_START: the is_match bit of the symbol at outp. Leaves r2 = the output position,
// r3 = pos_state; on a 1 branches to .Lmatch with r0 = the bit's offset from prb, r1 = its
// probability and r6 = its bound (for BIT_1); on a 0 falls through.
.macro SYMBOL_START
    ldrb    r1, [prb, #LZMA_FIELD_POS_MASK]
    sub     r2, outp, dic
    and     r3, r2, r1
    add     r0, st, r3, lsl #1
    BIT     prb, r0, r1, r6, .Lmatch
.endm

// STATE_AFTER after_literal, after_match: st becomes after_literal when it is a state
// after a literal (0-6), after_match otherwise.
.macro STATE_AFTER after_literal, after_match
    cmp     st, #STATE(7)
    ite     lo
    movlo   st, #STATE(\after_literal)
    movhs   st, #STATE(\after_match)
.endm
// clang-format on

    .syntax unified
    .section .text.lzma_decode_symbols, "ax", %progbits

// chunk_end lzma_decode_symbols(xz_dec_lzma2* s, const uint8_t* in_end): decodes LZMA
// symbols from s->in into s->out, up to s->limit; the semantics of the C++ version in
// xz_dec_lzma2.cpp.
// In:  r0 = s, r1 = in_end; AAPCS, called from ARM or Thumb code.
// Out: r0 = LZMA_RUN_REACHED, _OUTPUT_FULL, _CORRUPT or _INPUT_ENDED; s->range, code, in,
//      out, state and rep0-rep3 updated. Reads s->in up to in_end (exclusive), writes the
//      dictionary (s->dict up to s->limit) only.
// Clobbers: r1-r3, r12, lr, flags (AAPCS). Stack: 60 bytes (36 for the saved registers,
//      24 more during a long copy). No writable globals.
// State: any mode; MMU and caches on or off (aligned accesses only).
    .global lzma_decode_symbols
    .hidden lzma_decode_symbols
    .type   lzma_decode_symbols, %function
    .thumb
    .thumb_func
lzma_decode_symbols:
    push    {r4-r11, lr}
    add     prb, r0, #(LZMA_FIELDS_SIZE + LZMA_PROBS_BELOW)
    mov     iend, r1
    ldrd    rng, cod, [prb, #LZMA_FIELD_RANGE]
    ldr     inp, [prb, #LZMA_FIELD_IN]
    ldr     outp, [prb, #LZMA_FIELD_OUT]
    ldr     dic, [prb, #LZMA_FIELD_DICT]
    ldrb    st, [prb, #LZMA_FIELD_STATE]
    ldr     rp0, [prb, #LZMA_FIELD_REP0]
    lsls    st, st, #5

.Lsymbol:
    ldr     r0, [prb, #LZMA_FIELD_LIMIT]
    cmp     outp, r0
    bhs     .Lreached
    SYMBOL_START
    movs    r0, #0                      // at the dictionary's start the previous byte is 0
    cbz     r2, .Lliteral_prev
    ldrb    r0, [outp, #-1]

    // Literal: r0 = the previous byte, r2 = the position. The coder is picked by the bits
    // literal_mask of (position << 8 | previous byte), times 3 << lc_bytes.
.Lliteral_prev:
    ldrh    r1, [prb, #LZMA_FIELD_LITERAL_MASK]
    orr     r0, r0, r2, lsl #8
    ands    r0, r1
    ldrb    r1, [prb, #LZMA_FIELD_LC_BYTES]
    add     r0, r0, r0, lsl #1
    lsls    r0, r1
    add     r0, prb
    addw    r0, r0, #LZMA_LITERAL
    movs    r2, #1
    cmp     st, #STATE(7)
    bhs     .Lliteral_matched

    subs    st, #STATE(3)               // states 0-3 become 0, 4-6 lose 3
    bic     st, st, st, asr #31
    // Eight steps down an 8-bit tree (r0 base, r2 node), two a turn: the literal coder's,
    // whose byte is the low 8 bits of the node reached, or a length coder's high tree (the
    // state is one after a match then).
.Ltree8_odd:
    TREE_STEP r0, r2, r1, r6
.Ltree8_even:
    TREE_STEP r0, r2, r1, r6
.Ltree8_check:
    cmp     r2, #0x100
    blo     .Ltree8_odd
    cmp     st, #STATE(7)
    bhs     .Llength_high_done
    strb    r2, [outp], #1
    b       .Lsymbol


    // Literal after a match: the byte at rep0 predicts it bit by bit until the first bit
    // that differs. While the bits agree, the entries 0x100 above the coder (plus 0x100 more
    // for a predicted 1) are used: r0 = coder + 0x200 bytes, r3 = r0 plus 0x200 for a
    // predicted 1, lr = the predicted byte shifted so that its next bit is bit 9 (dic is
    // reloaded afterwards).
.Lliteral_matched:
    cmp     st, #STATE(10)              // states 7-9 become 4-6, 10 and 11 become 4 and 5
    it      hs
    subhs   st, #STATE(3)
    subs    st, #STATE(3)
    sub     r1, outp, rp0
    ldrb    lr, [r1, #-1]
    add     r0, #0x200
    lsl     lr, lr, #1
.Lmatched_bit:
    lsl     lr, lr, #1
    and     r3, lr, #0x200
    add     r3, r0
    NORMALIZE r6
    ldrh    r6, [r3, r2, lsl #1]
    lsrs    r1, rng, #11
    muls    r1, r6, r1
    cmp     cod, r1
    bhs     .Lmatched_one
    mov     rng, r1
    rsb     r1, r6, #2048
    add     r6, r6, r1, lsr #5
    strh    r6, [r3, r2, lsl #1]
    adds    r2, r2
    subs    r1, r3, r0                  // predicted 0 (r1 = 0): the bits agree,
    adds    r1, r2
    cmp     r1, #0x100                  // and the byte is not complete
    blo     .Lmatched_bit
    b       .Lmatched_end
.Lmatched_one:
    subs    rng, rng, r1
    subs    cod, cod, r1                // carry set: code is not below the bound
    sub     r6, r6, r6, lsr #5
    strh    r6, [r3, r2, lsl #1]
    adcs    r2, r2
    subs    r1, r3, r0                  // predicted 1 (r1 / 2 = 0x100): the bits agree
    cmp     r2, r1, lsr #1              // and the byte is not complete
    blt     .Lmatched_bit
.Lmatched_end:
    // The plain tree decodes the bits left (d of 8 decoded: the node has 31 - d leading
    // zeros), entered at the step for bit d + 1, or at the end test for d even.
    ldr     dic, [prb, #LZMA_FIELD_DICT]
    sub     r0, #0x200
    clz     r1, r2
    lsls    r1, r1, #31
    beq     .Ltree8_even
    b       .Ltree8_check

    // is_match was 1: r0 = its offset, r1 its probability, r6 its bound, r3 = pos_state.
    // r2 = prb + 2 * state addresses the per-state tables.
.Lmatch:
    BIT_1   prb, r0, r1, r6
    add     r2, prb, st, lsr #4
    BIT     r2, #LZMA_IS_REP, r1, r6, .Lrep
    STATE_AFTER 7, 10
    // A new distance: rep3 = rep2, rep2 = rep1, rep1 = rep0. rp0 = -1 meanwhile tells the
    // length decoder's end that the distance follows.
    ldrd    r0, r1, [prb, #LZMA_FIELD_REP1]
    strd    r0, r1, [prb, #LZMA_FIELD_REP2]
    str     rp0, [prb, #LZMA_FIELD_REP1]
    mov     rp0, #-1
    add     r0, prb, #LZMA_MATCH_LEN
    b       .Llength

.Lrep:
    BIT_1   r2, #LZMA_IS_REP, r1, r6
    BIT     r2, #LZMA_IS_REP0, r1, r6, .Lrep_not0
    add     r0, st, r3, lsl #1
    add     r0, #LZMA_IS_REP0_LONG
    BIT     prb, r0, r1, r6, .Lrep0_long
    // Short repeat: one byte from rep0.
    STATE_AFTER 9, 11
    sub     r0, outp, dic
    cmp     rp0, r0
    bhs     .Lcorrupt
    sub     r0, outp, rp0
    ldrb    r0, [r0, #-1]
    strb    r0, [outp], #1
    b       .Lsymbol
.Lrep0_long:
    BIT_1   prb, r0, r1, r6
    b       .Lrep_length
.Lrep_not0:
    BIT_1   r2, #LZMA_IS_REP0, r1, r6
    BIT     r2, #LZMA_IS_REP1, r1, r6, .Lrep_not1
    ldr     r0, [prb, #LZMA_FIELD_REP1]     // rep1 and rep0 change places
    str     rp0, [prb, #LZMA_FIELD_REP1]
    mov     rp0, r0
    b       .Lrep_length
.Lrep_not1:
    BIT_1   r2, #LZMA_IS_REP1, r1, r6
    BIT     r2, #LZMA_IS_REP2, r1, r6, .Lrep3
    ldr     r0, [prb, #LZMA_FIELD_REP2]     // rep2 to the front
    b       .Lrep_rotate
.Lrep3:
    BIT_1   r2, #LZMA_IS_REP2, r1, r6
    ldr     r0, [prb, #LZMA_FIELD_REP3]     // rep3 to the front
    ldr     r1, [prb, #LZMA_FIELD_REP2]
    str     r1, [prb, #LZMA_FIELD_REP3]
.Lrep_rotate:
    ldr     r1, [prb, #LZMA_FIELD_REP1]
    str     r1, [prb, #LZMA_FIELD_REP2]
    str     rp0, [prb, #LZMA_FIELD_REP1]
    mov     rp0, r0
.Lrep_length:
    STATE_AFTER 8, 11
    add     r0, prb, #LZMA_REP_LEN

    // Length: r0 = the length coder, r3 = pos_state. 2-9 from low[pos_state], 10-17 from
    // mid[pos_state], 18-273 from high; into r2.
.Llength:
    BIT     r0, #LZMA_LEN_CHOICE, r1, r6, .Llength_not_low
    add     r0, r0, r3, lsl #4
    mov     r3, #-6                     // length = node index - 8 + 2
    b       .Llength_3
.Llength_not_low:
    BIT_1   r0, #LZMA_LEN_CHOICE, r1, r6
    BIT     r0, #LZMA_LEN_CHOICE2, r1, r6, .Llength_high
    add     r0, r0, r3, lsl #4
    add     r0, #LZMA_LEN_MID
    movs    r3, #2                      // length = node index - 8 + 10
.Llength_3:
    movs    r2, #1
    TREE_STEP r0, r2, r1, r6
    TREE_STEP r0, r2, r1, r6
    TREE_STEP r0, r2, r1, r6
    add     r2, r3
    b       .Llength_done
.Llength_high:
    BIT_1   r0, #LZMA_LEN_CHOICE2, r1, r6
    add     r0, #LZMA_LEN_HIGH
    movs    r2, #1
    b       .Ltree8_odd
.Llength_high_done:
    subs    r2, #(256 - 18)             // length = node index - 256 + 18
.Llength_done:
    cmn     rp0, #1
    bne     .Lcopy

    // Distance slot: 6 bits from the tree of the length state min(length - 2, 3), into r3.
    cmp     r2, #5
    ite     lo
    addlo   r0, prb, r2, lsl #7
    addhs   r0, prb, #(5 << 7)
    addw    r0, r0, #(LZMA_DIST_SLOT - 2 * 128)
    movs    r3, #1
    TREE_STEP r0, r3, r1, r6
    TREE_STEP r0, r3, r1, r6
    TREE_STEP r0, r3, r1, r6
    TREE_STEP r0, r3, r1, r6
    TREE_STEP r0, r3, r1, r6
    TREE_STEP r0, r3, r1, r6
    subs    r3, #64
    cmp     r3, #4
    bhs     .Ldistance_bits
    mov     rp0, r3                     // slots 0-3 are the distance
    b       .Lcopy
    // Slots 4 and above: distance (2 + (slot & 1)) << direct with direct = slot / 2 - 1,
    // plus the low bits.
.Ldistance_bits:
    and     r1, r3, #1
    orr     r1, #2
    lsrs    r0, r3, #1
    subs    r0, #1                      // direct
    cmp     r3, #14
    bhs     .Ldistance_far
    // Slots 4-13: the direct bits from the slot's reversed tree.
    lsl     rp0, r1, r0
    sub     r1, rp0, r3
    movs    r3, #1
    add     r1, prb, r1, lsl #1
    addw    r1, r1, #LZMA_DIST_SPECIAL_BASE
    tbb     [pc, r0]                    // r0 (1-5) steps, entered from the end
.Lreverse_table:
    .byte   (.Lreverse_1 - .Lreverse_table) / 2   // (no slot has 0 steps)
    .byte   (.Lreverse_1 - .Lreverse_table) / 2
    .byte   (.Lreverse_2 - .Lreverse_table) / 2
    .byte   (.Lreverse_3 - .Lreverse_table) / 2
    .byte   (.Lreverse_4 - .Lreverse_table) / 2
    .byte   (.Lreverse_5 - .Lreverse_table) / 2
    // Reversed trees: r1 base, r3 node; the bits come least significant first, so the
    // value is the node's bits below its leading 1 in reverse order.
.Lreverse_5:
    TREE_STEP r1, r3, r0, r6
.Lreverse_4:
    TREE_STEP r1, r3, r0, r6
.Lreverse_3:
    TREE_STEP r1, r3, r0, r6
.Lreverse_2:
    TREE_STEP r1, r3, r0, r6
.Lreverse_1:
    TREE_STEP r1, r3, r0, r6
    rbit    r0, r3
    clz     r1, r3
    adds    r1, #1
    lsrs    r0, r1
    add     rp0, r0
    b       .Lcopy

    // Slots 14 and above: direct - 4 bits, each the upper or lower half of the range,
    // then the 4 align bits. Halving a normalized range (2^24 or more) n times leaves it
    // normalized for n up to 8 - (its leading zeros): the bits go in groups of that many
    // with no test, each group after the first following a normalization, which takes
    // the range to 2^31 or more (a group of 8).
.Ldistance_far:
    mov     rp0, r1
    subs    r0, #4                      // bits left
    NORMALIZE r1
    clz     r1, rng
    rsb     r1, r1, #8                  // bits in the group
.Ldirect_group:
    cmp     r1, r0
    it      hi
    movhi   r1, r0
    subs    r0, r1
    tbb     [pc, r1]
.Ldirect_table:
    .set    direct_bits, 0
    .rept   9
    .byte   (.Ldirect_8 - .Ldirect_table) / 2 + 6 * (8 - direct_bits)
    .set    direct_bits, direct_bits + 1
    .endr
    .balign 2
.Ldirect_8:
    .rept   8
    DIRECT_BIT r1
    .endr
    .if . - .Ldirect_8 != 8 * 12
    .error  "the direct bits' table expects 12 bytes a bit"
    .endif
    cbz     r0, .Ldirect_done
    cmp     inp, iend                   // the range is below 2^24 now
    beq     .Linput_ended
    ldrb    r1, [inp], #1
    lsls    rng, rng, #8
    orr     cod, r1, cod, lsl #8
    movs    r1, #8
    b       .Ldirect_group
.Ldirect_done:
    lsl     rp0, rp0, #4
    addw    r1, prb, #LZMA_ALIGN
    movs    r3, #1
    b       .Lreverse_4

    // The match: r2 = its length, rp0 = its distance minus one.
.Lcopy:
    sub     r0, outp, dic
    cmp     rp0, r0
    bhs     .Lcorrupt                   // beyond the dictionary (or the end marker)
    ldr     r1, [prb, #LZMA_FIELD_LIMIT]
    sub     r1, r1, outp
    cmp     r2, r1
    bhi     .Lcopy_to_limit
    sub     r0, outp, rp0
    subs    r0, #1
    cmp     r2, #COPY_LONG_MIN
    bhs     .Lcopy_long
    // Fewer than COPY_LONG_MIN bytes, one at a time (forward: a distance shorter than the
    // length reads bytes just written), entered len pairs before the end.
    rsb     r1, r2, #(COPY_LONG_MIN - 1)
    tbb     [pc, r1]
.Lcopy_table:
    .set    copy_pair, 0
    .rept   COPY_LONG_MIN - 2
    .byte   (.Lcopy_bytes - .Lcopy_table) / 2 + 4 * copy_pair
    .set    copy_pair, copy_pair + 1
    .endr
.Lcopy_bytes:
    .rept   COPY_LONG_MIN - 1
    ldrb    r1, [r0], #1
    strb    r1, [outp], #1
    .endr
    .if . - .Lcopy_bytes != (COPY_LONG_MIN - 1) * 8
    .error  "the byte copy's table expects 8 bytes a byte"
    .endif
    b       .Lsymbol

.Lcopy_long:
    add     r1, rp0, #1
    mov     r3, outp
    blx     lzma_copy_long
    mov     outp, r0
    ldr     dic, [prb, #LZMA_FIELD_DICT]
    b       .Lsymbol

    // The match runs past the limit: the bytes up to it, then the run ends.
.Lcopy_to_limit:
    sub     r0, outp, rp0
    subs    r0, #1
.Lcopy_to_limit_byte:
    ldrb    r2, [r0], #1
    strb    r2, [outp], #1
    subs    r1, #1
    bne     .Lcopy_to_limit_byte
    movs    r0, #LZMA_RUN_OUTPUT_FULL
    b       .Lexit

.Lcorrupt:
    movs    r0, #LZMA_RUN_CORRUPT
    b       .Lexit
.Linput_ended:
    movs    r0, #LZMA_RUN_INPUT_ENDED
    b       .Lexit
.Lreached:
    movs    r0, #LZMA_RUN_REACHED
.Lexit:
    strd    rng, cod, [prb, #LZMA_FIELD_RANGE]
    str     inp, [prb, #LZMA_FIELD_IN]
    str     outp, [prb, #LZMA_FIELD_OUT]
    lsrs    st, st, #5
    strb    st, [prb, #LZMA_FIELD_STATE]
    str     rp0, [prb, #LZMA_FIELD_REP0]
    pop     {r4-r11, pc}
    .size   lzma_decode_symbols, . - lzma_decode_symbols

// lzma_copy_long: the forward copy of a match of COPY_LONG_MIN bytes or more, in aligned
// words. Each output word needs the four bytes a distance back. With a distance of 4 or
// more they were all written before that word, so the source is read as aligned words and,
// when it is not aligned, shifted together (little endian: the top of one word and the
// bottom of the next). A shorter distance repeats a pattern that also repeats 4 (distance
// 1 or 2) or 6 bytes (3) back: the step, which serves as the distance once that many bytes
// of the match are written.
// In:  r0 = the source (r3 - r1), r1 = the distance (1 or more), r2 = the length
//      (COPY_LONG_MIN or more), r3 = the first output byte, r9 = the decoder's base (its
//      dictionary's start is the lowest address read). Called from lzma_decode_symbols.
// Out: r0 = the byte after the copy.
// Clobbers: r1-r3, r6, flags; keeps r4, r5, r7-r12. Stack: 24 bytes.
// State: as lzma_decode_symbols.
    .arm
    .balign 4
    .type   lzma_copy_long, %function
lzma_copy_long:
    push    {r4, r5, r7-r10}
    cmp     r1, #4
    blo     .Lcopy_near
    mov     r4, r1                      // r4 = step
    // Up to 3 bytes to a word boundary of the output.
    rsb     r5, r3, #0
    ands    r5, r5, #3
    beq     .Lcopy_words
    sub     r2, r2, r5
    cmp     r5, #2
    ldrb    r6, [r0], #1
    strb    r6, [r3], #1
    ldrbhs  r6, [r0], #1
    strbhs  r6, [r3], #1
    ldrbhi  r6, [r0], #1
    strbhi  r6, [r3], #1
    // r3 aligned, r2 bytes left (8 or more), the source step back.
.Lcopy_words:
    sub     r0, r3, r4
    ands    r5, r0, #3
    bne     .Lcopy_shifted
    cmp     r4, #32
    blo     .Lcopy_word_check
    // Aligned, the source 32 bytes or more behind: eight words a step.
    subs    r2, r2, #32
    blo     .Lcopy_32_done
.Lcopy_32:
    ldm     r0!, {r1, r4-r10}
    stm     r3!, {r1, r4-r10}
    subs    r2, r2, #32
    bhs     .Lcopy_32
.Lcopy_32_done:
    add     r2, r2, #32
.Lcopy_word_check:
    subs    r2, r2, #4
    blo     .Lcopy_word_done
.Lcopy_word:
    ldr     r1, [r0], #4
    str     r1, [r3], #4
    subs    r2, r2, #4
    bhs     .Lcopy_word
.Lcopy_word_done:
    adds    r2, r2, #4
    // The last 0-3 bytes, from r0.
.Lcopy_tail:
    beq     .Lcopy_done
    cmp     r2, #2
    ldrb    r1, [r0], #1
    strb    r1, [r3], #1
    ldrbhs  r1, [r0], #1
    strbhs  r1, [r3], #1
    ldrbhi  r1, [r0], #1
    strbhi  r1, [r3], #1
.Lcopy_done:
    mov     r0, r3
    pop     {r4, r5, r7-r10}
    bx      lr

    // The source is not aligned: r5 = its offset in its word. The aligned word that holds
    // its first byte must lie in the dictionary; when it does not (the very start of an
    // unaligned dictionary), the rest goes byte by byte.
.Lcopy_shifted:
    bic     r0, r0, #3
    ldr     r1, [r9, #LZMA_FIELD_DICT]
    cmp     r0, r1
    blo     .Lcopy_long_bytes
    lsl     r5, r5, #3                  // right shift of a source word
    rsb     r6, r5, #32                 // left shift of the next
    ldr     r1, [r0], #4                // r1 = the word carried into the next output word
    cmp     r4, #20
    blo     .Lcopy_shifted_word_check
    // Four output words a step, whose source words were all written before when the step
    // is 20 bytes or more.
    subs    r2, r2, #16
    blo     .Lcopy_shifted_16_done
.Lcopy_shifted_16:
    ldm     r0!, {r4, r7-r9}
    lsr     r1, r1, r5
    orr     r1, r1, r4, lsl r6
    lsr     r4, r4, r5
    orr     r4, r4, r7, lsl r6
    lsr     r7, r7, r5
    orr     r7, r7, r8, lsl r6
    lsr     r8, r8, r5
    orr     r8, r8, r9, lsl r6
    stm     r3!, {r1, r4, r7, r8}
    mov     r1, r9
    subs    r2, r2, #16
    bhs     .Lcopy_shifted_16
.Lcopy_shifted_16_done:
    add     r2, r2, #16
.Lcopy_shifted_word_check:
    subs    r2, r2, #4
    blo     .Lcopy_shifted_word_done
.Lcopy_shifted_word:
    ldr     r4, [r0], #4
    lsr     r1, r1, r5
    orr     r1, r1, r4, lsl r6
    str     r1, [r3], #4
    mov     r1, r4
    subs    r2, r2, #4
    bhs     .Lcopy_shifted_word
.Lcopy_shifted_word_done:
    sub     r0, r0, #4                  // the next source byte: byte r5 / 8 of the carried
    add     r0, r0, r5, lsr #3          // word
    adds    r2, r2, #4
    b       .Lcopy_tail

    // Distances 1-3: bytes up to a word boundary of the output, and at least step -
    // distance of them (2 or more).
.Lcopy_near:
    cmp     r1, #3
    moveq   r4, #6
    movne   r4, #4
    rsb     r5, r3, #0
    and     r5, r5, #3
    sub     r6, r4, r1
    cmp     r5, r6
    addlo   r5, r5, #4
    sub     r2, r2, r5
.Lcopy_near_head:
    ldrb    r6, [r0], #1
    strb    r6, [r3], #1
    subs    r5, r5, #1
    bne     .Lcopy_near_head
    b       .Lcopy_words

.Lcopy_long_bytes:
    sub     r0, r3, r4
.Lcopy_long_byte:
    ldrb    r1, [r0], #1
    strb    r1, [r3], #1
    subs    r2, r2, #1
    bne     .Lcopy_long_byte
    b       .Lcopy_done
    .size   lzma_copy_long, . - lzma_copy_long
#endif

// No executable stack for the programs this object is linked into.
    .section .note.GNU-stack, "", %progbits
