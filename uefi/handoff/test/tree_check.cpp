/*
 * Loads compiled device trees from disk and reads typed values out of a tree through whichever
 * library's function table the reader was given. The typed readers all go through the raw property
 * lookup and turn a missing node, a missing property or a wrong shape into nullopt, so a test
 * cannot tell these cases apart.
 */
#include "uefi/handoff/test/tree_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tree_check {

std::vector<uint8_t> source_tree(const std::string& name) {
  std::ifstream in(std::string(HANDOFF_TREE_DIR) + "/" + name + ".dtb", std::ios::binary);
  // The failure is not fatal: the caller goes on with an empty vector.
  if (!in) ADD_FAILURE() << "no source tree " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<const FdtApi*> both_libraries() { return {&OURS_API, &LIBFDT_API}; }

std::optional<std::vector<uint8_t>> TreeReader::property(const char* path, const char* name) const {
  const int node = api_.path_offset(tree_, path);
  if (node < 0) return std::nullopt;
  int length = 0;
  const auto* value = static_cast<const uint8_t*>(api_.getprop(tree_, node, name, &length));
  if (value == nullptr) return std::nullopt;
  // A property that exists without a value gives an empty vector, not nullopt.
  return std::vector<uint8_t>(value, value + length);
}

namespace {

std::optional<uint64_t> big_endian(const std::optional<std::vector<uint8_t>>& bytes,
                                   size_t length) {
  // The size must match exactly, so a 4-byte property read as u64 gives nullopt. Bytes 00 00 01 02
  // read as u32 give 258.
  if (!bytes || bytes->size() != length) return std::nullopt;
  uint64_t value = 0;
  for (uint8_t b : *bytes) value = value << 8 | b;
  return value;
}

}  // namespace

std::optional<uint32_t> TreeReader::u32(const char* path, const char* name) const {
  const auto value = big_endian(property(path, name), 4);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<uint64_t> TreeReader::u64(const char* path, const char* name) const {
  return big_endian(property(path, name), 8);
}

std::optional<std::string> TreeReader::string(const char* path, const char* name) const {
  const auto bytes = property(path, name);
  // Only the final NUL is required and dropped; in a string list the inner NULs stay in the
  // result.
  if (!bytes || bytes->empty() || bytes->back() != 0) return std::nullopt;
  return std::string(bytes->begin(), bytes->end() - 1);
}

uint32_t totalsize(const void* tree) {
  const auto* b = static_cast<const uint8_t*>(tree);
  // Reads the big-endian word at offset 4 without checking the magic, so 8 bytes must be readable.
  // Bytes 00 20 00 00 give 0x200000.
  return uint32_t{b[4]} << 24 | uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7];
}

}  // namespace tree_check
