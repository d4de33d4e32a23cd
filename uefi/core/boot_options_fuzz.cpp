// Fuzzes parse_boot_options with arbitrary byte lines.
//
// Input: byte 0 holds flags (bits 0-3: the settings before the call, each bit one non-default
// value; bit 4: the copy's allocation fails); the other bytes are the line, which ends at its
// first NUL. The line and the parser's copy sit in heap blocks of exactly their size, so ASan
// sees a read or write past either. Checked: the line is not changed, the copy is freed, a
// failed allocation changes nothing, every setting keeps its value or takes one its option
// gives, a setting changes only when its option's name occurs in the line, and the bytes past
// the first 1023 change nothing.
#include <stdint.h>
#include <string.h>

#include <string>

#include "uefi/core/boot_options.h"
#include "uefi/core/stub_log.h"
#include "uefi/handoff/framebuffer_options.h"
#include "uefi/testing/fuzz_firmware.h"

namespace {

struct Settings {
  int32_t log_level;
  uint8_t skip_initrd, no_virtual_map, stop_pci_dma;
  struct ModeRequest mode;
};

Settings preset(uint8_t flags) {
  Settings s{};
  s.log_level = (flags & 1) ? 10 : 7;
  s.skip_initrd = (flags >> 1) & 1;
  s.no_virtual_map = (flags >> 2) & 1;
  s.stop_pci_dma = (flags >> 3) & 1;
  s.mode = {};
  return s;
}

void apply(const Settings& s) {
  log_level = s.log_level;
  skip_initrd = s.skip_initrd;
  no_virtual_map = s.no_virtual_map;
  stop_pci_dma = s.stop_pci_dma;
  ModeRequest = s.mode;
}

Settings current() { return {log_level, skip_initrd, no_virtual_map, stop_pci_dma, ModeRequest}; }

bool same_mode(const struct ModeRequest& a, const struct ModeRequest& b) {
  return a.kind == b.kind && a.mode_or_width == b.mode_or_width && a.height == b.height &&
         a.pixel_format == b.pixel_format && a.depth == b.depth;
}

bool same(const Settings& a, const Settings& b) {
  return a.log_level == b.log_level && a.skip_initrd == b.skip_initrd &&
         a.no_virtual_map == b.no_virtual_map && a.stop_pci_dma == b.stop_pci_dma &&
         same_mode(a.mode, b.mode);
}

// Runs the parser on an exact-size heap copy of text; traps on a changed line or a leak.
EFI_STATUS run(const std::string& text) {
  char* line = static_cast<char*>(malloc(text.size() + 1));
  memcpy(line, text.c_str(), text.size() + 1);
  const EFI_STATUS status = parse_boot_options(line);
  if (memcmp(line, text.c_str(), text.size() + 1) != 0) __builtin_trap();
  free(line);
  if (fuzz_firmware::pool.live != 0) __builtin_trap();
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz_firmware::install();
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1),
                         strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
  const Settings before = preset(flags);
  apply(before);

  if (flags & 0x10) {
    fuzz_firmware::pool.fail_next_allocation = true;
    if (run(text) != EFI_OUT_OF_RESOURCES || !same(current(), before)) __builtin_trap();
    return 0;
  }
  if (run(text) != EFI_SUCCESS) __builtin_trap();
  const Settings after = current();

  const auto occurs = [&](const char* word) { return text.find(word) != std::string::npos; };
  if (after.log_level != before.log_level) {
    if (after.log_level == 4 && !occurs("quiet")) __builtin_trap();
    if (after.log_level == 10 && !occurs("debug")) __builtin_trap();
    if (after.log_level != 4 && after.log_level != 10) __builtin_trap();
  }
  if (after.skip_initrd != before.skip_initrd && (after.skip_initrd != 1 || !occurs("noinitrd")))
    __builtin_trap();
  if (after.no_virtual_map > 1 || after.stop_pci_dma > 1) __builtin_trap();
  if ((after.no_virtual_map != before.no_virtual_map ||
       after.stop_pci_dma != before.stop_pci_dma) &&
      !occurs("efi=")) {
    __builtin_trap();
  }
  if (!same_mode(after.mode, before.mode) &&
      (!occurs("efifb:") || after.mode.kind > MODE_REQUEST_LIST)) {
    __builtin_trap();
  }

  if (text.size() > 1023) {
    apply(before);
    run(text.substr(0, 1023));
    if (!same(current(), after)) __builtin_trap();
  }
  return 0;
}
