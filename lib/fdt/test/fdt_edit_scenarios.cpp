// Edit scenarios: edits of open trees, of trees as they are, of trees without room, and
// reservation deletion.
#include <string.h>

#include <algorithm>

#include "lib/fdt/test/fdt_scenario_steps.h"

namespace scenario_steps {

// One byte more than len is produced, so data() points at a real byte even for len 0. The values
// wrap modulo 256: pattern(6, 0x40) gives seven bytes, 0x40, 0x47, 0x4e and so on.
std::vector<uint8_t> pattern(size_t len, uint8_t seed) {
  std::vector<uint8_t> v(len + 1);
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = uint8_t(seed + 7 * i);
  }
  return v;
}

// Properties of a node present under the names of the strings block: name and length.
std::vector<std::pair<std::string, int>> properties_of(Lockstep &t, size_t at, int node,
                                                       const std::vector<std::string> &names) {
  // The result follows the order of names, not the order of the properties in the node. A name the
  // node lacks makes getprop return null; len then holds an error and is dropped.
  std::vector<std::pair<std::string, int>> found;
  for (const std::string &name : names) {
    int len;
    if (OURS_API.getprop(t.arena() + at, node, name.c_str(), &len)) {
      found.emplace_back(name, len);
    }
  }
  return found;
}

// The lambda addresses the tree through the a it is handed, never through t.arena(), because the
// same lambda has to serve whichever library's table and buffer it gets. The result goes back to
// the caller, which may check further only after a success.
int edit_setprop(Lockstep &t, size_t at, const char *what, int node, const std::string &name,
                 const uint8_t *value, int len) {
  int64_t r = t.edit(what, node, [&](const FdtApi &api, uint8_t *a) {
    return api.setprop(a + at, node, name.c_str(), value, len);
  });
  t.expect(r == 0 || is_error(r), what, node);
  return int(r);
}

