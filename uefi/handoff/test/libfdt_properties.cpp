// The property walk of tree_check.h, through the system's libfdt (this file sees only its
// header).
#include <libfdt.h>

#include <string>
#include <vector>

namespace tree_check {

std::vector<std::string> property_names(const void* tree, const char* path) {
  std::vector<std::string> names;
  const int node = fdt_path_offset(tree, path);
  if (node < 0) return names;
  for (int p = fdt_first_property_offset(tree, node); p >= 0;
       p = fdt_next_property_offset(tree, p)) {
    const char* name = nullptr;
    int length = 0;
    if (fdt_getprop_by_offset(tree, p, &name, &length) != nullptr) names.emplace_back(name);
  }
  return names;
}

}  // namespace tree_check
