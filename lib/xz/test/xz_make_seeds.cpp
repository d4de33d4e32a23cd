// Writes the fuzzer's seed corpus into the directory given: a few small .xz streams (each
// chunk type, both checks, the ARM converter, several blocks, sizes in block headers), each
// behind a 0x00 byte, and raw LZMA2 data behind a byte with bit 0 set (see xz_fuzz.cpp).
#include <cstdio>
#include <string>

#include "lib/xz/test/xz_test_support.h"

using namespace xz_test;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  struct seed {
    const char* name;
    bytes data;
    encode_options o;
  };
  // Small dictionaries keep liblzma's share of each fuzzing run short.
  encode_options crc_arm;
  crc_arm.arm = true;
  crc_arm.dict_size = 256 << 10;
  encode_options none;
  none.check = LZMA_CHECK_NONE;
  none.preset = 1;
  none.dict_size = 256 << 10;
  encode_options blocks = crc_arm;
  blocks.block_size = 700;
  encode_options small_dict = none;
  small_dict.lc = 0;
  small_dict.lp = 2;
  small_dict.pb = 0;
  bytes mix = text(1500, 1);
  const bytes rnd = random_bytes(1200, 2);
  mix.insert(mix.end(), rnd.begin(), rnd.end());
  const seed seeds[] = {
      {"empty", {}, none},
      {"text_none", text(2000, 3), none},
      {"arm_crc32", arm_code(3000), crc_arm},
      {"random_crc32", random_bytes(700, 4), crc_arm},
      {"mixed_none", mix, none},
      {"blocks_arm", arm_code(2500), blocks},
      {"zeros_lp2", zeros(5000), small_dict},
  };
  std::vector<std::pair<std::string, bytes>> files;
  for (const seed& s : seeds) {
    bytes stream = encode(s.data, s.o);
    stream.insert(stream.begin(), 0x00);
    files.push_back({std::string(s.name) + ".xz", stream});
  }
  const std::pair<const char*, uint8_t> raw[] = {
      {"raw_text", 0x01}, {"raw_arm_converter", 0x03}, {"raw_text_crc32", 0x05}};
  for (const auto& [name, flag] : raw) {
    bytes r = raw_lzma2(flag & 2 ? arm_code(2000) : text(2500, 9), 1);
    r.insert(r.begin(), flag);
    files.push_back({std::string(name) + ".lzma2", r});
  }
  bytes two = raw_lzma2(mix, 1);
  two.insert(two.begin(), 0x01);
  files.push_back({"raw_mixed.lzma2", two});
  for (const auto& [name, stream] : files) {
    const std::string path = std::string(argv[1]) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(stream.data(), 1, stream.size(), f) != stream.size()) {
      std::perror(path.c_str());
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