// The tree at arena + at is open; bufsize is its totalsize.
void edits(Lockstep &t, size_t at, size_t room) {
  // Both lists are snapshots from before the first edit. Paths, names and depths stay usable as
  // the tree changes, but offsets do not, which is why only paths are carried into the loop.
  std::vector<NodeEntry> nodes = list_nodes(t, at, room);
  std::vector<std::string> names = strings_of(t.arena() + at, room);
  size_t node_count = std::min(nodes.size(), size_t{32});
  for (size_t i = 0; i < node_count; ++i) {
    const std::string &path = nodes[i].path;
    t.context(path);
    // Edits to earlier nodes shift everything behind them, so the offset is looked up afresh for
    // each node. It then holds for the whole pass: properties and children are inserted behind the
    // node's own begin token.
    int node = int(t.read("path_offset", 0, [&](const FdtApi &api, uint8_t *a) {
      return api.path_offset(a + at, path.c_str());
    }));
    if (node < 0) {
      continue;
    }
    auto props = properties_of(t, at, node, names);
    // Each property costs up to eight edits, so the number taken per node is capped.
    if (props.size() > 8) {
      props.resize(8);
    }
    for (const auto &prop : props) {
      const std::string &name = prop.first;
      int len = prop.second;
      // An earlier in-place write may have renamed it, when values and strings overlap.
      auto *v = static_cast<const uint8_t *>(
          OURS_API.getprop(t.arena() + at, node, name.c_str(), nullptr));
      if (!v) {
        continue;
      }
      // v points into the tree that the next edits overwrite and shift, so the value is copied out
      // first for the restore step.
      std::vector<uint8_t> original(v, v + len);
      // The eight spare bytes cover the longest read below, len + 5.
      std::vector<uint8_t> other = pattern(size_t(len) + 8, uint8_t(len));
      t.edit("setprop_inplace same length", node, [&](const FdtApi &api, uint8_t *a) {
        return api.setprop_inplace(a + at, node, name.c_str(), other.data(), len);
      });
      t.edit("setprop_inplace longer", node, [&](const FdtApi &api, uint8_t *a) {
        return api.setprop_inplace(a + at, node, name.c_str(), other.data(), len + 1);
      });
      // With an empty value, len - 1 would be a negative length, which is a different case from a
      // value that is too short.
      if (len > 0) {
        t.edit("setprop_inplace shorter", node, [&](const FdtApi &api, uint8_t *a) {
          return api.setprop_inplace(a + at, node, name.c_str(), other.data(), len - 1);
        });
      }
      // The sequence keeps, enlarges, shrinks and removes the space of the value, which is padded
      // to 4 bytes. With len 4 the value takes 4 bytes, then 12 for 9, then 4 for 2, then none.
      edit_setprop(t, at, "setprop replace", node, name, other.data(), len);
      edit_setprop(t, at, "setprop grow", node, name, other.data(), len + 5);
      edit_setprop(t, at, "setprop shrink", node, name, other.data(), len / 2);
      edit_setprop(t, at, "setprop empty", node, name, other.data(), 0);
      // Restoring can run out of room in a tree without slack, so the length is checked only after
      // a success.
      if (edit_setprop(t, at, "setprop restore", node, name, original.data(), len) == 0) {
        int got = -1;
        OURS_API.getprop(t.arena() + at, node, name.c_str(), &got);
        t.expect(got == len, "setprop restores the length", node);
      }
    }
    std::vector<uint8_t> value = pattern(6, 0x40);
    edit_setprop(t, at, "setprop new name", node, "orvik,added", value.data(), 6);
    // The first listed name that this node lacks is added, a case where the strings block already
    // holds the name. The empty name is left to its own case after the loop.
    for (const std::string &name : names) {
      if (!OURS_API.getprop(t.arena() + at, node, name.c_str(), nullptr) && !name.empty()) {
        edit_setprop(t, at, "setprop name from the strings block", node, name, value.data(), 3);
        break;
      }
    }
    // A name that is the tail of a longer string reuses that string's bytes.
    for (const std::string &name : names) {
      // At least four characters leave a tail of two or more: "compatible" gives "tible".
      if (name.size() > 3) {
        edit_setprop(t, at, "setprop tail of a string", node, name.substr(name.size() / 2),
                     value.data(), 2);
        break;
      }
    }
    t.edit("setprop_inplace missing", node, [&](const FdtApi &api, uint8_t *a) {
      return api.setprop_inplace(a + at, node, "orvik,missing", value.data(), 4);
    });
    int64_t child = t.edit("add_subnode new", node, [&](const FdtApi &api, uint8_t *a) {
      return api.add_subnode(a + at, node, "orvik-node");
    });
    t.expect(child >= 0 || is_error(child), "add_subnode new", node);
    // When the first call succeeded, this one meets a child of exactly that name.
    t.edit("add_subnode again", node, [&](const FdtApi &api, uint8_t *a) {
      return api.add_subnode(a + at, node, "orvik-node");
    });
    // An existing "orvik-node" does not match this name, since name_matches ignores a unit address
    // only on the node's side, not in the name asked for.
    t.edit("add_subnode with unit address", node, [&](const FdtApi &api, uint8_t *a) {
      return api.add_subnode(a + at, node, "orvik-node@1");
    });
    // The node's descendants are the entries after it with a greater depth, so the scan stops at
    // the first entry that is not deeper. Only the first direct child is used.
    for (size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j) {
      if (nodes[j].depth == nodes[i].depth + 1) {
        // Without an '@', find returns npos and base is the whole name. "memory@1000" gives
        // "memory", which the lookup also matches to that child.
        std::string base = nodes[j].name.substr(0, nodes[j].name.find('@'));
        t.edit("add_subnode existing", node, [&](const FdtApi &api, uint8_t *a) {
          return api.add_subnode(a + at, node, nodes[j].name.c_str());
        });
        t.edit("add_subnode existing without unit address", node,
               [&](const FdtApi &api, uint8_t *a) {
                 return api.add_subnode(a + at, node, base.c_str());
               });
        break;
      }
    }
    // The root's path already ends in a slash, so it is replaced by an empty string to get
    // "/orvik-node".
    std::string added = (path == "/" ? "" : path) + "/orvik-node";
    // New children go in front of the old ones, so if both additions succeeded, this path reaches
    // "orvik-node@1" first.
    t.read("path_offset added", 0,
           [&](const FdtApi &api, uint8_t *a) { return api.path_offset(a + at, added.c_str()); });
  }

  t.context("empty names");
  std::vector<uint8_t> bytes = pattern(4, 0x55);
  // Offset 0 is the root, as fdt_path_offset returns it for "/".
  edit_setprop(t, at, "setprop empty name", 0, "", bytes.data(), 4);
  t.edit("add_subnode empty name", 0,
         [&](const FdtApi &api, uint8_t *a) { return api.add_subnode(a + at, 0, ""); });
  t.edit("add_subnode name with a slash", 0,
         [&](const FdtApi &api, uint8_t *a) { return api.add_subnode(a + at, 0, "orvik/slash"); });

  t.context("invalid offsets");
  std::vector<uint8_t> value = pattern(8, 0x11);
  // These cover a negative offset, unaligned ones, an aligned one and one far out. The root's
  // begin token with its empty name takes 8 bytes, so offset 8 is the token after it, a property
  // if the root has any.
  for (int bad : {-1, 1, 2, 3, 8, 1 << 20}) {
    edit_setprop(t, at, "setprop at invalid offset", bad, "orvik,x", value.data(), 4);
    t.edit("add_subnode at invalid offset", bad,
           [&](const FdtApi &api, uint8_t *a) { return api.add_subnode(a + at, bad, "orvik-x"); });
    t.edit("setprop_inplace at invalid offset", bad, [&](const FdtApi &api, uint8_t *a) {
      return api.setprop_inplace(a + at, bad, "orvik,x", value.data(), 4);
    });
  }

  t.context("after edits");
  int64_t r = t.edit("pack", 0, [&](const FdtApi &api, uint8_t *a) { return api.pack(a + at); });
  t.expect(r == 0 || is_error(r), "pack", 0);
  r = t.read("check_header", 0,
             [&](const FdtApi &api, uint8_t *a) { return api.check_header(a + at); });
  // A tree whose header no longer passes gets no lookups.
  if (OURS_API.check_header(t.arena() + at) == 0) {
    lookups(t, at, room);
  }
}

}  // namespace scenario_steps

