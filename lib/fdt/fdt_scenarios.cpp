/*
 * Drives this library's flattened device tree calls, and libfdt's where the input allows it,
 * through the same sequences of lookups and edits, and reports what went wrong as a string. A
 * scenario sizes an arena, loads a blob into a Lockstep, opens or edits the tree, and hands over
 * to lookups and edits for the bulk of the calls. Whether libfdt takes part is decided once from
 * the input blob, before the first call; the expectations on results hold with or without it.
 * Offsets go stale as a tree is edited, so nodes are remembered by path and looked up again. Most
 * scenarios return an empty string at once for a blob too short to hold a 40-byte header.
 */
#include "lib/fdt/fdt_scenarios.h"

#include <string.h>

#include <algorithm>

#include "lib/fdt/fdt_lockstep.h"
#include "lib/fdt/libfdt.h"

namespace {

constexpr uint32_t FDT_SW_MAGIC = 0x2ff20112;   // libfdt's tree under construction
// Caps the nodes that lookups queries one by one, since each is asked for every collected name.
constexpr size_t NODE_LIMIT = 64;
constexpr size_t NAME_LIMIT = 48;
// Bounds the node walks, so that a damaged tree cannot keep them going for long.
constexpr size_t WALK_LIMIT = 4096;

// Rounds up to a multiple of 8: 41 becomes 48, and 48 stays 48.
size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// getprop, next_node with depth: two results folded into one number for the comparison.
int64_t fold2(int a, int b) { return int64_t(uint64_t(uint32_t(a)) << 32 | uint32_t(b)); }
// Takes back the upper half of fold2. fold2(-1, 2) is 0xFFFFFFFF00000002, from which first_of
// gives -1 and second_of gives 2; the casts through uint32_t keep the sign of one half out of the
// other.
int first_of(int64_t folded) { return int(uint32_t(uint64_t(folded) >> 32)); }
int second_of(int64_t folded) { return int(uint32_t(folded)); }

// Accepts only the library's own error range, so a negative number below -FDT_ERR_MAX counts as a
// broken result and not as an error code.
bool is_error(int64_t r) { return r < 0 && r >= -FDT_ERR_MAX; }
bool result_ok(int64_t r) { return r >= 0 || is_error(r); }

// Bytes of the structure block that a test looks at, from the header alone, bounded by room.
uint32_t struct_span(const uint8_t *tree, size_t room) {
  // The words read below lie within the first 40 bytes, so a shorter buffer has no span at all.
  if (room < 40) {
    return 0;
  }
  // The header may claim more than the buffer holds; the smaller of the two counts.
  uint64_t total = std::min<uint64_t>(be32(tree + WORD_TOTALSIZE), room);
  uint64_t start = be32(tree + WORD_OFF_STRUCT);
  if (start >= total) {
    return 0;
  }
  uint64_t span = total - start;
  // The header has a structure size word only from version 17 on. For older trees the span runs to
  // the end of the tree and so can take in other blocks too.
  if (be32(tree + WORD_VERSION) >= 17) {
    span = std::min<uint64_t>(span, be32(tree + WORD_SIZE_STRUCT));
  }
  // The cap of 65536 bytes keeps the offset-by-offset loop in lookups bounded.
  return uint32_t(std::min<uint64_t>(span, 1 << 16));
}

// The name starts right after the node's 4-byte tag. A negative offset or a position beyond room
// gives an empty string, and strnlen ends an unterminated name at room.
std::string name_at(const uint8_t *tree, size_t room, int offset) {
  uint64_t pos = uint64_t{be32(tree + WORD_OFF_STRUCT)} + uint32_t(offset) + 4;
  if (offset < 0 || pos >= room) {
    return "";
  }
  const char *p = reinterpret_cast<const char *>(tree + pos);
  return std::string(p, strnlen(p, room - pos));
}

// Distinct strings of the strings block, bounded by room.
std::vector<std::string> strings_of(const uint8_t *tree, size_t room) {
  std::vector<std::string> names;
  if (room < 40) {
    return names;
  }
  uint64_t start = be32(tree + WORD_OFF_STRINGS);
  uint64_t end = std::min<uint64_t>(room, be32(tree + WORD_TOTALSIZE));
  if (be32(tree + WORD_VERSION) >= 17) {
    // The sum is formed in 64 bits, so a huge size word cannot wrap round to a small end.
    end = std::min<uint64_t>(end, start + be32(tree + WORD_SIZE_STRINGS));
  }
  for (uint64_t p = start; p < end && names.size() < NAME_LIMIT;) {
    const char *s = reinterpret_cast<const char *>(tree + p);
    // A last string without a terminator is cut at end. Two terminators in a row yield an empty
    // name, so callers must expect "" among the results.
    size_t len = strnlen(s, size_t(end - p));
    std::string name(s, len);
    // A string that occurs twice in the block is kept once; otherwise the same queries would be
    // repeated and NAME_LIMIT used up sooner.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
    p += len + 1;
  }
  return names;
}

// One node as the walk found it. The offset holds only until the tree is edited, which is why
// edits goes by path. The root has depth 1.
struct NodeEntry {
  int offset;
  int depth;
  std::string path;
  std::string name;
};

// The nodes in document order with their depth and path, from walks run on both libraries.
std::vector<NodeEntry> list_nodes(Lockstep &t, size_t at, size_t room) {
  std::vector<NodeEntry> nodes;
  std::vector<std::string> stack;
  int offset = -1;
  int depth = 0;
  while (nodes.size() < WALK_LIMIT) {
    int64_t r = t.read("next_node+depth", offset, [&](const FdtApi &api, uint8_t *a) {
      // Each run starts from its own copy of depth, because next_node writes through the pointer;
      // sharing it would hand the second library the first one's result.
      int d = depth;
      int next = api.next_node(a + at, offset, &d);
      return fold2(next, d);
    });
    int next = first_of(r);
    int d = second_of(r);
    t.expect(result_ok(next), "next_node+depth", offset);
    // An error ends the walk, and so does a depth below 1, which means that the walk has left the
    // root.
    if (next < 0 || d < 1) {
      break;
    }
    t.expect(next > offset && (next & 3) == 0, "next_node+depth moves on", offset);
    // Without this stop a next_node that stands still or goes back would repeat the same nodes up
    // to WALK_LIMIT.
    if (next <= offset) {
      break;
    }
    offset = next;
    depth = d;
    std::string name = name_at(t.arena() + at, room, offset);
    // Cutting the stack to d - 1 names leaves just the ancestors of this node. Going from a node
    // at depth 4 to one at depth 2 keeps the root's name and drops the other three.
    stack.resize(size_t(d - 1));
    std::string path;
    for (const std::string &part : stack) {
      path += "/" + part;
    }
    path = d == 1 ? "/" : path + "/" + name;
    stack.push_back(name);
    nodes.push_back({offset, d, path, name});
  }
  return nodes;
}

// Runs the read-only calls on the tree at arena + at, first over the whole tree, then at raw
// offsets, then node by node. The tree may be malformed: the helpers bound what they read by room,
// and errors are accepted as long as they are known codes.
void lookups(Lockstep &t, size_t at, size_t room) {
  const uint8_t *tree = t.arena() + at;
  t.context("tree");
  int64_t r = t.read("check_header", 0, [&](const FdtApi &api, uint8_t *a) {
    return api.check_header(a + at);
  });
  t.expect(r == 0 || is_error(r), "check_header", 0);
  r = t.read("num_mem_rsv", 0, [&](const FdtApi &api, uint8_t *a) { return api.num_mem_rsv(a + at); });
  t.expect(result_ok(r), "num_mem_rsv", 0);

  int offset = -1;
  // This walk passes no depth pointer, unlike list_nodes, so it exercises next_node's null case.
  // It ends at the first error or at an offset that does not advance.
  for (size_t n = 0; n < WALK_LIMIT; ++n) {
    r = t.read("next_node", offset, [&](const FdtApi &api, uint8_t *a) {
      return api.next_node(a + at, offset, nullptr);
    });
    t.expect(result_ok(r), "next_node", offset);
    if (r < 0 || r <= offset) {
      break;
    }
    offset = int(r);
  }

  std::vector<NodeEntry> nodes = list_nodes(t, at, room);
  std::vector<std::string> names = strings_of(tree, room);
  // These two also guarantee that names is not empty, which names[0] in the offset loop relies on
  // when the strings block yields nothing.
  names.push_back("orvik,missing");
  names.push_back("");

  // Calls at every offset of the structure block and just around it.
  uint32_t span = struct_span(tree, room);
  // Offsets below 256 are tried one by one, so unaligned ones are covered there; from 256 on only
  // multiples of 4 follow. With a span of 300 the loop runs from -8 to 256 in single steps and
  // then 260, 264, up to 304. The results get no expectation of their own, since many of these
  // offsets are not nodes.
  for (int64_t off = -8; off < int64_t{span} + 8; off += off < 256 ? 1 : 4) {
    int o = int(off);
    t.read("next_node+depth", o, [&](const FdtApi &api, uint8_t *a) {
      int d = 0;
      int next = api.next_node(a + at, o, &d);
      return fold2(next, d);
    });
    t.read("next_node", o, [&](const FdtApi &api, uint8_t *a) { return api.next_node(a + at, o, nullptr); });
    t.read("getprop", o, [&](const FdtApi &api, uint8_t *a) {
      int len;
      const void *v = api.getprop(a + at, o, names[0].c_str(), &len);
      return fold_getprop(a, v, len);
    });
    t.read("subnode_offset", o, [&](const FdtApi &api, uint8_t *a) {
      return api.subnode_offset(a + at, o, "orvik-missing");
    });
  }

  // Per node: every property name, every child, the node's path.
  for (size_t i = 0; i < nodes.size() && i < NODE_LIMIT; ++i) {
    const NodeEntry &node = nodes[i];
    t.context(node.path);
    for (const std::string &name : names) {
      r = t.read("getprop", node.offset, [&](const FdtApi &api, uint8_t *a) {
        int len;
        const void *v = api.getprop(a + at, node.offset, name.c_str(), &len);
        return fold_getprop(a, v, len);
      });
      // fdt_getprop must take a null length pointer and still find the property.
      t.read("getprop without length", node.offset, [&](const FdtApi &api, uint8_t *a) {
        return int64_t(api.getprop(a + at, node.offset, name.c_str(), nullptr) != nullptr);
      });
    }
    // Near misses for the child lookup: a name that should not be there, the node's own name with
    // a letter added, and the node's own name asked for among its children.
    std::vector<std::string> asked = {"orvik-missing", node.name + "x", node.name};
    // In document order a node's descendants follow it directly, all deeper than it, so the first
    // node that is not deeper ends the search. Those exactly one level deeper are its children.
    for (size_t j = i + 1; j < nodes.size() && nodes[j].depth > node.depth; ++j) {
      if (nodes[j].depth == node.depth + 1) {
        asked.push_back(nodes[j].name);
        // A child uart@9000 is asked for as uart@9000, uart and uart@9000@. When the name has no
        // '@', find returns npos and the whole name is asked for a second time.
        asked.push_back(nodes[j].name.substr(0, nodes[j].name.find('@')));
        asked.push_back(nodes[j].name + "@");
      }
      // Each child adds three names to the first three, so the list stops at 27, after eight
      // children.
      if (asked.size() > 24) {
        break;
      }
    }
    for (const std::string &name : asked) {
      r = t.read("subnode_offset", node.offset, [&](const FdtApi &api, uint8_t *a) {
        return api.subnode_offset(a + at, node.offset, name.c_str());
      });
      t.expect(result_ok(r), "subnode_offset", node.offset);
    }
    // The root's path is already a slash; emptying it here keeps the joined paths from gaining one
    // more.
    std::string parent = node.path == "/" ? "" : node.path;
    std::vector<std::string> paths = {node.path, node.path + "/", "/" + node.path,
                                      parent + "/orvik-missing", parent + "//orvik-missing/x"};
    size_t at_sign = node.path.rfind('@');
    // The unit address is dropped only when the last '@' belongs to the last component:
    // /soc/uart@9000 gives /soc/uart, while /bus@1/uart is left out because a slash follows the
    // '@'.
    if (at_sign != std::string::npos && node.path.find('/', at_sign) == std::string::npos) {
      paths.push_back(node.path.substr(0, at_sign));
    }
    for (const std::string &path : paths) {
      r = t.read("path_offset", node.offset, [&](const FdtApi &api, uint8_t *a) {
        return api.path_offset(a + at, path.c_str());
      });
      t.expect(result_ok(r), "path_offset", node.offset);
    }
  }

  t.context("paths");
  for (const char *path : {"/", "//", "", "/orvik-missing", "/chosen", "/chosen/", "/memory"}) {
    t.read("path_offset", 0, [&](const FdtApi &api, uint8_t *a) { return api.path_offset(a + at, path); });
  }
  // A relative path is an alias to libfdt; with no /aliases node both refuse it.
  int aliases = ours_api.path_offset(tree, "/aliases");
  // Any other answer, be it an offset or a different error, skips the relative path.
  if (aliases == -FDT_ERR_NOTFOUND) {
    t.read("path_offset relative", 0, [&](const FdtApi &api, uint8_t *a) {
      return api.path_offset(a + at, "chosen");
    });
  }
}

// Makes test bytes that differ from their neighbours: seed 0x40 gives 0x40, 0x47, 0x4E and so on,
// wrapping at 256. The vector is one byte longer than asked, so data() points at a real byte even
// for length 0.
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
  // Only whole strings of the block are tried, so a property whose name is the tail of a longer
  // string is not listed. The order is that of names, not of the properties in the node.
  std::vector<std::pair<std::string, int>> found;
  for (const std::string &name : names) {
    int len;
    if (ours_api.getprop(t.arena() + at, node, name.c_str(), &len)) {
      found.emplace_back(name, len);
    }
  }
  return found;
}

