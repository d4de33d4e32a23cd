// Character output on the PL011 of QEMU's virt machine. Works without set-up: QEMU (and
// U-Boot before it) leave the UART enabled; the probe only waits while the FIFO is full.
#pragma once
#include <stdint.h>

#include "tests/probe/probe_layout.h"

inline void uart_putc(char c) {
  auto* base = reinterpret_cast<volatile uint32_t*>(PROBE_UART_BASE);
  while (base[PL011_FR / 4] & PL011_FR_TXFF) {
  }
  base[PL011_DR / 4] = static_cast<uint8_t>(c);
}

inline void uart_puts(const char* s) {
  while (*s) uart_putc(*s++);
}
