// Malformed trees: each case breaks one rule of the format in a well-formed tree. This
// library must answer with a negative code and stay inside the buffer (which ends right before
// an inaccessible page); where libfdt is safe to call on the case, every lookup and edit must
// also give libfdt's results and bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "lib/fdt/libfdt.h"
#include "lib/fdt/test/fdt_api.h"
#include "lib/fdt/test/fdt_lockstep.h"
#include "lib/fdt/test/fdt_scenarios.h"

namespace {

// The board fixture, padded to a multiple of 8 bytes so that its buffer ends at a page end.
Blob board() {
  std::ifstream in(std::string(ORVIK_FDT_FIXTURE_DIR) + "/board.dtb", std::ios::binary);
  Blob blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  blob.resize((blob.size() + 7) & ~size_t{7}, 0);
  set_be32(blob.data() + WORD_TOTALSIZE, uint32_t(blob.size()));
  return blob;
}

uint32_t word(const Blob &b, size_t at) { return be32(b.data() + at); }
void set_word(Blob &b, size_t at, uint32_t v) { set_be32(b.data() + at, v); }

// Positions in the structure block of the board tree, found through the library.
size_t struct_at(const Blob &b) { return word(b, WORD_OFF_STRUCT); }
size_t model_tag(const Blob &b) {  // the FDT_PROP token of the root's "model"
  auto *v = static_cast<const uint8_t *>(OURS_API.getprop(b.data(), 0, "model", nullptr));
  return size_t(v - b.data()) - 12;
}
size_t chosen_name(const Blob &b) {
  return struct_at(b) + size_t(OURS_API.subnode_offset(b.data(), 0, "chosen")) + 4;
}
size_t end_tag(const Blob &b) { return struct_at(b) + word(b, WORD_SIZE_STRUCT) - 4; }

// Walk without depth from the start: the code it ends with.
int walk_end(const uint8_t *tree, bool with_depth) {
  int depth = 0;
  int offset = -1;
  for (int n = 0; n < 10000 && offset >= -1; ++n) {
    int next = OURS_API.next_node(tree, offset, with_depth ? &depth : nullptr);
    if (next < 0 || (with_depth && depth < 0)) {
      return next < 0 ? next : -1000;
    }
    offset = next;
  }
  return 0;
}

struct Malformed {
  const char *name;
  std::function<void(Blob &)> mutate;
  int check_header;  // this library's fdt_check_header
  int open_into;     // its fdt_open_into into a buffer twice the tree's size
  int walk;          // the code that ends its walk without depth
  int walk_depth;    // ... and with depth
  bool compared;     // libfdt is safe to call on it, so the lockstep scenarios compare
};

constexpr int OK = 0;
constexpr int NOTFOUND = -FDT_ERR_NOTFOUND;
constexpr int TRUNCATED = -FDT_ERR_TRUNCATED;
constexpr int BADMAGIC = -FDT_ERR_BADMAGIC;
constexpr int BADVERSION = -FDT_ERR_BADVERSION;
constexpr int BADSTRUCTURE = -FDT_ERR_BADSTRUCTURE;

// clang-format off
const Malformed CASES[] = {
    {"well-formed", [](Blob &) {}, OK, OK, NOTFOUND, NOTFOUND, true},
    {"bad magic", [](Blob &b) { set_word(b, WORD_MAGIC, 0xd00dfeee); },
     BADMAGIC, BADMAGIC, NOTFOUND, NOTFOUND, true},
    // libfdt reads trees under construction; this library does not.
    {"magic of a tree under construction", [](Blob &b) { set_word(b, WORD_MAGIC, 0x2ff20112); },
     BADMAGIC, BADMAGIC, NOTFOUND, NOTFOUND, false},
    // libfdt reads version 2 to 15 layouts; this library reads 16 and 17 only.
    {"version 15", [](Blob &b) { set_word(b, WORD_VERSION, 15); },
     BADVERSION, BADVERSION, NOTFOUND, NOTFOUND, false},
    {"version 16 header", [](Blob &b) { set_word(b, WORD_VERSION, 16); },
     OK, OK, NOTFOUND, NOTFOUND, true},
    {"version 20", [](Blob &b) { set_word(b, WORD_VERSION, 20); }, OK, OK, NOTFOUND, NOTFOUND, true},
    {"last compatible version 18", [](Blob &b) { set_word(b, WORD_LAST_COMP, 18); },
     BADVERSION, BADVERSION, NOTFOUND, NOTFOUND, true},
    {"version below the last compatible one",
     [](Blob &b) { set_word(b, WORD_VERSION, 16); set_word(b, WORD_LAST_COMP, 17); },
     BADVERSION, BADVERSION, NOTFOUND, NOTFOUND, true},
    // The strings block then starts past totalsize, where libfdt adds modulo 4 GiB.
    {"totalsize below the header", [](Blob &b) { set_word(b, WORD_TOTALSIZE, 32); },
     TRUNCATED, TRUNCATED, NOTFOUND, TRUNCATED, false},
    {"reservations inside the header", [](Blob &b) { set_word(b, WORD_OFF_RSVMAP, 32); },
     TRUNCATED, TRUNCATED, NOTFOUND, NOTFOUND, true},
    {"reservations past totalsize", [](Blob &b) { set_word(b, WORD_OFF_RSVMAP, uint32_t(b.size()) + 8); },
     TRUNCATED, TRUNCATED, NOTFOUND, NOTFOUND, true},
    {"structure past totalsize", [](Blob &b) { set_word(b, WORD_OFF_STRUCT, uint32_t(b.size())); },
     TRUNCATED, TRUNCATED, NOTFOUND, TRUNCATED, true},
    {"structure size past totalsize", [](Blob &b) { set_word(b, WORD_SIZE_STRUCT, uint32_t(b.size())); },
     TRUNCATED, TRUNCATED, NOTFOUND, NOTFOUND, true},
    {"structure size wrapping around", [](Blob &b) { set_word(b, WORD_SIZE_STRUCT, 0xFFFFFFF8); },
     TRUNCATED, TRUNCATED, NOTFOUND, NOTFOUND, true},
    {"strings past totalsize",
     [](Blob &b) { set_word(b, WORD_SIZE_STRINGS, uint32_t(b.size()) - word(b, WORD_OFF_STRINGS) + 1); },
     TRUNCATED, TRUNCATED, NOTFOUND, NOTFOUND, true},
    // libfdt adds string offsets modulo 4 GiB and would find names before the block.
    {"strings offset wrapping around", [](Blob &b) { set_word(b, WORD_OFF_STRINGS, 0xFFFFFFF0); },
     TRUNCATED, TRUNCATED, NOTFOUND, NOTFOUND, false},
    {"structure overlapping the strings",
     [](Blob &b) { set_word(b, WORD_SIZE_STRUCT, word(b, WORD_SIZE_STRUCT) + 16); },
     OK, OK, NOTFOUND, NOTFOUND, true},
    // Structure words read as reservation entries: no terminator before totalsize.
    {"reservations overlapping the structure",
     [](Blob &b) { set_word(b, WORD_OFF_RSVMAP, word(b, WORD_OFF_STRUCT) - 8); },
     OK, TRUNCATED, NOTFOUND, NOTFOUND, true},
    {"node name running past the structure",
     [](Blob &b) { set_word(b, WORD_SIZE_STRUCT, uint32_t(chosen_name(b) + 3 - struct_at(b))); },
     OK, OK, BADSTRUCTURE, BADSTRUCTURE, true},
    {"string without its terminator",
     [](Blob &b) { set_word(b, WORD_SIZE_STRINGS, word(b, WORD_SIZE_STRINGS) - 1); },
     OK, OK, NOTFOUND, NOTFOUND, true},
    {"unknown tag", [](Blob &b) { set_word(b, model_tag(b), 7); },
     OK, OK, BADSTRUCTURE, BADSTRUCTURE, true},
    {"no FDT_END token", [](Blob &b) { set_word(b, end_tag(b), FDT_NOP); },
     OK, OK, NOTFOUND, TRUNCATED, true},
    {"structure ending before FDT_END",
     [](Blob &b) { set_word(b, WORD_SIZE_STRUCT, word(b, WORD_SIZE_STRUCT) - 4); },
     OK, OK, NOTFOUND, TRUNCATED, true},
    {"property longer than the structure", [](Blob &b) { set_word(b, model_tag(b) + 4, 0x10000); },
     OK, OK, BADSTRUCTURE, BADSTRUCTURE, true},
    // libfdt's offset arithmetic wraps around on this length and takes a negative length.
    {"property length near 4 GiB", [](Blob &b) { set_word(b, model_tag(b) + 4, 0xFFFFFFFC); },
     OK, OK, BADSTRUCTURE, BADSTRUCTURE, false},
    {"name offset past the strings", [](Blob &b) { set_word(b, model_tag(b) + 8, 0x7FFFFFF0); },
     OK, OK, NOTFOUND, NOTFOUND, true},
    {"name offset with the sign bit", [](Blob &b) { set_word(b, model_tag(b) + 8, 0x80000004); },
     OK, OK, NOTFOUND, NOTFOUND, true},
    {"reservations without a terminator",
     [](Blob &b) {
       size_t at = b.size();
       b.resize(at + 16, 0x11);
       set_word(b, WORD_TOTALSIZE, uint32_t(b.size()));
       set_word(b, WORD_OFF_RSVMAP, uint32_t(at));
     },
     OK, TRUNCATED, NOTFOUND, NOTFOUND, true},
    {"header of zeros", [](Blob &b) { memset(b.data() + 4, 0, 36); set_word(b, WORD_TOTALSIZE, 40); },
     BADVERSION, BADVERSION, BADSTRUCTURE, BADSTRUCTURE, false},
};
// clang-format on

class MalformedTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedTest, NegativeCodesInsideTheBuffer) {
  const Malformed &c = GetParam();
  Blob blob = board();
  c.mutate(blob);
  // The buffer holds totalsize bytes (at least the header), so the guard page stands right
  // behind totalsize.
  size_t total = word(blob, WORD_TOTALSIZE);
  if (total < blob.size()) {
    blob.resize(std::max<size_t>(total, 40));
  }
  TestBuffer tree(blob.size());
  memcpy(tree.data(), blob.data(), blob.size());