// Accepts refusals, such as a lack of space, as well as success. A caller that needs the value to
// be stored has to check the returned code itself.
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
  // The list is taken before the first edit, so nodes added below are not visited themselves.
  std::vector<NodeEntry> nodes = list_nodes(t, at, room);
  std::vector<std::string> names = strings_of(t.arena() + at, room);
  size_t node_count = std::min(nodes.size(), size_t{32});
  for (size_t i = 0; i < node_count; ++i) {
    const std::string &path = nodes[i].path;
    t.context(path);
    // Edits to earlier nodes have moved this one, so its offset in nodes is no longer valid. The
    // fresh offset then lasts for the whole round: properties and children added to the node lie
    // behind its start.
    int node = int(t.read("path_offset", 0, [&](const FdtApi &api, uint8_t *a) {
      return api.path_offset(a + at, path.c_str());
    }));
    if (node < 0) {
      continue;
    }
    auto props = properties_of(t, at, node, names);
    if (props.size() > 8) {
      props.resize(8);
    }
    for (const auto &prop : props) {
      const std::string &name = prop.first;
      int len = prop.second;
      auto *v = static_cast<const uint8_t *>(ours_api.getprop(t.arena() + at, node, name.c_str(), nullptr));
      // The value is copied out because v points into the tree, whose bytes the following edits
      // overwrite and move.
      std::vector<uint8_t> original(v, v + len);
      // Eight bytes more than the property holds, so the longer writes of len + 1 and len + 5 stay
      // inside the source.
      std::vector<uint8_t> other = pattern(size_t(len) + 8, uint8_t(len));
      t.edit("setprop_inplace same length", node, [&](const FdtApi &api, uint8_t *a) {
        return api.setprop_inplace(a + at, node, name.c_str(), other.data(), len);
      });
      t.edit("setprop_inplace longer", node, [&](const FdtApi &api, uint8_t *a) {
        return api.setprop_inplace(a + at, node, name.c_str(), other.data(), len + 1);
      });
      // An empty property has no shorter length; len - 1 would be negative.
      if (len > 0) {
        t.edit("setprop_inplace shorter", node, [&](const FdtApi &api, uint8_t *a) {
          return api.setprop_inplace(a + at, node, name.c_str(), other.data(), len - 1);
        });
      }
      // A property of 8 bytes goes through lengths 8, 13, 4, 0 and back to 8. Growing may be
      // refused in a full tree, but the restore needs no more space than the property had at the
      // start, so the length check below holds without slack too.
      edit_setprop(t, at, "setprop replace", node, name, other.data(), len);
      edit_setprop(t, at, "setprop grow", node, name, other.data(), len + 5);
      edit_setprop(t, at, "setprop shrink", node, name, other.data(), len / 2);
      edit_setprop(t, at, "setprop empty", node, name, other.data(), 0);
      edit_setprop(t, at, "setprop restore", node, name, original.data(), len);
      int got = -1;
      ours_api.getprop(t.arena() + at, node, name.c_str(), &got);
      t.expect(got == len, "setprop restores the length", node);
    }
    std::vector<uint8_t> value = pattern(6, 0x40);
    edit_setprop(t, at, "setprop new name", node, "orvik,added", value.data(), 6);
    for (const std::string &name : names) {
      // Takes the first string of the block that names no property of this node, so that a
      // property is added under a name the block already holds.
      if (!ours_api.getprop(t.arena() + at, node, name.c_str(), nullptr) && !name.empty()) {
        edit_setprop(t, at, "setprop name from the strings block", node, name, value.data(), 3);
        break;
      }
    }
    // A name that is the tail of a longer string reuses that string's bytes.
    for (const std::string &name : names) {
      if (name.size() > 3) {
        // For "compatible", 10 characters long, the name used is "tible".
        edit_setprop(t, at, "setprop tail of a string", node, name.substr(name.size() / 2), value.data(), 2);
        break;
      }
    }
    t.edit("setprop_inplace missing", node, [&](const FdtApi &api, uint8_t *a) {
      return api.setprop_inplace(a + at, node, "orvik,missing", value.data(), 4);
    });
    // The plain name must go in before the one with a unit address. libfdt lets a name without '@'
    // match a node that has one, so with orvik-node@1 already there, adding orvik-node would be
    // refused as existing.
    int64_t child = t.edit("add_subnode new", node, [&](const FdtApi &api, uint8_t *a) {
      return api.add_subnode(a + at, node, "orvik-node");
    });
    t.expect(child >= 0 || is_error(child), "add_subnode new", node);
    t.edit("add_subnode again", node, [&](const FdtApi &api, uint8_t *a) {
      return api.add_subnode(a + at, node, "orvik-node");
    });
    t.edit("add_subnode with unit address", node, [&](const FdtApi &api, uint8_t *a) {
      return api.add_subnode(a + at, node, "orvik-node@1");
    });
    for (size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j) {
      if (nodes[j].depth == nodes[i].depth + 1) {
        // The first child is asked for under its full name and without its unit address. By the
        // same matching rule the shorter name meets the existing child as well.
        std::string base = nodes[j].name.substr(0, nodes[j].name.find('@'));
        t.edit("add_subnode existing", node, [&](const FdtApi &api, uint8_t *a) {
          return api.add_subnode(a + at, node, nodes[j].name.c_str());
        });
        t.edit("add_subnode existing without unit address", node, [&](const FdtApi &api, uint8_t *a) {
          return api.add_subnode(a + at, node, base.c_str());
        });
        break;
      }
    }
    std::string added = (path == "/" ? "" : path) + "/orvik-node";
    t.read("path_offset added", 0, [&](const FdtApi &api, uint8_t *a) {
      return api.path_offset(a + at, added.c_str());
    });
  }

  t.context("invalid offsets");
  std::vector<uint8_t> value = pattern(8, 0x11);
  // None of these is meant to be a node: -1 is negative, and 1, 2 and 3 are not multiples of 4.
  // With an empty root name, 8 is the first token after the root's tag and name, which is a
  // property once the root has one.
  for (int bad : {-1, 1, 2, 3, 8, 1 << 20}) {
    edit_setprop(t, at, "setprop at invalid offset", bad, "orvik,x", value.data(), 4);
    t.edit("add_subnode at invalid offset", bad, [&](const FdtApi &api, uint8_t *a) {
      return api.add_subnode(a + at, bad, "orvik-x");
    });
    t.edit("setprop_inplace at invalid offset", bad, [&](const FdtApi &api, uint8_t *a) {
      return api.setprop_inplace(a + at, bad, "orvik,x", value.data(), 4);
    });
  }

  t.context("after edits");
  int64_t r = t.edit("pack", 0, [&](const FdtApi &api, uint8_t *a) { return api.pack(a + at); });
  t.expect(r == 0 || is_error(r), "pack", 0);
  r = t.read("check_header", 0, [&](const FdtApi &api, uint8_t *a) { return api.check_header(a + at); });
  // The lookups are repeated on the packed result only if its header is still accepted.
  if (ours_api.check_header(t.arena() + at) == 0) {
    lookups(t, at, room);
  }
}