using namespace scenario_steps;

// The result is empty on success and describes the failure otherwise. The tree is opened into a
// second area behind the source, with slack bytes of free space for the edits.
std::string edit_scenario(const Blob &blob, uint32_t slack) {
  if (blob.size() < 40) {
    return "";
  }
  bool compare = libfdt_opens_soundly(blob.data(), blob.size());
  // A totalsize larger than the blob is cut to the bytes that exist, so a wrong header cannot
  // inflate the buffer.
  size_t total = std::min<size_t>(be32(blob.data() + WORD_TOTALSIZE), blob.size());
  // The copy starts at a multiple of 8 because the library refuses other trees. A blob of 1001
  // bytes puts it at 1008.
  size_t dst = align8(blob.size());
  int bufsize = int(total + slack);
  Lockstep t(dst + size_t(bufsize), compare);
  t.context("edit: open");
  int64_t r = open_behind(t, blob, dst, bufsize);
  expect_open(t, r, t.arena() + dst, bufsize);
  if (r == 0) {
    edits(t, dst, size_t(bufsize));
  }
  return t.failure();
}

// The tree is edited without fdt_open_into, so its version, block order and free space are what
// the blob brings. For compare, 4 reservations take 16 * 5 = 80 bytes with the terminator;
// starting at 40, they need a structure block at 120 or later.
std::string in_place_edit_scenario(const Blob &blob) {
  if (blob.size() < 40) {
    return "";
  }
  // libfdt's edits are safe where its header check passes; its pack also needs the
  // reservation entries to end before the structure block.
  bool compare = libfdt_opens_soundly(blob.data(), blob.size()) &&
                 uint64_t{be32(blob.data() + WORD_OFF_RSVMAP)} +
                         16 * (uint64_t(LIBFDT_API.num_mem_rsv(blob.data())) + 1) <=
                     be32(blob.data() + WORD_OFF_STRUCT);
  // The arena is exactly as long as the blob, so an edit can grow only into space the tree already
  // has.
  Lockstep t(blob.size(), compare);
  t.context("edits in place");
  t.load(0, blob.data(), blob.size());
  int count = int(
      t.read("num_mem_rsv", 0, [&](const FdtApi &api, uint8_t *a) { return api.num_mem_rsv(a); }));
  // Deleting from the end keeps the lower indices valid. A negative count, an error, skips the
  // loop.
  for (int i = count - 1; i >= 0; --i) {
    int64_t r = t.edit("del_mem_rsv", i,
                       [&](const FdtApi &api, uint8_t *a) { return api.del_mem_rsv(a, i); });
    t.expect(result_ok(r), "del_mem_rsv", i);
  }
  edits(t, 0, blob.size());
  return t.failure();
}

