// Whole-tree scenarios: fdt_open_into into every kind of buffer, the rebuild of the kernel's
// tree and empty trees.
#include <string.h>

#include <algorithm>

#include "lib/fdt/test/fdt_scenario_steps.h"

namespace scenario_steps {

// The caller keeps dst at or past the blob's end. A smaller dst would make this an overlapping
// open, which overlapping_open has to judge instead.
int64_t open_behind(Lockstep &t, const Blob &blob, size_t dst, int bufsize) {
  t.load(0, blob.data(), blob.size());
  return t.edit("open_into", bufsize,
                [&](const FdtApi &api, uint8_t *a) { return api.open_into(a, a + dst, bufsize); });
}

// Contract of a successful fdt_open_into, whatever libfdt does.
void expect_open(Lockstep &t, int64_t r, const uint8_t *tree, int bufsize) {
  // Zero or a negative error code are the only results allowed, so a positive number counts as a
  // broken contract too.
  t.expect(r == 0 || is_error(r), "open_into", bufsize);
  if (r == 0) {
    // The new tree claims the whole buffer as its totalsize, not just the bytes used, and is
    // version 17 even if the source was 16. This is looked at on success only: with bufsize 0 or
    // -1 the arena may end at dst, leaving no header to read.
    t.expect(OURS_API.check_header(tree) == 0 && be32(tree + WORD_TOTALSIZE) == uint32_t(bufsize) &&
                 be32(tree + WORD_VERSION) == 17,
             "open_into result", bufsize);
  }
}

// After fdt_open_into into a buffer that overlaps the tree, at arena + dst. When libfdt has to
// rewrite the blocks there, it reads the boot CPU word from the old header after the new
// tree has been moved over it, and so loses it; this library keeps it. The comparison takes
// libfdt's result with that word put right.
void overlapping_open(Lockstep &t, int64_t r, size_t dst, const Blob &blob, int bufsize) {
  expect_open(t, r, t.arena() + dst, bufsize);
  if (r == 0) {
    // Taken from the blob, because the copy in the arena may already be overwritten by the new
    // tree.
    uint32_t boot_cpu = be32(blob.data() + WORD_BOOT_CPUID);
    t.expect(be32(t.arena() + dst + WORD_BOOT_CPUID) == boot_cpu, "open_into keeps the boot CPU",
             bufsize);
    // The patch has to come before compare_now, or the known difference would be reported as a
    // failure.
    if (t.comparing()) {
      set_be32(t.theirs() + dst + WORD_BOOT_CPUID, boot_cpu);
    }
  }
  t.compare_now("open_into", bufsize);
}

}  // namespace scenario_steps

using namespace scenario_steps;