// Contract of a successful fdt_open_into, whatever libfdt does.
void expect_open(Lockstep &t, int64_t r, const uint8_t *tree, int bufsize) {
  t.expect(r == 0 || is_error(r), "open_into", bufsize);
  if (r == 0) {
    // The new total size must be the whole buffer and not just the bytes in use, since later edits
    // find their free space in that difference.
    t.expect(ours_api.check_header(tree) == 0 && be32(tree + WORD_TOTALSIZE) == uint32_t(bufsize) &&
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
    // Taken from the blob and not from the arena, where the old header may have been overwritten
    // by the new tree.
    uint32_t boot_cpu = be32(blob.data() + WORD_BOOT_CPUID);
    t.expect(be32(t.arena() + dst + WORD_BOOT_CPUID) == boot_cpu, "open_into keeps the boot CPU", bufsize);
    if (t.comparing()) {
      set_be32(t.theirs() + dst + WORD_BOOT_CPUID, boot_cpu);
    }
  }
  // Callers make the open call with t.read and leave the byte comparison to this line, after the
  // CPU word is settled. Comparing earlier would report the known difference.
  t.compare_now("open_into", bufsize);
}

}  // namespace

// Reads byte by byte, so p needs no alignment: 00 00 00 28 gives 40. The first three bytes are
// widened before the shift, as a top byte of 0x80 or more would overflow a signed int.
uint32_t be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void set_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Decides whether libfdt may be run on the tree for comparison; a false result only means that
// this library is tested alone. The total size has to fit in room, and the tree must be at least
// version 16 and not one still under construction.
bool libfdt_reads_soundly(const uint8_t *tree, size_t room) {
  if (room < 40) {
    return false;
  }
  uint32_t total = be32(tree + WORD_TOTALSIZE);
  if (total > room || total < 16 || be32(tree + WORD_MAGIC) == FDT_SW_MAGIC ||
      be32(tree + WORD_VERSION) < 16 || be32(tree + WORD_OFF_STRINGS) > total) {
    return false;
  }
  // Looks at each 4-byte step from the structure block to the end of the tree for a property tag
  // with an extreme length. From 0xFFFFFFF4 on, the length plus the 12-byte property header no
  // longer fits in 32 bits: 0xFFFFFFF4 + 12 is exactly 2^32. Other data that happens to look like
  // this also rules the comparison out.
  for (uint64_t p = be32(tree + WORD_OFF_STRUCT); p + 8 <= total; p += 4) {
    if (be32(tree + p) == FDT_PROP && be32(tree + p + 4) >= 0xFFFFFFF4) {
      return false;
    }
  }
  return true;
}

