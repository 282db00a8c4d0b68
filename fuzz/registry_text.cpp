// Feeds arbitrary bytes to the settings file reader. What it accepts must survive a write and a
// second read unchanged: the same keys, values and bytes, and the same text when written again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/RegistryText.h"

namespace {

bool sameTree(const settings::RegistryNode& a, const settings::RegistryNode& b, std::size_t depth) {
  if (depth > settings::kMaxKeyDepth || a.name != b.name || a.values().size() != b.values().size() ||
      a.children().size() != b.children().size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.values().size(); ++i) {
    const auto& x = a.values()[i];
    const auto& y = b.values()[i];
    if (x.name != y.name || x.data.type != y.data.type || x.data.bytes != y.data.bytes) return false;
    if (b.value(x.name) != &y) return false;  // the index finds what the list holds
  }
  for (std::size_t i = 0; i < a.children().size(); ++i) {
    if (b.child(a.children()[i]->name) != b.children()[i].get()) return false;
    if (!sameTree(*a.children()[i], *b.children()[i], depth + 1)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  settings::RegistryNode first;
  settings::ParseError error;
  if (!settings::parseRegistryText(std::string_view(reinterpret_cast<const char*>(data), size), first,
                                   error)) {
    return 0;
  }
  const std::string written = settings::formatRegistryText(first);
  settings::RegistryNode second;
  if (!settings::parseRegistryText(written, second, error)) __builtin_trap();
  if (!sameTree(first, second, 0)) __builtin_trap();
  if (settings::formatRegistryText(second) != written) __builtin_trap();
  return 0;
}