std::string open_scenario(const Blob &blob) {
  // The last header word starts at byte 36, so 40 bytes is the least that be32 can read a whole
  // header from.
  if (blob.size() < 40) {
    return "";
  }
  bool compare = libfdt_opens_soundly(blob.data(), blob.size());
  std::string failure;
  // Every buffer gets its own Lockstep. The first failure is kept, and later buffers still run but
  // can't replace it.
  auto note = [&](Lockstep &t) {
    if (failure.empty() && t.failed()) {
      failure = t.failure();
    }
  };
  // The header word may hold any 32-bit number. Capped at 16 MiB, it fits an int, and 2 * total +
  // 256 below stays at 33554688 at most.
  int total = int(std::min<size_t>(be32(blob.data() + WORD_TOTALSIZE), 1 << 24));
  int size = int(blob.size());

  // The packed size, from this library alone, gives the smallest buffer of a rewrite.
  int packed = total;
  {
    // Room for the blob, padding to 8 bytes and an output of size + 64. A blob of 100 bytes puts
    // out at 104 and takes 268 bytes in all.
    TestBuffer scratch(align8(blob.size()) + blob.size() + 64);
    memcpy(scratch.data(), blob.data(), blob.size());
    uint8_t *out = scratch.data() + align8(blob.size());
    // If either call fails, packed stays equal to total and the sizes derived from it merely
    // repeat.
    if (OURS_API.open_into(scratch.data(), out, size + 64) == 0 && OURS_API.pack(out) == 0) {
      packed = int(be32(out + WORD_TOTALSIZE));
    }
  }
  // Sizes on both sides of each limit: 39 is one short of a header. With total 200 and packed 180
  // the rest are 199, 200, 208, 179, 180, 181 and 656.
  std::vector<int> sizes = {-1,        0,          39,     total - 1,  total,
                            total + 8, packed - 1, packed, packed + 1, 2 * total + 256};

  // Separate buffers.
  for (int bufsize : sizes) {
    if (bufsize > (1 << 24)) {
      continue;
    }
    size_t dst = align8(blob.size());
    // The arena ends exactly where the buffer does. Without the max, -1 would turn into a huge
    // size_t.
    Lockstep t(dst + size_t(std::max(bufsize, 0)), compare);
    t.context("open_into separate buffer");
    int64_t r = open_behind(t, blob, dst, bufsize);
    expect_open(t, r, t.arena() + dst, bufsize);
    if (r == 0 && compare) {
      t.read("open tree check_header", bufsize,
             [&](const FdtApi &api, uint8_t *a) { return api.check_header(a + dst); });
    }
    note(t);
  }
  // In place.
  for (int bufsize : sizes) {
    if (bufsize < 0 || bufsize > (1 << 24)) {
      continue;
    }
    // The whole blob is loaded even when bufsize is smaller, so the arena takes the larger of the
    // two.
    Lockstep t(std::max<size_t>(blob.size(), size_t(bufsize)), compare);
    t.context("open_into in place");
    t.load(0, blob.data(), blob.size());
    // Run through read, not edit as for separate buffers: the arenas may differ in the boot CPU
    // word until overlapping_open has patched and compared them.
    int64_t r = t.read("open_into", bufsize,
                       [&](const FdtApi &api, uint8_t *a) { return api.open_into(a, a, bufsize); });
    overlapping_open(t, r, 0, blob, bufsize);
    note(t);
  }
  // A buffer that starts 64 bytes before the tree, and one that starts 8 bytes into it.
  for (int extra : {0, packed, total + packed}) {
    // The buffer starting 64 bytes early reaches exactly extra bytes past the tree's end. With
    // total 200 and packed 180, bufsize is 264, 444 and 644.
    int bufsize = 64 + total + extra;
    if (bufsize > (1 << 24)) {
      continue;
    }
    {
      Lockstep t(std::max<size_t>(64 + blob.size(), size_t(bufsize)), compare);
      t.context("open_into from inside the buffer");
      t.load(64, blob.data(), blob.size());
      int64_t r = t.read("open_into", bufsize, [&](const FdtApi &api, uint8_t *a) {
        return api.open_into(a + 64, a, bufsize);
      });
      overlapping_open(t, r, 0, blob, bufsize);
      note(t);
    }
    {
      // The buffer starts at 8, so its end is 8 + bufsize. The blob may be longer than its
      // totalsize says, hence the max.
      Lockstep t(std::max<size_t>(blob.size(), size_t(8 + bufsize)), compare);
      t.context("open_into to inside the tree");
      t.load(0, blob.data(), blob.size());
      int64_t r = t.read("open_into", bufsize, [&](const FdtApi &api, uint8_t *a) {
        return api.open_into(a, a + 8, bufsize);
      });
      overlapping_open(t, r, 8, blob, bufsize);
      note(t);
    }
  }
  // A tree that does not start at a multiple of 8 bytes.
  {
    Lockstep t(align8(4 + blob.size()) + size_t(total) + 64, compare);
    t.context("open_into misaligned");
    t.load(4, blob.data(), blob.size());
    int64_t r = t.edit("open_into", total, [&](const FdtApi &api, uint8_t *a) {
      return api.open_into(a + 4, a + align8(4 + blob.size()), total + 64);
    });
    // The destination is aligned, so only the source at offset 4 can cause this. The blob may be
    // any bytes, so the alignment error has to win over complaints about the header.
    t.expect(r == -FDT_ERR_ALIGNMENT, "open_into misaligned", 0);
    note(t);
  }
  return failure;
}

