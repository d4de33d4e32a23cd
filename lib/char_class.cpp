#include "lib/char_class.h"

namespace {
constexpr uint8_t C = CLASS_CONTROL;
constexpr uint8_t CS = CLASS_CONTROL | CLASS_SPACE;
constexpr uint8_t SP = CLASS_SPACE | CLASS_HARD_SPACE;
constexpr uint8_t P = CLASS_PUNCT;
constexpr uint8_t D = CLASS_DIGIT;
constexpr uint8_t U = CLASS_UPPER;
constexpr uint8_t UX = CLASS_UPPER | CLASS_HEX_LETTER;
constexpr uint8_t L = CLASS_LOWER;
constexpr uint8_t LX = CLASS_LOWER | CLASS_HEX_LETTER;
}  // namespace

// One row per 16 byte values. Tab, line feed, vertical tab, form feed and carriage return are
// control characters and white space; 0x80-0x9F (the C1 controls) carry no class at all.
constinit const uint8_t CharClassTable[256] = {
    C,  C,  C,  C,  C,  C,  C,  C, C, CS, CS, CS, CS, CS, C, C,  // 0x00
    C,  C,  C,  C,  C,  C,  C,  C, C, C,  C,  C,  C,  C,  C, C,  // 0x10
    SP, P,  P,  P,  P,  P,  P,  P, P, P,  P,  P,  P,  P,  P, P,  // 0x20
    D,  D,  D,  D,  D,  D,  D,  D, D, D,  P,  P,  P,  P,  P, P,  // 0x30
    P,  UX, UX, UX, UX, UX, UX, U, U, U,  U,  U,  U,  U,  U, U,  // 0x40
    U,  U,  U,  U,  U,  U,  U,  U, U, U,  U,  P,  P,  P,  P, P,  // 0x50
    P,  LX, LX, LX, LX, LX, LX, L, L, L,  L,  L,  L,  L,  L, L,  // 0x60
    L,  L,  L,  L,  L,  L,  L,  L, L, L,  L,  P,  P,  P,  P, C,  // 0x70
    0,  0,  0,  0,  0,  0,  0,  0, 0, 0,  0,  0,  0,  0,  0, 0,  // 0x80
    0,  0,  0,  0,  0,  0,  0,  0, 0, 0,  0,  0,  0,  0,  0, 0,  // 0x90
    SP, P,  P,  P,  P,  P,  P,  P, P, P,  P,  P,  P,  P,  P, P,  // 0xA0
    P,  P,  P,  P,  P,  P,  P,  P, P, P,  P,  P,  P,  P,  P, P,  // 0xB0
    U,  U,  U,  U,  U,  U,  U,  U, U, U,  U,  U,  U,  U,  U, U,  // 0xC0
    U,  U,  U,  U,  U,  U,  U,  P, U, U,  U,  U,  U,  U,  U, L,  // 0xD0
    L,  L,  L,  L,  L,  L,  L,  L, L, L,  L,  L,  L,  L,  L, L,  // 0xE0
    L,  L,  L,  L,  L,  L,  L,  P, L, L,  L,  L,  L,  L,  L, L,  // 0xF0
};
