// This library against the system's libfdt over the fixture corpus: the same calls on both,
// compared by result and by every byte of the buffers they work in.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lib/fdt/libfdt.h"
#include "lib/fdt/test/fdt_api.h"
#include "lib/fdt/test/fdt_scenarios.h"

namespace {

Blob load_fixture(const std::string &name) {
  std::ifstream in(std::string(ORVIK_FDT_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return Blob(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  std::stringstream list(ORVIK_FDT_FIXTURES);
  for (std::string name; std::getline(list, name, ',');) {
    names.push_back(name);
  }
  return names;
}

class FixtureTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    blob_ = load_fixture(GetParam());
    ASSERT_GE(blob_.size(), 40u) << GetParam();
    ASSERT_EQ(OURS_API.check_header(blob_.data()), 0);
    ASSERT_EQ(LIBFDT_API.check_header(blob_.data()), 0);
    reordered_ = reorder_blocks(blob_);
    ASSERT_EQ(LIBFDT_API.check_header(reordered_.data()), 0);
  }
  Blob blob_;
  Blob reordered_;  // the same tree with its blocks out of order
};

TEST_P(FixtureTest, Lookups) {
  EXPECT_EQ(lookup_scenario(blob_), "");
  EXPECT_EQ(lookup_scenario(reordered_), "");
}

TEST_P(FixtureTest, OpenIntoBuffersOfEverySize) {
  EXPECT_EQ(open_scenario(blob_), "");
  EXPECT_EQ(open_scenario(reordered_), "");
}

TEST_P(FixtureTest, EditsOfEveryNode) {
  EXPECT_EQ(edit_scenario(blob_, 4096), "");
  EXPECT_EQ(edit_scenario(reordered_, 4096), "");
}

TEST_P(FixtureTest, EditsWithoutOpening) {
  EXPECT_EQ(in_place_edit_scenario(blob_), "");
  EXPECT_EQ(in_place_edit_scenario(reordered_), "");
}

TEST_P(FixtureTest, EditsThatDoNotFit) {
  for (uint32_t slack : {0u, 4u, 8u, 12u, 16u, 20u, 28u, 36u, 44u, 64u}) {
    EXPECT_EQ(tight_scenario(blob_, slack), "") << "slack " << slack;
  }
}

TEST_P(FixtureTest, ReservationsDeletedLastFirst) {
  EXPECT_EQ(reservation_scenario(blob_), "");
  EXPECT_EQ(reservation_scenario(reordered_), "");
}

TEST_P(FixtureTest, RebuildForTheKernel) { EXPECT_EQ(rebuild_scenario(&blob_), ""); }

std::string test_name(const ::testing::TestParamInfo<std::string> &info) {
  std::string name;
  for (char c : info.param.substr(0, info.param.rfind('.'))) {
    name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, FixtureTest, ::testing::ValuesIn(fixture_names()), test_name);

TEST(FdtCompare, CorpusHasTheTreesTheCallersSee) {
  // A corpus that silently lost its QEMU trees, reservations or version-16 trees would let
  // the comparisons above pass without covering them.
  Blob virt = load_fixture("qemu-virt.dtb");
  Blob el2 = load_fixture("qemu-virt-el2.dtb");
  ASSERT_GE(virt.size(), 40u);
  ASSERT_GE(el2.size(), 40u);
  EXPECT_GE(OURS_API.path_offset(virt.data(), "/psci"), 0);
  EXPECT_GE(OURS_API.path_offset(virt.data(), "/memory"), 0);
  EXPECT_NE(virt, el2);
  EXPECT_EQ(OURS_API.num_mem_rsv(load_fixture("uboot.dtb").data()), 4);
  EXPECT_EQ(OURS_API.num_mem_rsv(load_fixture("reservations-padded.dtb").data()), 3);
  EXPECT_EQ(fdt_version(load_fixture("board-v16.dtb").data()), 16u);
  Blob board = load_fixture("board.dtb");
  Blob reordered = reorder_blocks(board);
  EXPECT_GT(fdt_off_dt_struct(reordered.data()), fdt_off_dt_strings(reordered.data()));
}

TEST(FdtCompare, EmptyTrees) {
  EXPECT_EQ(empty_tree_scenario(), "");
  EXPECT_EQ(rebuild_scenario(nullptr), "");
}

TEST(FdtCompare, ErrorCodesAndTokensAreLibfdts) {
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(OURS_API.error_codes[i], LIBFDT_API.error_codes[i]) << i;
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(OURS_API.tokens[i], LIBFDT_API.tokens[i]) << i;
  }
}

TEST(FdtCompare, MisalignedTrees) {
  // The lookups that check the header refuse the tree; the walk and the property reads do not
  // check it (fdt_getprop then finds no name, as the strings cannot be read).
  Blob board = load_fixture("board.dtb");
  EXPECT_EQ(lookup_scenario(board, 4), "");
  EXPECT_EQ(lookup_scenario(board, 2), "");
}

}  // namespace
