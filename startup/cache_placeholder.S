/* Cache and MMU entry operations for a processor the layer does not know: each returns at
 * once, so the image runs with the MMU and caches as it found them (off on the boot-loader
 * road). The processor-type table with its routines replaces this file.
 * Contract: in/out nothing; changes nothing; no stack.
 */
    .syntax unified
    .arm
    .section .text.startup.1_cache, "ax", %progbits
    .globl caches_enable
    .globl caches_disable
    .globl caches_clean_range
    .globl cache_method_dispatch
caches_enable:
caches_disable:
caches_clean_range:
cache_method_dispatch:
    bx      lr
