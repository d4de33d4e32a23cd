// Lookup scenario, the walk and name helpers that the others use, the libfdt safety filters
// and the block reordering of fixtures.
#include <string.h>

#include <algorithm>

#include "lib/fdt/test/fdt_scenario_steps.h"

namespace scenario_steps {

// Bytes of the structure block that a test looks at, from the header alone, bounded by room.
uint32_t struct_span(const uint8_t *tree, size_t room) {
  // The words read below need a whole 40-byte header.
  if (room < 40) {
    return 0;
  }
  uint64_t total = std::min<uint64_t>(be32(tree + WORD_TOTALSIZE), room);
  uint64_t start = be32(tree + WORD_OFF_STRUCT);
  if (start >= total) {
    return 0;
  }
  uint64_t span = total - start;
  // The size word counts from version 17 on; an older tree's span runs to totalsize.
  if (be32(tree + WORD_VERSION) >= 17) {
    span = std::min<uint64_t>(span, be32(tree + WORD_SIZE_STRUCT));
  }
  // The 64 KiB cap bounds the offset loop in lookups(), whatever the header claims.
  return uint32_t(std::min<uint64_t>(span, 1 << 16));
}

std::string name_at(const uint8_t *tree, size_t room, int offset) {
  // The 4 skips the node's tag. The sum is 64 bits wide, so a huge block offset cannot wrap around
  // to a position below room.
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
    end = std::min<uint64_t>(end, start + be32(tree + WORD_SIZE_STRINGS));
  }
  // Steps from terminator to terminator: a block holding "reg" and "model" gives p = start, start
  // + 4 and start + 10. A property name stored as the tail of a longer string is not listed
  // separately. If the last string has no terminator, strnlen stops at end.
  for (uint64_t p = start; p < end && names.size() < NAME_LIMIT;) {
    const char *s = reinterpret_cast<const char *>(tree + p);
    size_t len = strnlen(s, size_t(end - p));
    std::string name(s, len);
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
    p += len + 1;
  }
  return names;
}

// The nodes in document order with their depth and path, from walks run on both libraries.
std::vector<NodeEntry> list_nodes(Lockstep &t, size_t at, size_t room) {
  std::vector<NodeEntry> nodes;
  std::vector<std::string> stack;
  int offset = -1;
  int depth = 0;
  while (nodes.size() < WALK_LIMIT) {
    int64_t r = t.read("next_node+depth", offset, [&](const FdtApi &api, uint8_t *a) {
      // The lambda runs once per library, so each run starts from its own copy; passing depth
      // itself would hand the second library the first one's result.
      int d = depth;
      int next = api.next_node(a + at, offset, &d);
      return fold2(next, d);
    });
    int next = first_of(r);
    int d = second_of(r);
    t.expect(result_ok(next), "next_node+depth", offset);
    // The root has depth 1, so a smaller depth means that the walk has left the tree.
    if (next < 0 || d < 1) {
      break;
    }
    t.expect(next > offset && (next & 3) == 0, "next_node+depth moves on", offset);
    if (next <= offset) {
      break;
    }
    offset = next;
    depth = d;
    std::string name = name_at(t.arena() + at, room, offset);
    // stack: the names of the nodes below the root on the way down to this one.
    stack.resize(size_t(d - 1));
    // For /soc/uart at depth 3 the stack is {soc, uart}. If gpio follows at depth 2, the resize
    // cuts the stack to one entry and this line overwrites it, giving /gpio. The root leaves the
    // stack empty and gets "/" below.
    if (d > 1) {
      stack.back() = name;
    }
    std::string path;
    for (const std::string &part : stack) {
      path.append("/").append(part);
    }
    nodes.push_back({offset, d, path.empty() ? std::string(1, '/') : path, name});
  }
  return nodes;
}

