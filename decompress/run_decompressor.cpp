// The decompression driver: called once per start by the start-up code, after the
// data-address table has been corrected and the zero-initialised data cleared.
#include <stdint.h>

#include "decompress/data_table.h"
#include "decompress/halt.h"
#include "decompress/xz_wrapper.h"

extern "C" {
uint32_t output_start;
uint32_t machine_number;

// Decompresses the payload to `output`, taking the decoder's state from the heap
// [heap_begin, heap_end). Returns 0, and only once the whole payload has been decoded.
int32_t run_decompressor(uint32_t output, uint32_t heap_begin, uint32_t heap_end,
                         uint32_t machine) {
  *data_word<uint32_t>(DataWord::OUTPUT_START) = output;
  *data_word<uint32_t>(DataWord::HEAP_START) = heap_begin;
  *data_word<uint32_t>(DataWord::HEAP_LIMIT) = heap_end;
  *data_word<uint32_t>(DataWord::MACHINE_NUMBER) = machine;

  emit_text("Uncompressing Orvik...");
  const auto* in = data_word<const uint8_t>(DataWord::INPUT_START);
  const auto in_end = GlobalOffsetTable[static_cast<unsigned>(DataWord::INPUT_END)];
  const auto in_size = static_cast<uint32_t>(in_end - reinterpret_cast<uintptr_t>(in));
  const auto error = reinterpret_cast<error_callback_fn>(
      GlobalOffsetTable[static_cast<unsigned>(DataWord::ERROR_CALLBACK)]);
  auto* out = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(output));
  if (xz_decompress_buffer(in, in_size, out, error) != 0)
    halt_with_message("decompressor returned an error");
  emit_text(" done, booting the kernel.\n");
  return 0;
}
}
