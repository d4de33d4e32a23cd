/*
 * Guest instruction counter, a TCG plugin for qemu-system-arm and qemu-arm.
 *
 * Counts every guest instruction executed, or with the arguments lo=ADDR,hi=ADDR only those
 * whose address lies in [lo, hi), and writes one line "insns: N" to the plugin log
 * (-d plugin -D FILE) when the emulator exits. With start=ADDR,stop=ADDR it also writes
 * "window: N", the instructions counted from the first execution of the instruction at start
 * to the first execution of the one at stop (the one at stop not included), or "window: none"
 * when the run did not pass both.
 *
 * Debian's QEMU exports the plugin interface but ships no header for it, so the few
 * declarations used here are written out from QEMU's documented plugin API (API version 1,
 * as in QEMU 7.2): a plugin exports qemu_plugin_version and qemu_plugin_install, registers a
 * translation callback, and asks for an inline 64-bit add on each instruction it wants
 * counted. The inline add is executed by the translated code itself, so counting costs no
 * callback per instruction.
 */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t; /* not read */
struct qemu_plugin_tb;
struct qemu_plugin_insn;

enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 = 0 };
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS = 0 };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn *insn);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op,
                                              void *ptr, uint64_t imm);
void qemu_plugin_register_vcpu_insn_exec_inline(struct qemu_plugin_insn *insn,
                                                enum qemu_plugin_op op, void *ptr, uint64_t imm);
void qemu_plugin_register_vcpu_insn_exec_cb(struct qemu_plugin_insn *insn,
                                            qemu_plugin_vcpu_udata_cb_t cb,
                                            enum qemu_plugin_cb_flags flags, void *userdata);
void qemu_plugin_outs(const char *string);

PLUGIN_EXPORT int qemu_plugin_version = 1;

static uint64_t count;
static uint64_t lo;
static uint64_t hi = UINT64_MAX;
static int whole_range = 1;

/* The window: the count when the instruction at start first ran, and when the one at stop did. */
static uint64_t start_pc, stop_pc;
static int have_window;
static int started, stopped;
static uint64_t count_at_start, count_at_stop;

static void at_start(unsigned int vcpu, void *userdata) {
  (void)vcpu;
  (void)userdata;
  if (!started) {
    started = 1;
    count_at_start = count;
  }
}

static void at_stop(unsigned int vcpu, void *userdata) {
  (void)vcpu;
  (void)userdata;
  if (started && !stopped) {
    stopped = 1;
    count_at_stop = count;
  }
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  const size_t n = qemu_plugin_tb_n_insns(tb);
  /* Registered before the counting add, so that a snapshot is taken before the instruction
     at start or stop counts itself. */
  for (size_t i = 0; have_window && i < n; ++i) {
    struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
    const uint64_t pc = qemu_plugin_insn_vaddr(insn);
    if (pc == start_pc) {
      qemu_plugin_register_vcpu_insn_exec_cb(insn, at_start, QEMU_PLUGIN_CB_NO_REGS, NULL);
    }
    if (pc == stop_pc) {
      qemu_plugin_register_vcpu_insn_exec_cb(insn, at_stop, QEMU_PLUGIN_CB_NO_REGS, NULL);
    }
  }
  if (whole_range && !have_window) {
    /* One add per block when everything counts. */
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &count, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
    const uint64_t pc = qemu_plugin_insn_vaddr(insn);
    if (pc >= lo && pc < hi) {
      qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &count, 1);
    }
  }
}

static void at_exit(qemu_plugin_id_t id, void *userdata) {
  (void)id;
  (void)userdata;
  char line[64];
  snprintf(line, sizeof line, "insns: %" PRIu64 "\n", count);
  qemu_plugin_outs(line);
  if (have_window) {
    if (stopped) {
      snprintf(line, sizeof line, "window: %" PRIu64 "\n", count_at_stop - count_at_start);
    } else {
      snprintf(line, sizeof line, "window: none\n");
    }
    qemu_plugin_outs(line);
  }
}

/* Reads "name=value" with a value in C notation (0x for hexadecimal); 0 when it is no number. */
static int parse_address(const char *arg, const char *name, uint64_t *out) {
  const size_t len = strlen(name);
  if (strncmp(arg, name, len) != 0 || arg[len] != '=') return 0;
  char *end = NULL;
  const unsigned long long value = strtoull(arg + len + 1, &end, 0);
  if (end == arg + len + 1 || *end != '\0') return -1;
  *out = value;
  return 1;
}

PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                      char **argv) {
  (void)info;
  for (int i = 0; i < argc; ++i) {
    int r = parse_address(argv[i], "lo", &lo);
    if (r == 0) r = parse_address(argv[i], "hi", &hi);
    if (r == 1) {
      whole_range = 0;
      continue;
    }
    if (r == 0) r = parse_address(argv[i], "start", &start_pc);
    if (r == 0) r = parse_address(argv[i], "stop", &stop_pc);
    if (r != 1) {
      fprintf(stderr,
              "insncount: unknown or malformed argument '%s' (lo=, hi=, start=, stop=ADDR)\n",
              argv[i]);
      return -1;
    }
    have_window = 1;
  }
  if (lo >= hi) {
    fprintf(stderr, "insncount: empty range [%#" PRIx64 ", %#" PRIx64 ")\n", lo, hi);
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, at_exit, NULL);
  return 0;
}