// Puts every question through t.read(), so the same sequence serves when libfdt must not run: this
// library is still exercised, and expect() still checks its codes. The lambdas build the address
// from their own arena argument, because tree points into this library's copy only.
void lookups(Lockstep &t, size_t at, size_t room) {
  const uint8_t *tree = t.arena() + at;
  t.context("tree");
  int64_t r = t.read("check_header", 0,
                     [&](const FdtApi &api, uint8_t *a) { return api.check_header(a + at); });
  t.expect(r == 0 || is_error(r), "check_header", 0);
  r = t.read("num_mem_rsv", 0,
             [&](const FdtApi &api, uint8_t *a) { return api.num_mem_rsv(a + at); });
  t.expect(result_ok(r), "num_mem_rsv", 0);

  int offset = -1;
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
  // These two also make sure that names[0] exists below when the strings block yields nothing.
  names.push_back("orvik,missing");
  names.push_back("");

  // Calls at every offset of the structure block and just around it.
  uint32_t span = struct_span(tree, room);
  // Takes every byte offset up to 256, then every fourth. Negative, misaligned and past-the-end
  // offsets are included so that the answers to bad offsets are compared too.
  for (int64_t off = -8; off < int64_t{span} + 8; off += off < 256 ? 1 : 4) {
    int o = int(off);
    t.read("next_node+depth", o, [&](const FdtApi &api, uint8_t *a) {
      int d = 0;
      int next = api.next_node(a + at, o, &d);
      return fold2(next, d);
    });
    t.read("next_node", o,
           [&](const FdtApi &api, uint8_t *a) { return api.next_node(a + at, o, nullptr); });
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
      t.read("getprop without length", node.offset, [&](const FdtApi &api, uint8_t *a) {
        return int64_t(api.getprop(a + at, node.offset, name.c_str(), nullptr) != nullptr);
      });
    }
    std::vector<std::string> asked = {"orvik-missing", node.name + "x", node.name};
    // In document order a node's descendants follow it directly, so the first entry at its own
    // depth or above ends the scan. A child uart@1000 is asked for as uart@1000, uart and
    // uart@1000@. Three names are added per child before the limit is tested, so the list stops at
    // 27 at most.
    for (size_t j = i + 1; j < nodes.size() && nodes[j].depth > node.depth; ++j) {
      if (nodes[j].depth == node.depth + 1) {
        asked.push_back(nodes[j].name);
        asked.push_back(nodes[j].name.substr(0, nodes[j].name.find('@')));
        asked.push_back(nodes[j].name + "@");
      }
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
    // The root's path becomes empty here, so that the missing child is asked for as /orvik-missing
    // and not with a doubled slash.
    std::string parent = node.path == "/" ? "" : node.path;
    std::vector<std::string> paths = {node.path, node.path + "/", "/" + node.path,
                                      parent + "/orvik-missing", parent + "//orvik-missing/x"};
    // Drops a unit address from the last component only: /soc/uart@1000 also asks for /soc/uart,
    // while /soc@0/uart adds nothing.
    size_t at_sign = node.path.rfind('@');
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
    t.read("path_offset", 0,
           [&](const FdtApi &api, uint8_t *a) { return api.path_offset(a + at, path); });
  }
  // A relative path is an alias to libfdt; with no /aliases node both refuse it.
  int aliases = OURS_API.path_offset(tree, "/aliases");
  if (aliases == -FDT_ERR_NOTFOUND) {
    t.read("path_offset relative", 0,
           [&](const FdtApi &api, uint8_t *a) { return api.path_offset(a + at, "chosen"); });
  }
}

}  // namespace scenario_steps

using namespace scenario_steps;

