/*
 * Supplies the program's menu list, which is empty.
 */
#include "resources/MenuTemplate.h"

namespace orvanta::resources {

std::span<const MenuTemplate> AllMenuTemplates() {
  return {};
}

}  // namespace orvanta::resources