  EXPECT_EQ(OURS_API.check_header(tree.data()), c.check_header);
  EXPECT_EQ(walk_end(tree.data(), false), c.walk);
  EXPECT_EQ(walk_end(tree.data(), true), c.walk_depth);
  {
    TestBuffer out(2 * blob.size() + 64);
    EXPECT_EQ(OURS_API.open_into(tree.data(), out.data(), int(out.size())), c.open_into);
    if (c.open_into == 0) {
      EXPECT_EQ(OURS_API.check_header(out.data()), 0);
    }
  }
  EXPECT_EQ(libfdt_reads_soundly(blob.data(), blob.size()), c.compared);

  EXPECT_EQ(lookup_scenario(blob), "");
  EXPECT_EQ(open_scenario(blob), "");
  EXPECT_EQ(edit_scenario(blob, 256), "");
  EXPECT_EQ(in_place_edit_scenario(blob), "");
  EXPECT_EQ(tight_scenario(blob, 8), "");
  EXPECT_EQ(reservation_scenario(blob), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Malformed> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p; ++p) {
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// A totalsize beyond what the probe accepts: every call that checks the header stops there,
// before it reads anything else.
TEST(Malformed, TotalsizeOf2GiB) {
  Blob blob = board();
  set_word(blob, WORD_TOTALSIZE, 0x80000000);
  TestBuffer tree(blob.size());
  memcpy(tree.data(), blob.data(), blob.size());
  TestBuffer out(blob.size());
  EXPECT_EQ(OURS_API.check_header(tree.data()), TRUNCATED);
  EXPECT_EQ(OURS_API.open_into(tree.data(), out.data(), int(out.size())), TRUNCATED);
  EXPECT_EQ(OURS_API.path_offset(tree.data(), "/chosen"), TRUNCATED);
  EXPECT_EQ(OURS_API.subnode_offset(tree.data(), 0, "chosen"), TRUNCATED);
  EXPECT_EQ(OURS_API.setprop(tree.data(), 0, "x", "", 0), TRUNCATED);
  EXPECT_EQ(OURS_API.pack(tree.data()), TRUNCATED);
  EXPECT_EQ(LIBFDT_API.check_header(tree.data()), TRUNCATED);
}

// Where libfdt misbehaves on a call, this library answers with a code and leaves the tree as
// it was. libfdt is not called on these.
TEST(Malformed, CallsLibfdtGetsWrong) {
  Blob blob = board();
  TestBuffer tree(blob.size() + 256);
  ASSERT_EQ(OURS_API.open_into(blob.data(), tree.data(), int(tree.size())), 0);
  Blob before(tree.data(), tree.data() + tree.size());
  auto unchanged = [&] { return Blob(tree.data(), tree.data() + tree.size()) == before; };

  // libfdt deletes the 16 bytes in front of the reservation block (inside the header).
  EXPECT_EQ(OURS_API.del_mem_rsv(tree.data(), -1), NOTFOUND);
  EXPECT_TRUE(unchanged());
  // libfdt makes room for a rounded negative length and copies a huge one.
  EXPECT_EQ(OURS_API.setprop(tree.data(), 0, "model", "x", -1), -FDT_ERR_BADVALUE);
  EXPECT_EQ(OURS_API.setprop(tree.data(), 0, "orvik,new", "x", -5), -FDT_ERR_BADVALUE);
  EXPECT_TRUE(unchanged());
  // libfdt clears a negative number of bytes.
  EXPECT_EQ(OURS_API.create_empty_tree(tree.data(), -1), -FDT_ERR_NOSPACE);
  EXPECT_TRUE(unchanged());
}

// A small tree whose reservation list runs on into the structure block: one entry before it,
// a second made of structure words, and the terminator's size made of a zero value:
//   40 reservation entry (address 1, size 1)
//   56 FDT_BEGIN_NODE ""   64 FDT_PROP len 12 name 0   76 twelve zero bytes
//   88 FDT_END_NODE        92 FDT_END                  96 strings "a"
Blob reservations_into_the_structure() {
  Blob b(100, 0);
  const uint32_t header[10] = {FDT_MAGIC, 100, 56, 96, 40, 17, 16, 0, 2, 40};
  for (size_t i = 0; i < 10; ++i) {
    set_word(b, 4 * i, header[i]);
  }
  set_word(b, 44, 1);
  set_word(b, 52, 1);
  for (auto [at, v] : {std::pair{56, FDT_BEGIN_NODE},
                       {64, FDT_PROP},
                       {68, 12u},
                       {88, FDT_END_NODE},
                       {92, FDT_END}}) {
    set_word(b, size_t(at), v);
  }
  b[96] = 'a';
  b.resize(104, 0);
  set_word(b, WORD_TOTALSIZE, 104);
  return b;
}

TEST(Malformed, ReservationsRunningIntoTheStructure) {
  Blob blob = reservations_into_the_structure();
  ASSERT_EQ(OURS_API.check_header(blob.data()), 0);
  ASSERT_EQ(OURS_API.num_mem_rsv(blob.data()), 2);
  ASSERT_EQ(LIBFDT_API.num_mem_rsv(blob.data()), 2);
  // Opening rewrites the blocks in order, as libfdt does.
  EXPECT_EQ(lookup_scenario(blob), "");
  EXPECT_EQ(open_scenario(blob), "");
  EXPECT_EQ(edit_scenario(blob, 64), "");
  EXPECT_EQ(in_place_edit_scenario(blob), "");
  EXPECT_EQ(reservation_scenario(blob), "");
  // Packing in place would move the entries over the start of the structure block before
  // moving that block, and write the structure block past totalsize: libfdt does that.
  TestBuffer tree(blob.size());
  memcpy(tree.data(), blob.data(), blob.size());
  EXPECT_EQ(OURS_API.pack(tree.data()), -FDT_ERR_BADLAYOUT);
  EXPECT_EQ(Blob(tree.data(), tree.data() + tree.size()), blob);
}

TEST(Malformed, OpenIntoChecksTheWholeHeader) {
  // libfdt's fdt_open_into only probes the header, then copies the blocks where the header
  // says they are; this library refuses what fdt_check_header refuses.
  Blob blob = reorder_blocks(board());
  set_word(blob, WORD_SIZE_STRINGS, 0x10000);  // past totalsize
  TestBuffer tree(blob.size());
  memcpy(tree.data(), blob.data(), blob.size());
  TestBuffer out(0x20000);
  EXPECT_EQ(OURS_API.open_into(tree.data(), out.data(), int(out.size())), TRUNCATED);
}

TEST(Malformed, EditsRelabelLaterVersions) {
  Blob blob = board();
  set_word(blob, WORD_VERSION, 20);
  TestBuffer tree(blob.size() + 64);
  memcpy(tree.data(), blob.data(), blob.size());
  set_be32(tree.data() + WORD_TOTALSIZE, uint32_t(tree.size()));
  EXPECT_EQ(OURS_API.setprop(tree.data(), 0, "model", "m", 2), 0);
  EXPECT_EQ(fdt_version(tree.data()), 17u);
}

}  // namespace
