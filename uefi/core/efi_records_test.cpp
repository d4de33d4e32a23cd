// The firmware definitions against a second, independent writing: GUIDs from their registry
// strings, status codes and the pointer-independent records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "efi/efi.h"

namespace {

// "aabbccdd-eeff-gghh-iijj-kkllmmnnoopp" to the 16 bytes of an EFI_GUID in memory.
std::string guid_bytes_from_text(const char* text) {
  // Dropping the dashes leaves 32 hex digits, so byte i of the text is found at digits 2i and 2i +
  // 1.
  std::string hex;
  for (const char* p = text; *p; ++p) {
    if (*p != '-') hex += *p;
  }
  auto byte = [&](size_t i) {
    return static_cast<char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  };
  std::string out;
  // The first three groups are integers of 4, 2 and 2 bytes, stored little-endian, so their bytes
  // are reversed within the group; the last eight bytes keep the order of the text.
  // "5b1b31a1-9562-11d2-8e3f-..." becomes a1 31 1b 5b 62 95 d2 11 8e 3f and so on.
  for (int i : {3, 2, 1, 0, 5, 4, 7, 6}) out += byte(i);
  for (int i = 8; i < 16; ++i) out += byte(i);
  return out;
}

// Comparing raw memory catches a swapped group or digit that a comparison of two constants written
// in the same form could miss.
TEST(EfiGuids, StoredBytesMatchTheirRegistryStrings) {
  struct Case {
    const EFI_GUID& guid;
    const char* text;
  };
  const Case cases[] = {
      {EFI_LOADED_IMAGE_PROTOCOL_GUID, "5b1b31a1-9562-11d2-8e3f-00a0c969723b"},
      {EFI_DEVICE_PATH_PROTOCOL_GUID, "09576e91-6d3f-11d2-8e39-00a0c969723b"},
      {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "964e5b22-6459-11d2-8e39-00a0c969723b"},
      {EFI_FILE_INFO_ID, "09576e92-6d3f-11d2-8e39-00a0c969723b"},
      {EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "9042a9de-23dc-4a38-96fb-7aded080516a"},
      {EFI_CONSOLE_OUT_DEVICE_GUID, "d3b36f2c-d551-11d4-9a46-0090273fc14d"},
      {EFI_LOAD_FILE2_PROTOCOL_GUID, "4006c0c1-fcb3-403e-996d-4a6c8724e06d"},
      {EFI_PCI_IO_PROTOCOL_GUID, "4cf5b200-68b8-4ca5-9eec-b23e3f50029a"},
      {EFI_RNG_PROTOCOL_GUID, "3152bca5-eade-433d-862e-c01cdc291f44"},
      {EFI_RNG_ALGORITHM_RAW, "e43176d7-b6e8-4827-b784-7ffdc4b68561"},
      {EFI_TCG2_PROTOCOL_GUID, "607f766c-7455-42be-930b-e4d76db2720f"},
      {EFI_TCG2_FINAL_EVENTS_TABLE_GUID, "1e2ed096-30e2-4254-bd89-863bbef82325"},
      {EFI_DTB_TABLE_GUID, "b1b621d5-f19c-41a5-830b-d9152c69aae0"},
      {EFI_PROPERTIES_TABLE_GUID, "880aaca3-4adc-4a04-9079-b747340825e5"},
      {EFI_RT_PROPERTIES_TABLE_GUID, "eb66918a-7eef-402a-842e-931d21c38ae9"},
      {EFI_GLOBAL_VARIABLE, "8be4df61-93ca-11d2-aa0d-00e098032b8c"},
      {MOK_VARIABLE_GUID, "605dab50-e046-4300-abb6-3dd810dd8b23"},
      {ORVIK_EFI_RESERVATION_TABLE_GUID, "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"},
      {ORVIK_EFI_CPU_STATE_TABLE_GUID, "ef79e4aa-3c3d-4989-b902-07a943e550d2"},
      {ORVIK_EFI_DISPLAY_INFO_TABLE_GUID, "e03fc20a-85dc-406e-b90e-4ab502371d95"},
      {ORVIK_EFI_SEED_TABLE_GUID, "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"},
      {ORVIK_EFI_TPM_LOG_TABLE_GUID, "b7799cb0-eca2-4943-9667-1fae07b747fa"},
      {ORVIK_EFI_INITRD_MEDIA_GUID, "5568e427-68fc-4f3d-ac74-ca555231cc68"},
  };
  for (const auto& c : cases) {
    const std::string expected = guid_bytes_from_text(c.text);
    EXPECT_EQ(std::memcmp(&c.guid, expected.data(), 16), 0) << c.text;
  }
  EXPECT_TRUE(EFI_DTB_TABLE_GUID == EFI_DTB_TABLE_GUID);
  // Their first groups are 09576e92 and 09576e91, so an operator that skipped Data1 would call
  // them equal.
  EXPECT_FALSE(EFI_FILE_INFO_ID == EFI_DEVICE_PATH_PROTOCOL_GUID);  // differ in Data1 only
}

TEST(EfiStatus, ErrorsCarryTheTopBitOfTheNativeWord) {
  // The expected bit follows the size of UINTN: bit 31 where it has 4 bytes, bit 63 where it has
  // 8. The test thus holds for a 32-bit image and a 64-bit host alike.
  EXPECT_EQ(EFI_ERROR_BIT, UINTN{1} << (sizeof(UINTN) * 8 - 1));
  // Masking off the error bit leaves the plain code number, which does not depend on the word
  // size.
  EXPECT_EQ(EFI_UNSUPPORTED & ~EFI_ERROR_BIT, 3u);
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL & ~EFI_ERROR_BIT, 5u);
  EXPECT_EQ(EFI_NOT_FOUND & ~EFI_ERROR_BIT, 14u);
  EXPECT_EQ(EFI_TIMEOUT & ~EFI_ERROR_BIT, 18u);
  EXPECT_TRUE(EFI_ERROR(EFI_LOAD_ERROR));
  EXPECT_FALSE(EFI_ERROR(EFI_SUCCESS));
  // A warning is neither success nor an error: its value is not zero, but the top bit is clear.
  // Code that tests EFI_ERROR lets it pass, while a comparison with EFI_SUCCESS does not.
  EXPECT_FALSE(EFI_ERROR(EFI_WARN_BUFFER_TOO_SMALL));
}

TEST(EfiRecords, InitrdMediaPathLaysOutAsTwentyFourBytes) {
  struct Path {
    VENDOR_DEVICE_PATH vendor;
    EFI_DEVICE_PATH_PROTOCOL end;
  };
  // Node lengths are two bytes, low byte first, and include the 4-byte header: 4 + 16 bytes of
  // GUID make 20 for the vendor node, and the end node is a bare header of 4.
  const Path path = {{{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}}, ORVIK_EFI_INITRD_MEDIA_GUID},
                     {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  // Guarantees that no padding lies between or after the nodes, so the comparison below covers
  // defined bytes alone.
  static_assert(sizeof(Path) == 24);
  // Bytes 4 to 7 are the first GUID group, 5568e427, in little-endian order; the last four bytes
  // are the end node.
  const unsigned char expected[24] = {0x04, 0x03, 20,   0,    0x27, 0xe4, 0x68, 0x55,
                                      0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55,
                                      0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 4,    0};
  EXPECT_EQ(std::memcmp(&path, expected, 24), 0);
  EXPECT_EQ(device_path_node_length(path.vendor.Header), 20);
  EXPECT_TRUE(is_device_path_end(path.end));
}

}  // namespace
