// Ways out of the probe: the semihosting exit that ends QEMU with a status, and a spin.

#include "arch/asm_macros.h"
#include "tests/probe/probe_layout.h"

    .syntax unified
    .arch armv7-a
    .arm
    .text

// probe_exit(code): ARM semihosting SYS_EXIT_EXTENDED (0x20) with r1 pointing at the block
// {ADP_Stopped_ApplicationExit (0x20026), code}. QEMU with semihosting enabled ends with
// exit status code; the request works from SVC and HYP mode, MMU on or off.
// AAPCS; does not return (spins should no debug monitor answer).
func probe_exit
    sub     sp, sp, #8
    movw    r1, #0x0026
    movt    r1, #0x0002
    str     r1, [sp]
    str     r0, [sp, #4]
    mov     r1, sp
    mov     r0, #0x20
    svc     0x123456
    b       .
endfunc probe_exit

// probe_spin(): spins forever at probe_spin_loop, a stable address for a debugger.
func probe_spin
    .global probe_spin_loop
probe_spin_loop:
    b       probe_spin_loop
endfunc probe_spin