std::string rebuild_scenario(const Blob *source) {
  constexpr int NEW_TREE_SIZE = 0x200000;
  size_t src_size = source ? source->size() : 0;
  bool compare = !source || libfdt_opens_soundly(source->data(), source->size());
  size_t tree = align8(src_size);
  Lockstep t(tree + NEW_TREE_SIZE, compare);
  t.context(source ? "rebuild from a source tree" : "rebuild from nothing");
  int64_t r;
  if (source) {
    t.load(0, source->data(), src_size);
    r = t.read("check_header", 0,
               [&](const FdtApi &api, uint8_t *a) { return api.check_header(a); });
    // A refused source ends the scenario. The text is empty unless a difference was recorded.
    if (r != 0) {
      return t.failure();
    }
    r = t.edit("open_into", NEW_TREE_SIZE, [&](const FdtApi &api, uint8_t *a) {
      return api.open_into(a, a + tree, NEW_TREE_SIZE);
    });
  } else {
    r = t.edit("create_empty_tree", NEW_TREE_SIZE, [&](const FdtApi &api, uint8_t *a) {
      return api.create_empty_tree(a + tree, NEW_TREE_SIZE);
    });
    if (r == 0) {
      int root = int(t.read("path_offset", 0, [&](const FdtApi &api, uint8_t *a) {
        return api.path_offset(a + tree, "/");
      }));
      uint8_t two[4] = {0, 0, 0, 2};
      edit_setprop(t, tree, "setprop #address-cells", root, "#address-cells", two, 4);
      edit_setprop(t, tree, "setprop #size-cells", root, "#size-cells", two, 4);
    }
  }
  if (r != 0) {
    return t.failure();
  }
  int count = int(t.read("num_mem_rsv", 0,
                         [&](const FdtApi &api, uint8_t *a) { return api.num_mem_rsv(a + tree); }));
  // Last first, so the indexes still to come stay valid. Going upwards over three entries would
  // delete the first and third, then miss the end with index 2 and leave the middle one. A
  // negative count skips the loop.
  for (int i = count - 1; i >= 0; --i) {
    t.edit("del_mem_rsv", i,
           [&](const FdtApi &api, uint8_t *a) { return api.del_mem_rsv(a + tree, i); });
  }
  t.expect(OURS_API.num_mem_rsv(t.arena() + tree) == 0, "no reservations left", count);
  int chosen = int(t.read("subnode_offset chosen", 0, [&](const FdtApi &api, uint8_t *a) {
    return api.subnode_offset(a + tree, 0, "chosen");
  }));
  if (chosen < 0) {
    chosen = int(t.edit("add_subnode chosen", 0, [&](const FdtApi &api, uint8_t *a) {
      return api.add_subnode(a + tree, 0, "chosen");
    }));
  }
  // The root is at offset 0, so a child's offset has to be greater.
  t.expect(chosen > 0, "chosen", chosen);
  const char bootargs[] = "console=ttyAMA0 root=/dev/vda rw";
  // Big-endian 0xFFFFF000 and 0x100001000: the range crosses 4 GiB, so the upper cell changes from
  // 0 to 1.
  uint8_t start[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xF0, 0x00};
  uint8_t end[8] = {0, 0, 0, 1, 0x00, 0x00, 0x10, 0x00};
  // sizeof counts the terminating NUL, which belongs to a string property: 33 bytes here.
  edit_setprop(t, tree, "setprop bootargs", chosen, "bootargs",
               reinterpret_cast<const uint8_t *>(bootargs), sizeof bootargs);
  edit_setprop(t, tree, "setprop initrd-start", chosen, "orvik,initrd-start", start, 8);
  edit_setprop(t, tree, "setprop initrd-end", chosen, "orvik,initrd-end", end, 8);
  chosen = int(t.read("subnode_offset chosen", 0, [&](const FdtApi &api, uint8_t *a) {
    return api.subnode_offset(a + tree, 0, "chosen");
  }));
  uint8_t ones[8];
  memset(ones, 0xFF, sizeof ones);
  uint8_t table[8] = {0, 0, 0, 0, 0xBF, 0xF0, 0x00, 0x18};
  const char *mmap_names[] = {"orvik,uefi-mmap-start", "orvik,uefi-mmap-size",
                              "orvik,uefi-mmap-desc-size", "orvik,uefi-mmap-desc-ver"};
  // The placeholders already have their final lengths, because setprop_inplace later accepts no
  // other.
  const int mmap_lengths[] = {8, 4, 4, 4};
  edit_setprop(t, tree, "setprop system table", chosen, "orvik,uefi-system-table", table, 8);
  for (int i = 0; i < 4; ++i) {
    int rc =
        edit_setprop(t, tree, "setprop placeholder", chosen, mmap_names[i], ones, mmap_lengths[i]);
    t.expect(rc == 0, "setprop placeholder", i);
  }
  r = t.edit("pack", 0, [&](const FdtApi &api, uint8_t *a) { return api.pack(a + tree); });
  t.expect(r == 0 && OURS_API.check_header(t.arena() + tree) == 0 &&
               be32(t.arena() + tree + WORD_TOTALSIZE) < uint32_t(NEW_TREE_SIZE),
           "packed tree", 0);

  // The exit hook: path lookup and in-place writes of unchanged length.
  uint32_t packed_size = be32(t.arena() + tree + WORD_TOTALSIZE);
  int node = int(t.read("path_offset /chosen", 0, [&](const FdtApi &api, uint8_t *a) {
    return api.path_offset(a + tree, "/chosen");
  }));
  // The three 4-byte properties take only the first four bytes, which are zero.
  uint8_t final_values[8] = {0, 0, 0, 0, 0x5E, 0x40, 0x10, 0x00};
  for (int i = 0; i < 4; ++i) {
    r = t.edit("setprop_inplace final value", i, [&](const FdtApi &api, uint8_t *a) {
      return api.setprop_inplace(a + tree, node, mmap_names[i], final_values, mmap_lengths[i]);
    });
    t.expect(r == 0, "setprop_inplace final value", i);
    // XOR with 12 swaps 8 and 4, so the length is wrong for each property yet never reads past the
    // 8 bytes of final_values.
    r = t.edit("setprop_inplace wrong length", i, [&](const FdtApi &api, uint8_t *a) {
      return api.setprop_inplace(a + tree, node, mmap_names[i], final_values, mmap_lengths[i] ^ 12);
    });
    t.expect(r == -FDT_ERR_NOSPACE, "setprop_inplace wrong length", i);
  }
  t.expect(be32(t.arena() + tree + WORD_TOTALSIZE) == packed_size, "in-place writes keep the size",
           0);
  return t.failure();
}