// Stricter than libfdt_reads_soundly, for scenarios that open or edit. The order matters: libfdt's
// own calls run only on a tree that passed the first test.
bool libfdt_opens_soundly(const uint8_t *tree, size_t room) {
  return libfdt_reads_soundly(tree, room) && libfdt_api.check_header(tree) == 0 &&
         libfdt_api.num_mem_rsv(tree) >= 0;
}

// The offset at lets a caller place the tree at a chosen alignment. Blobs under 40 bytes are run
// here too, without libfdt.
std::string lookup_scenario(const Blob &blob, size_t at) {
  Lockstep t(at + blob.size(), libfdt_reads_soundly(blob.data(), blob.size()));
  t.load(at, blob.data(), blob.size());
  lookups(t, at, blob.size());
  return t.failure();
}

std::string open_scenario(const Blob &blob) {
  if (blob.size() < 40) {
    return "";
  }
  bool compare = libfdt_opens_soundly(blob.data(), blob.size());
  std::string failure;
  // Each buffer size gets its own Lockstep, and the remaining ones still run after a failure; the
  // first message is the one returned.
  auto note = [&](Lockstep &t) {
    if (failure.empty() && t.failed()) {
      failure = t.failure();
    }
  };
  // Capping the claimed size at 16 MiB keeps the int arithmetic below, such as 2 * total + 256,
  // from overflowing and the arenas at a reasonable size.
  int total = int(std::min<size_t>(be32(blob.data() + WORD_TOTALSIZE), 1 << 24));
  int size = int(blob.size());

  // The packed size, from this library alone, gives the smallest buffer of a rewrite.
  int packed = total;
  {
    // Holds the blob, padding up to a multiple of 8, and an output buffer of size + 64 bytes that
    // ends where the allocation ends.
    TestBuffer scratch(align8(blob.size()) + blob.size() + 64);
    memcpy(scratch.data(), blob.data(), blob.size());
    uint8_t *out = scratch.data() + align8(blob.size());
    // If either call fails, packed stays at total and the sizes below simply repeat themselves.
    if (ours_api.open_into(scratch.data(), out, size + 64) == 0 && ours_api.pack(out) == 0) {
      packed = int(be32(out + WORD_TOTALSIZE));
    }
  }
  // Values on both sides of each limit: the 40-byte header, the tree's total size and its packed
  // size, plus one buffer with ample room.
  std::vector<int> sizes = {-1, 0, 39, total - 1, total, total + 8, packed - 1, packed,
                            packed + 1, 2 * total + 256};

  // Separate buffers.
  for (int bufsize : sizes) {
    if (bufsize > (1 << 24)) {
      continue;
    }
    size_t dst = align8(blob.size());
    // The arena ends exactly where the output buffer does. For a bufsize of -1 the buffer has no
    // bytes, while the call itself still gets -1.
    Lockstep t(dst + size_t(std::max(bufsize, 0)), compare);
    t.context("open_into separate buffer");
    t.load(0, blob.data(), blob.size());
    int64_t r = t.edit("open_into", bufsize, [&](const FdtApi &api, uint8_t *a) {
      return api.open_into(a, a + dst, bufsize);
    });
    expect_open(t, r, t.arena() + dst, bufsize);
    if (r == 0 && compare) {
      t.read("open tree check_header", bufsize, [&](const FdtApi &api, uint8_t *a) {
        return api.check_header(a + dst);
      });
    }
    note(t);
  }
  // In place.
  for (int bufsize : sizes) {
    // Negative sizes are left to the loop above, as here the size is also converted to size_t for
    // the arena.
    if (bufsize < 0 || bufsize > (1 << 24)) {
      continue;
    }
    Lockstep t(std::max<size_t>(blob.size(), size_t(bufsize)), compare);
    t.context("open_into in place");
    t.load(0, blob.data(), blob.size());
    int64_t r = t.read("open_into", bufsize, [&](const FdtApi &api, uint8_t *a) {
      return api.open_into(a, a, bufsize);
    });
    overlapping_open(t, r, 0, blob, bufsize);
    note(t);
  }
  // A buffer that starts 64 bytes before the tree, and one that starts 8 bytes into it.
  for (int extra : {0, packed, total + packed}) {
    // The buffer always covers the 64 bytes before the tree and the tree itself. With total 1000
    // and packed 900 the sizes are 1064, 1964 and 2964, from no space to spare up to room for a
    // second copy.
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
      Lockstep t(std::max<size_t>(blob.size(), size_t(8 + bufsize)), compare);
      t.context("open_into to inside the tree");
      t.load(0, blob.data(), blob.size());
      int64_t r = t.read("open_into", bufsize, [&](const FdtApi &api, uint8_t *a) {
        // The target is 8 bytes into the tree, which keeps it aligned, so only the overlap is put
        // to the test.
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
    // The output buffer is aligned and the source is not, so the error must come from the source
    // address, whatever the blob contains.
    t.expect(r == -FDT_ERR_ALIGNMENT, "open_into misaligned", 0);
    note(t);
  }
  return failure;
}

std::string edit_scenario(const Blob &blob, uint32_t slack) {
  if (blob.size() < 40) {
    return "";
  }
  bool compare = libfdt_opens_soundly(blob.data(), blob.size());
  size_t total = std::min<size_t>(be32(blob.data() + WORD_TOTALSIZE), blob.size());
  size_t dst = align8(blob.size());
  // Slack is the free space left for the edits. With little or none, many of them are expected to
  // be refused, and the tree has to stay usable all the same.
  int bufsize = int(total + slack);
  Lockstep t(dst + size_t(bufsize), compare);
  t.context("edit: open");
  t.load(0, blob.data(), blob.size());
  int64_t r = t.edit("open_into", bufsize, [&](const FdtApi &api, uint8_t *a) {
    return api.open_into(a, a + dst, bufsize);
  });
  expect_open(t, r, t.arena() + dst, bufsize);
  if (r == 0) {
    edits(t, dst, size_t(bufsize));
  }
  return t.failure();
}

std::string in_place_edit_scenario(const Blob &blob) {
  if (blob.size() < 40) {
    return "";
  }
  // libfdt's edits are safe where its header check passes; its pack also needs the
  // reservation entries to end before the structure block.
  bool compare = libfdt_opens_soundly(blob.data(), blob.size()) &&
                 uint64_t{be32(blob.data() + WORD_OFF_RSVMAP)} +
                         16 * (uint64_t(libfdt_api.num_mem_rsv(blob.data())) + 1) <=
                     be32(blob.data() + WORD_OFF_STRUCT);
  // The arena is just the blob, and nothing is opened first: the edits have only the space that
  // the tree brings along or that deletions free.
  Lockstep t(blob.size(), compare);
  t.context("edits in place");
  t.load(0, blob.data(), blob.size());
  int count = int(t.read("num_mem_rsv", 0, [&](const FdtApi &api, uint8_t *a) { return api.num_mem_rsv(a); }));
  // Going from the last entry down keeps the remaining indexes valid, since a deletion moves only
  // the entries after it. A negative count, an error, skips the loop.
  for (int i = count - 1; i >= 0; --i) {
    int64_t r = t.edit("del_mem_rsv", i, [&](const FdtApi &api, uint8_t *a) { return api.del_mem_rsv(a, i); });
    t.expect(result_ok(r), "del_mem_rsv", i);
  }
  edits(t, 0, blob.size());
  return t.failure();
}

// Opens the tree with plenty of room, packs it, and reopens it with only slack bytes to spare, so
// that the edits run into the end of the buffer.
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
  int64_t r = t.read("open_into", room, [&](const FdtApi &api, uint8_t *a) { return api.open_into(a, a, room); });
  overlapping_open(t, r, 0, blob, room);
  if (r != 0) {
    return t.failure();
  }
  r = t.edit("pack", 0, [&](const FdtApi &api, uint8_t *a) { return api.pack(a); });
  t.expect(r == 0, "pack of an open tree", 0);
  int bufsize = int(be32(t.arena() + WORD_TOTALSIZE) + slack);
  // The tree is version 17 with its blocks in order after the first open, so libfdt has no rewrite
  // to do and the result can be compared directly, without overlapping_open.
  r = t.edit("open_into", bufsize, [&](const FdtApi &api, uint8_t *a) { return api.open_into(a, a, bufsize); });
  if (r != 0) {
    return t.failure();
  }
  t.context("tight: edits");
  std::vector<uint8_t> value = pattern(64, 0x21);
  edit_setprop(t, 0, "setprop new name", 0, "orvik,added-name", value.data(), 4);
  edit_setprop(t, 0, "setprop new name, long value", 0, "orvik,other", value.data(), 24);
  // Read after the two additions, so the names just stored take part as well.
  std::vector<std::string> names = strings_of(t.arena(), size_t(room));
  if (!names.empty()) {
    auto props = properties_of(t, 0, 0, names);
    for (const auto &prop : props) {
      const std::string &name = prop.first;
      int len = prop.second;
      std::vector<uint8_t> longer = pattern(size_t(len) + 8, 0x33);
      edit_setprop(t, 0, "setprop grow", 0, name, longer.data(), len + 8);
      // For a 4-byte property the lengths asked for are 12 and then 5: a smaller step if the first
      // was refused, or a shrink if it went through.
      edit_setprop(t, 0, "setprop grow a little", 0, name, longer.data(), len + 1);
    }
  }
  t.edit("add_subnode", 0, [&](const FdtApi &api, uint8_t *a) { return api.add_subnode(a, 0, "orvik-tight"); });
  t.edit("add_subnode long name", 0, [&](const FdtApi &api, uint8_t *a) {
    return api.add_subnode(a, 0, "orvik-a-rather-long-node-name");
  });
  r = t.edit("pack", 0, [&](const FdtApi &api, uint8_t *a) { return api.pack(a); });
  // Packing has to succeed whichever of the edits were refused, so a refusal must leave the tree
  // valid.
  t.expect(r == 0 && ours_api.check_header(t.arena()) == 0, "pack after edits", 0);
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
  t.load(0, blob.data(), blob.size());
  int64_t r = t.edit("open_into", bufsize, [&](const FdtApi &api, uint8_t *a) {
    return api.open_into(a, a + dst, bufsize);
  });
  if (r != 0) {
    return t.failure();
  }
  int count = int(t.read("num_mem_rsv", 0, [&](const FdtApi &api, uint8_t *a) { return api.num_mem_rsv(a + dst); }));
  // With count entries the valid indexes end at count - 1, so this one is the first beyond them.
  t.edit("del_mem_rsv past the end", count, [&](const FdtApi &api, uint8_t *a) {
    return api.del_mem_rsv(a + dst, count);
  });
  for (int i = count - 1; i >= 0; --i) {
    r = t.edit("del_mem_rsv", i, [&](const FdtApi &api, uint8_t *a) { return api.del_mem_rsv(a + dst, i); });
    t.expect(r == 0, "del_mem_rsv", i);
    r = t.read("num_mem_rsv", i, [&](const FdtApi &api, uint8_t *a) { return api.num_mem_rsv(a + dst); });
    // Deleting from the end leaves exactly i entries: of three, removing index 2 leaves two.
    t.expect(r == i, "num_mem_rsv after a deletion", i);
  }
  t.edit("del_mem_rsv of none", 0, [&](const FdtApi &api, uint8_t *a) { return api.del_mem_rsv(a + dst, 0); });
  r = t.edit("pack", 0, [&](const FdtApi &api, uint8_t *a) { return api.pack(a + dst); });
  t.expect(r == 0 && ours_api.check_header(t.arena() + dst) == 0, "pack", 0);
  t.read("num_mem_rsv", 0, [&](const FdtApi &api, uint8_t *a) { return api.num_mem_rsv(a + dst); });
  return t.failure();
}

// Plays through a whole rebuild: open a source tree or create an empty one, drop the reservations,
// fill the chosen node, pack, then overwrite placeholder values in place. A null source selects
// the empty tree, and libfdt then always takes part.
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
    r = t.read("check_header", 0, [&](const FdtApi &api, uint8_t *a) { return api.check_header(a); });
    // A source with a refused header ends the scenario without a complaint of its own; only a
    // failure already recorded is returned.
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
      int root = int(t.read("path_offset", 0, [&](const FdtApi &api, uint8_t *a) { return api.path_offset(a + tree, "/"); }));
      uint8_t two[4] = {0, 0, 0, 2};
      edit_setprop(t, tree, "setprop #address-cells", root, "#address-cells", two, 4);
      edit_setprop(t, tree, "setprop #size-cells", root, "#size-cells", two, 4);
    }
  }
  if (r != 0) {
    return t.failure();
  }
  int count = int(t.read("num_mem_rsv", 0, [&](const FdtApi &api, uint8_t *a) { return api.num_mem_rsv(a + tree); }));
  for (int i = count - 1; i >= 0; --i) {
    t.edit("del_mem_rsv", i, [&](const FdtApi &api, uint8_t *a) { return api.del_mem_rsv(a + tree, i); });
  }
  t.expect(ours_api.num_mem_rsv(t.arena() + tree) == 0, "no reservations left", count);
  int chosen = int(t.read("subnode_offset chosen", 0, [&](const FdtApi &api, uint8_t *a) {
    return api.subnode_offset(a + tree, 0, "chosen");
  }));
  if (chosen < 0) {
    chosen = int(t.edit("add_subnode chosen", 0, [&](const FdtApi &api, uint8_t *a) {
      return api.add_subnode(a + tree, 0, "chosen");
    }));
  }
  // Zero would be the root itself, so a child's offset must be above it.
  t.expect(chosen > 0, "chosen", chosen);
  const char bootargs[] = "console=ttyAMA0 root=/dev/vda rw";
  // The two big-endian values are 0xFFFFF000 and 0x100001000, a range across the 4 GiB line, so
  // both 32-bit halves of the end value count.
  uint8_t start[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xF0, 0x00};
  uint8_t end[8] = {0, 0, 0, 1, 0x00, 0x00, 0x10, 0x00};
  edit_setprop(t, tree, "setprop bootargs", chosen, "bootargs",
               reinterpret_cast<const uint8_t *>(bootargs), sizeof bootargs);
  edit_setprop(t, tree, "setprop initrd-start", chosen, "orvik,initrd-start", start, 8);
  edit_setprop(t, tree, "setprop initrd-end", chosen, "orvik,initrd-end", end, 8);
  chosen = int(t.read("subnode_offset chosen", 0, [&](const FdtApi &api, uint8_t *a) {
    return api.subnode_offset(a + tree, 0, "chosen");
  }));
  // The placeholders have the final lengths already, because the writes after packing can only
  // replace a value by one of the same length.
  uint8_t ones[8];
  memset(ones, 0xFF, sizeof ones);
  uint8_t table[8] = {0, 0, 0, 0, 0xBF, 0xF0, 0x00, 0x18};
  // Names and lengths belong together by index.
  const char *mmap_names[] = {"orvik,uefi-mmap-start", "orvik,uefi-mmap-size",
                              "orvik,uefi-mmap-desc-size", "orvik,uefi-mmap-desc-ver"};
  const int mmap_lengths[] = {8, 4, 4, 4};
  edit_setprop(t, tree, "setprop system table", chosen, "orvik,uefi-system-table", table, 8);
  for (int i = 0; i < 4; ++i) {
    int rc = edit_setprop(t, tree, "setprop placeholder", chosen, mmap_names[i], ones, mmap_lengths[i]);
    t.expect(rc == 0, "setprop placeholder", i);
  }
  r = t.edit("pack", 0, [&](const FdtApi &api, uint8_t *a) { return api.pack(a + tree); });
  t.expect(r == 0 && ours_api.check_header(t.arena() + tree) == 0 &&
               be32(t.arena() + tree + WORD_TOTALSIZE) < uint32_t(NEW_TREE_SIZE),
           "packed tree", 0);

  // The exit hook: path lookup and in-place writes of unchanged length.
  uint32_t packed_size = be32(t.arena() + tree + WORD_TOTALSIZE);
  int node = int(t.read("path_offset /chosen", 0, [&](const FdtApi &api, uint8_t *a) {
    return api.path_offset(a + tree, "/chosen");
  }));
  // A 4-byte property receives only the first four bytes, which are zero; the 8-byte one receives
  // all of them.
  uint8_t final_values[8] = {0, 0, 0, 0, 0x5E, 0x40, 0x10, 0x00};
  for (int i = 0; i < 4; ++i) {
    r = t.edit("setprop_inplace final value", i, [&](const FdtApi &api, uint8_t *a) {
      return api.setprop_inplace(a + tree, node, mmap_names[i], final_values, mmap_lengths[i]);
    });
    t.expect(r == 0, "setprop_inplace final value", i);
    r = t.edit("setprop_inplace wrong length", i, [&](const FdtApi &api, uint8_t *a) {
      // The exclusive or with 12 swaps the two lengths in use, 8 into 4 and 4 into 8. The length
      // is thus always wrong, yet never beyond the 8 bytes of final_values.
      return api.setprop_inplace(a + tree, node, mmap_names[i], final_values, mmap_lengths[i] ^ 12);
    });
    t.expect(r == -FDT_ERR_NOSPACE, "setprop_inplace wrong length", i);
  }
  t.expect(be32(t.arena() + tree + WORD_TOTALSIZE) == packed_size, "in-place writes keep the size", 0);
  return t.failure();
}

