// Fuzzes load_options_to_command_line with arbitrary UTF-16 load options.
//
// Input: byte 0 holds flags (bit 0: null LoadOptions; bit 1: the allocation fails; bit 2:
// repeat the units until there are 1100 of them, so that the length limit is reached often);
// the other bytes are the options, little-endian units, an odd last byte included in
// LoadOptionsSize. The options sit in a heap block of exactly their size, so that ASan sees a
// read past them. The result is checked against a plain model of the conversion: UTF-8 of the
// units up to a NUL or line feed, lone surrogates as U+FFFD and a high surrogate in the last
// unit dropped, cut before the last white space outside quotes when 1024 bytes are reached.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "lib/char_class.h"
#include "uefi/core/command_line.h"
#include "uefi/core/stub_log.h"
#include "uefi/testing/fuzz_firmware.h"
#include "uefi/testing/utf8_test_util.h"

namespace {

// The expected command line, and whether it was cut.
std::string model(const std::vector<uint16_t>& units, bool* cut) {
  std::string out;
  size_t cut_at = 0;
  bool quoted = false;
  *cut = false;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (u == 0 || u == '\n') break;
    if (u == '"') quoted = !quoted;
    if (u < 0x80 && u != '"' && !quoted && (CharClassTable[u] & CLASS_SPACE)) cut_at = out.size();
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == units.size()) break;
      const uint32_t low = units[i + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        u = 0xFFFD;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    append_utf8(out, u);
    if (out.size() >= COMMAND_LINE_LIMIT) {
      out.resize(cut_at);
      *cut = true;
      break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz_firmware::install();
  const uint8_t flags = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  if ((flags & 4) != 0 && bytes.size() >= 2) {
    const std::vector<uint8_t> pattern(bytes.begin(), bytes.begin() + (bytes.size() & ~size_t{1}));
    bytes.resize(pattern.size());
    while (bytes.size() < 2200) bytes.insert(bytes.end(), pattern.begin(), pattern.end());
  }

  std::vector<uint16_t> units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(bytes[i] | bytes[i + 1] << 8);
  const bool null_options = (flags & 1) != 0;
  if (null_options) units.clear();

  // Exactly the options' bytes, for ASan.
  auto* options = static_cast<uint8_t*>(malloc(bytes.size() == 0 ? 1 : bytes.size()));
  if (!bytes.empty()) memcpy(options, bytes.data(), bytes.size());
  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.LoadOptions = null_options ? nullptr : options;
  image.LoadOptionsSize = static_cast<uint32_t>(bytes.size());

  fuzz_firmware::pool.fail_next_allocation = (flags & 2) != 0;
  uint32_t line_size = 0xDEADBEEF;
  char* line = load_options_to_command_line(&image, &line_size);
  free(options);

  if ((flags & 2) != 0) {
    if (line != nullptr || line_size != 0xDEADBEEF || fuzz_firmware::pool.live != 0)
      __builtin_trap();
    return 0;
  }
  if (line == nullptr || fuzz_firmware::pool.live != 1) __builtin_trap();
  bool cut;
  const std::string expected = model(units, &cut);
  if (line_size != expected.size() + 1) __builtin_trap();
  if (memcmp(line, expected.data(), expected.size()) != 0 || line[expected.size()] != '\0')
    __builtin_trap();
  system_table->BootServices->FreePool(line);
  if (fuzz_firmware::pool.live != 0) __builtin_trap();
  return 0;
}