uint32_t be32(const uint8_t *p) {
  // Reads single bytes, so p needs no alignment. The casts come before the shifts because a first
  // byte of 0x80 or more would not fit a signed int when shifted by 24.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void set_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Decides whether a scenario may call libfdt at all. False does not mean that the tree is
// malformed, just that this library runs on it alone.
bool libfdt_reads_soundly(const uint8_t *tree, size_t room) {
  if (room < 40) {
    return false;
  }
  uint32_t total = be32(tree + WORD_TOTALSIZE);
  if (total > room || total < 16 || be32(tree + WORD_MAGIC) == FDT_SW_MAGIC ||
      be32(tree + WORD_VERSION) < 16 || be32(tree + WORD_OFF_STRINGS) > total) {
    return false;
  }
  // Looks at each word from the structure block's start up to totalsize without following the
  // tokens, so property data that happens to look like such a token also rules the tree out. From
  // 0xFFFFFFF4 on, adding the 12 bytes of a property's header to the length wraps past 32 bits.
  for (uint64_t p = be32(tree + WORD_OFF_STRUCT); p + 8 <= total; p += 4) {
    if (be32(tree + p) == FDT_PROP && be32(tree + p + 4) >= 0xFFFFFFF4) {
      return false;
    }
  }
  return true;
}

bool libfdt_opens_soundly(const uint8_t *tree, size_t room) {
  // The order matters: libfdt itself is called only after the first test has passed.
  return libfdt_reads_soundly(tree, room) && LIBFDT_API.check_header(tree) == 0 &&
         LIBFDT_API.num_mem_rsv(tree) >= 0;
}

std::string lookup_scenario(const Blob &blob, size_t at) {
  // libfdt reads with paired and multiple loads, which fault on a tree that is not 8-aligned
  // on ARM; on other processors it reads a misaligned tree too.
#if defined(__arm__)
  const bool libfdt_alignment = at % 8 == 0;
#else
  const bool libfdt_alignment = true;
#endif
  // The arena begins 8-byte aligned, so at = 4 gives a misaligned tree. The filter reads the blob,
  // whose bytes load() then copies.
  Lockstep t(at + blob.size(), libfdt_alignment && libfdt_reads_soundly(blob.data(), blob.size()));
  t.load(at, blob.data(), blob.size());
  lookups(t, at, blob.size());
  return t.failure();
}

// Expects a well-formed tree with the reservation block before the structure block, since the
// reservation size is the distance between the two; the other order would make it wrap around.
Blob reorder_blocks(const Blob &tree) {
  const uint8_t *h = tree.data();
  uint32_t off_rsv = be32(h + WORD_OFF_RSVMAP);
  uint32_t off_struct = be32(h + WORD_OFF_STRUCT);
  uint32_t off_strings = be32(h + WORD_OFF_STRINGS);
  uint32_t strings_size = be32(h + WORD_SIZE_STRINGS);
  uint32_t version = be32(h + WORD_VERSION);
  // Version 16 has no structure size word, so the strings block must directly follow the structure
  // block here.
  uint32_t struct_size = version >= 17 ? be32(h + WORD_SIZE_STRUCT) : off_strings - off_struct;
  uint32_t rsv_size = off_struct - off_rsv;
  uint32_t header_size = version >= 17 ? 40 : 36;

  Blob out(header_size + 8, 0);
  memcpy(out.data(), h, header_size);
  auto place = [&](uint32_t from, uint32_t size, size_t word) {
    out.resize(align8(out.size()) + 8, 0x5A);  // a gap before each block
    // Must run between the resize and the insert, while out.size() is the block's new start. With
    // a 40-byte header, out begins at 48 bytes and the first block lands at 56.
    set_be32(out.data() + word, uint32_t(out.size()));
    out.insert(out.end(), h + from, h + from + size);
  };
  place(off_strings, strings_size, WORD_OFF_STRINGS);
  place(off_struct, struct_size, WORD_OFF_STRUCT);
  place(off_rsv, rsv_size, WORD_OFF_RSVMAP);
  out.resize(out.size() + 24, 0x5A);
  // Set last, so that totalsize also covers the 24 filler bytes after the final block.
  set_be32(out.data() + WORD_TOTALSIZE, uint32_t(out.size()));
  return out;
}
