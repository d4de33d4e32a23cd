// Shared pieces of the cache-layer test program: output, expectations, the layer's entry
// points and the call shim, coprocessor accessors and the page-table model.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "arch/cp15_regs.h"
#include "startup/cache_layer.h"

extern "C" {
// start.S
uint32_t layer_call(uint32_t entry, uint32_t k, uint32_t deferred, uint32_t arg0, uint32_t arg1);
uint32_t probe_call(uint32_t fn, uint32_t* result);
uint32_t semihosting_call(uint32_t op, uint32_t arg);
[[noreturn]] void semihosting_exit(uint32_t status);
uint32_t read_midr();
uint32_t read_ctr();
uint32_t read_id_mmfr0();
uint32_t read_id_mmfr1();
uint32_t read_sctlr();
void write_sctlr(uint32_t);
uint32_t read_ttbr0();
uint32_t read_ttbcr();
void write_ttbcr(uint32_t);
uint32_t read_dacr();
uint32_t read_dfsr();
uint32_t read_dfar();
uint32_t read_ifsr();
uint32_t read_ifar();
extern const char probe_code[];
extern const char probe_code_end[];
extern uint32_t probe_state[4];

// The layer.
void caches_enable();
void caches_disable();
void caches_clean_range();
void build_identity_page_table();
extern const char __cache_layer_start[];
extern const char __cache_layer_end[];
}

namespace cache_test {

void put(const char* text);
void put_hex(uint32_t value);
void fail(const char* what, uint32_t got, uint32_t want);
void expect_eq(const char* what, uint32_t got, uint32_t want);
int failure_count();

inline uint32_t addr(const void* p) { return reinterpret_cast<uint32_t>(p); }
inline uint32_t addr(void (*f)()) { return reinterpret_cast<uint32_t>(f); }
inline uint32_t& word_at(uint32_t address) { return *reinterpret_cast<uint32_t*>(address); }

// The layer's entry points at their running addresses: the linked ones, or those of a copy.
struct Layer {
  uint32_t enable;
  uint32_t disable;
  uint32_t clean_range;
  uint32_t builder;
};
Layer linked_layer();
Layer copied_layer(uint32_t to);  // copies the whole (position-independent) layer to `to`

// Runs a layer routine through layer_call and fails on any broken register or stack write.
void call(uint32_t entry, const char* what, uint32_t k, uint32_t deferred, uint32_t arg0 = 0,
          uint32_t arg1 = 0);

// The identity map as the layer must build it, computed without 32-bit wrap.
uint32_t page_table_address(uint32_t k);
uint32_t expected_entry(uint32_t k, uint32_t builder, uint32_t attr, uint32_t index);
void paint_around_table(uint32_t table);
void check_page_table(uint32_t k, uint32_t builder, uint32_t attr);
void check_table_untouched(uint32_t table);

void run_map_checks(bool high_ram);
void run_sequence_checks();

}  // namespace cache_test