std::string empty_tree_scenario() {
  std::string failure;
  for (int bufsize : {0, 1, 40, 47, 48, 64, 79, 80, 81, 200, 4096, 0x200000}) {
    // The 8 spare bytes keep the arena from being empty at bufsize 0.
    Lockstep t(size_t(bufsize) + 8, true);
    t.context("create_empty_tree");
    int64_t r = t.read("create_empty_tree", bufsize, [&](const FdtApi &api, uint8_t *a) {
      return api.create_empty_tree(a, bufsize);
    });
    if (r == 0) {
      // Equal bytes after success; a failure leaves libfdt's unfinished state behind.
      t.edit("bytes after create_empty_tree", bufsize, [](const FdtApi &, uint8_t *) { return 0; });
      lookups(t, 0, size_t(bufsize));
      uint8_t two[4] = {0, 0, 0, 2};
      edit_setprop(t, 0, "setprop in an empty tree", 0, "#address-cells", two, 4);
      t.edit("add_subnode in an empty tree", 0,
             [&](const FdtApi &api, uint8_t *a) { return api.add_subnode(a, 0, "chosen"); });
    }
    // 80 bytes is the smallest size that succeeds; 79 has to report a lack of space.
    t.expect(r == (bufsize >= 80 ? 0 : -FDT_ERR_NOSPACE), "create_empty_tree", bufsize);
    if (failure.empty()) {
      failure = t.failure();
    }
  }
  for (int bufsize : {50, 200}) {
    Lockstep t(size_t(bufsize) + 8, true);
    t.context("create_empty_tree misaligned");
    int64_t r = t.read("create_empty_tree", bufsize, [&](const FdtApi &api, uint8_t *a) {
      return api.create_empty_tree(a + 4, bufsize);
    });
    // The size is judged before the alignment: at offset 4, 50 bytes gives the space error and 200
    // the alignment error.
    t.expect(r == (bufsize >= 80 ? -FDT_ERR_ALIGNMENT : -FDT_ERR_NOSPACE), "create_empty_tree",
             bufsize);
    if (failure.empty()) {
      failure = t.failure();
    }
  }
  return failure;
}
