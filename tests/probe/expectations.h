// What a run expects of the hand-over, as the host tool wrote it into the image
// (PROBE_EXPECT_OFFSET, layout in probe_layout.h), and the checks against the captured state.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tests/probe/captured_state.h"
#include "tests/probe/dtb_walk.h"
#include "tests/probe/probe_image.h"
#include "tests/probe/verdict.h"

struct ProbeExpectations {
  uint32_t magic;
  uint16_t version;
  uint16_t size;
  uint32_t checks;  // PROBE_CHECK_*
  uint32_t mode;
  uint32_t r0;
  uint32_t r1;
  uint32_t r2;
  uint32_t entry;
  uint32_t action;  // PROBE_ACTION_*
  // Version 2: the UEFI road.
  uint32_t uefi_checks;  // PROBE_UEFI_*
  uint32_t bootargs_len;
  uint32_t bootargs_crc;
  uint32_t initrd_size;
  uint32_t initrd_crc;
  uint32_t firmware_mode;
  uint16_t display_width;
  uint16_t display_height;
  uint32_t seed_len;
  char tree_node[PROBE_EXP_TREE_NODE_ROOM];
};

static_assert(sizeof(ProbeExpectations) == PROBE_EXP_SIZE_V2);
static_assert(sizeof(ProbeExpectations) <= PROBE_EXPECT_ROOM);
static_assert(offsetof(ProbeExpectations, magic) == PROBE_EXP_MAGIC);
static_assert(offsetof(ProbeExpectations, version) == PROBE_EXP_VERSION);
static_assert(offsetof(ProbeExpectations, size) == PROBE_EXP_SIZE);
static_assert(offsetof(ProbeExpectations, checks) == PROBE_EXP_CHECKS);
static_assert(offsetof(ProbeExpectations, mode) == PROBE_EXP_MODE);
static_assert(offsetof(ProbeExpectations, r0) == PROBE_EXP_R0);
static_assert(offsetof(ProbeExpectations, r1) == PROBE_EXP_R1);
static_assert(offsetof(ProbeExpectations, r2) == PROBE_EXP_R2);
static_assert(offsetof(ProbeExpectations, entry) == PROBE_EXP_ENTRY);
static_assert(offsetof(ProbeExpectations, action) == PROBE_EXP_ACTION);
static_assert(offsetof(ProbeExpectations, uefi_checks) == PROBE_EXP_UEFI_CHECKS);
static_assert(offsetof(ProbeExpectations, bootargs_len) == PROBE_EXP_BOOTARGS_LEN);
static_assert(offsetof(ProbeExpectations, bootargs_crc) == PROBE_EXP_BOOTARGS_CRC);
static_assert(offsetof(ProbeExpectations, initrd_size) == PROBE_EXP_INITRD_SIZE);
static_assert(offsetof(ProbeExpectations, initrd_crc) == PROBE_EXP_INITRD_CRC);
static_assert(offsetof(ProbeExpectations, firmware_mode) == PROBE_EXP_FIRMWARE_MODE);
static_assert(offsetof(ProbeExpectations, display_width) == PROBE_EXP_DISPLAY_WIDTH);
static_assert(offsetof(ProbeExpectations, display_height) == PROBE_EXP_DISPLAY_HEIGHT);
static_assert(offsetof(ProbeExpectations, seed_len) == PROBE_EXP_SEED_LEN);
static_assert(offsetof(ProbeExpectations, tree_node) == PROBE_EXP_TREE_NODE);

// Reads the block from the image; fields past its size read as zero. A missing or malformed
// block, or check bits this probe does not know, fail the run (class BLOCK): an older probe
// must not pass a run whose checks it cannot make. On failure the result expects nothing.
ProbeExpectations load_expectations(const ProbeImage& image, Verdict& verdict);

// Compares the captured state with the expectations, one report line per failure.
void check_expectations(const ProbeExpectations& expect, const CapturedState& state,
                        const DtbReport& dtb, Verdict& verdict);