std::string empty_tree_scenario() {
  std::string failure;
  for (int bufsize : {0, 1, 40, 47, 48, 64, 79, 80, 81, 200, 4096, 0x200000}) {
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
      t.edit("add_subnode in an empty tree", 0, [&](const FdtApi &api, uint8_t *a) {
        return api.add_subnode(a, 0, "chosen");
      });
    }
    // The limit is 80 bytes: 79 must be refused for lack of space and 80 must succeed.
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
    // Both buffers start at a misaligned address, but the one of 50 bytes must report the lack of
    // space, so the size is judged before the alignment.
    t.expect(r == (bufsize >= 80 ? -FDT_ERR_ALIGNMENT : -FDT_ERR_NOSPACE), "create_empty_tree", bufsize);
    if (failure.empty()) {
      failure = t.failure();
    }
  }
  return failure;
}

// Copies a tree with its blocks in the order strings, structure, reservations, which forces
// fdt_open_into to rewrite them. The input must be well formed with the usual order of
// reservations, structure, strings, because sizes are worked out as differences of offsets and are
// not checked.
Blob reorder_blocks(const Blob &tree) {
  const uint8_t *h = tree.data();
  uint32_t off_rsv = be32(h + WORD_OFF_RSVMAP);
  uint32_t off_struct = be32(h + WORD_OFF_STRUCT);
  uint32_t off_strings = be32(h + WORD_OFF_STRINGS);
  uint32_t strings_size = be32(h + WORD_SIZE_STRINGS);
  uint32_t version = be32(h + WORD_VERSION);
  uint32_t struct_size = version >= 17 ? be32(h + WORD_SIZE_STRUCT) : off_strings - off_struct;
  uint32_t rsv_size = off_struct - off_rsv;
  // Before version 17 the header lacks the last word, the structure size, and so is 36 bytes long.
  uint32_t header_size = version >= 17 ? 40 : 36;

  Blob out(header_size + 8, 0);
  memcpy(out.data(), h, header_size);
  auto place = [&](uint32_t from, uint32_t size, size_t word) {
    // The gap is 8 to 15 bytes and the block starts at a multiple of 8: an output of 48 bytes
    // grows to 56, one of 41 also to 56. The offset word must be written between the resize and
    // the insert, while the output's size is the block's start.
    out.resize(align8(out.size()) + 8, 0x5A);   // a gap before each block
    set_be32(out.data() + word, uint32_t(out.size()));
    out.insert(out.end(), h + from, h + from + size);
  };
  place(off_strings, strings_size, WORD_OFF_STRINGS);
  place(off_struct, struct_size, WORD_OFF_STRUCT);
  place(off_rsv, rsv_size, WORD_OFF_RSVMAP);
  out.resize(out.size() + 24, 0x5A);
  // Set last, once the trailing 24 filler bytes are in, so that the total covers them.
  set_be32(out.data() + WORD_TOTALSIZE, uint32_t(out.size()));
  return out;
}
