// Assembly helpers of the cache and MMU layer.
//
// Every routine of the layer sits in an input section .startup_code.1_cache_<n>_<part>; the
// image's linker script sorts the .startup_code.* sections by name, so the layer lands after
// the start-up code and before the launch code, in the order of <n>: enable routines,
// dispatch with the table, disable routines, clean routines.
#pragma once
#include "arch/asm_macros.h"
#include "arch/cp15_asm.h"
#include "startup/cache_layer.h"
#include "startup/startup_regs.h"