// Packing and reopening leaves just slack bytes free, so different slacks make the edits fail at
// different points.
std::string tight_scenario(const Blob &blob, uint32_t slack) {
  if (blob.size() < 40) {
    return "";
  }
  bool compare = libfdt_opens_soundly(blob.data(), blob.size());
  size_t total = std::min<size_t>(be32(blob.data() + WORD_TOTALSIZE), blob.size());
  int room = int(2 * total + 256 + slack);
  Lockstep t(size_t(room), compare);
  t.context("tight: open, pack, reopen");
  t.load(0, blob.data(), blob.size());
  int64_t r = t.read("open_into", room,
                     [&](const FdtApi &api, uint8_t *a) { return api.open_into(a, a, room); });
  // The source is overwritten when a tree is opened onto itself, so the check is given the
  // untouched blob.
  overlapping_open(t, r, 0, blob, room);
  if (r != 0) {
    return t.failure();
  }
  r = t.edit("pack", 0, [&](const FdtApi &api, uint8_t *a) { return api.pack(a); });
  t.expect(r == 0, "pack of an open tree", 0);
  // After the pack, totalsize is the bytes in use. The first new property below needs 16 bytes of
  // structure and 17 for its name, so it fits a slack of 36 but not 28.
  int bufsize = int(be32(t.arena() + WORD_TOTALSIZE) + slack);
  r = t.edit("open_into", bufsize,
             [&](const FdtApi &api, uint8_t *a) { return api.open_into(a, a, bufsize); });
  if (r != 0) {
    return t.failure();
  }
  t.context("tight: edits");
  std::vector<uint8_t> value = pattern(64, 0x21);
  edit_setprop(t, 0, "setprop new name", 0, "orvik,added-name", value.data(), 4);
  edit_setprop(t, 0, "setprop new name, long value", 0, "orvik,other", value.data(), 24);
  // The names are read after the two additions, so those that fitted are grown too.
  std::vector<std::string> names = strings_of(t.arena(), size_t(room));
  if (!names.empty()) {
    auto props = properties_of(t, 0, 0, names);
    for (const auto &prop : props) {
      const std::string &name = prop.first;
      int len = prop.second;
      std::vector<uint8_t> longer = pattern(size_t(len) + 8, 0x33);
      edit_setprop(t, 0, "setprop grow", 0, name, longer.data(), len + 8);
      // If growing by 8 failed, this may still fit: going from 5 to 6 bytes stays within the
      // padding, while 4 to 5 needs another word.
      edit_setprop(t, 0, "setprop grow a little", 0, name, longer.data(), len + 1);
    }
  }
  // This node takes 20 bytes: two tokens and a 12-byte name with its terminator. The longer name
  // below needs 40.
  t.edit("add_subnode", 0,
         [&](const FdtApi &api, uint8_t *a) { return api.add_subnode(a, 0, "orvik-tight"); });
  t.edit("add_subnode long name", 0, [&](const FdtApi &api, uint8_t *a) {
    return api.add_subnode(a, 0, "orvik-a-rather-long-node-name");
  });
  r = t.edit("pack", 0, [&](const FdtApi &api, uint8_t *a) { return api.pack(a); });
  // The pack must succeed even when edits were refused, so a refused edit has to leave a usable
  // tree.
  t.expect(r == 0 && OURS_API.check_header(t.arena()) == 0, "pack after edits", 0);
  return t.failure();
}

std::string reservation_scenario(const Blob &blob) {
  if (blob.size() < 40) {
    return "";
  }
  bool compare = libfdt_opens_soundly(blob.data(), blob.size());
  size_t total = std::min<size_t>(be32(blob.data() + WORD_TOTALSIZE), blob.size());
  size_t dst = align8(blob.size());
  int bufsize = int(total + 64);
  Lockstep t(dst + size_t(bufsize), compare);
  t.context("reservations");
  int64_t r = open_behind(t, blob, dst, bufsize);
  if (r != 0) {
    return t.failure();
  }
  int count = int(t.read("num_mem_rsv", 0,
                         [&](const FdtApi &api, uint8_t *a) { return api.num_mem_rsv(a + dst); }));
  // Valid indices end at count - 1, so count names the terminating entry.
  t.edit("del_mem_rsv past the end", count,
         [&](const FdtApi &api, uint8_t *a) { return api.del_mem_rsv(a + dst, count); });
  for (int i = count - 1; i >= 0; --i) {
    r = t.edit("del_mem_rsv", i,
               [&](const FdtApi &api, uint8_t *a) { return api.del_mem_rsv(a + dst, i); });
    t.expect(r == 0, "del_mem_rsv", i);
    r = t.read("num_mem_rsv", i,
               [&](const FdtApi &api, uint8_t *a) { return api.num_mem_rsv(a + dst); });
    // Once entry i is gone, entries 0 to i - 1 remain, so the count equals i.
    t.expect(r == i, "num_mem_rsv after a deletion", i);
  }
  // Only the terminating entry is left now, and index 0 names it.
  t.edit("del_mem_rsv of none", 0,
         [&](const FdtApi &api, uint8_t *a) { return api.del_mem_rsv(a + dst, 0); });
  r = t.edit("pack", 0, [&](const FdtApi &api, uint8_t *a) { return api.pack(a + dst); });
  t.expect(r == 0 && OURS_API.check_header(t.arena() + dst) == 0, "pack", 0);
  t.read("num_mem_rsv", 0, [&](const FdtApi &api, uint8_t *a) { return api.num_mem_rsv(a + dst); });
  return t.failure();
}
