#include "platform/ProcessFamily.h"

#include <algorithm>

namespace orvanta::platform {

bool ProcessFamily::IsRoot(std::uint32_t pid) const {
  return std::find(roots_.begin(), roots_.end(), pid) != roots_.end();
}

bool ProcessFamily::Contains(std::uint32_t pid, ProcessParents& parents) const {
  if (roots_.empty() || pid == 0) return false;
  std::uint32_t current = pid;
  for (int generation = 0; generation < kMostGenerations; ++generation) {
    if (IsRoot(current)) return true;
    // The adopter itself is not watched; a process it adopted is (it started nothing else).
    if (adopter_ != 0 && current == adopter_) return generation > 0;
    std::uint32_t parent = 0;
    if (!parents.ParentOf(current, parent) || parent == 0 || parent == current) return false;
    current = parent;
  }
  return false;
}

}  // namespace orvanta::platform
