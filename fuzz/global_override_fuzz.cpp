// Reads arbitrary bytes as the update server's settings override document and checks that
// whatever survives the reader is safe to turn into configuration lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "launcher/flow/globaloverride/override_document.h"

namespace {

using namespace GOverride;

void Check(const nstl::vector<OverrideItem>& items) {
  if (items.size() > size_t(kMaxItems)) abort();
  for (const OverrideItem& item : items) {
    if (!IsVariableName(item.name)) abort();
    if (item.type != OverrideItem::kNumber && item.type != OverrideItem::kText) abort();
    if (item.values.size() > size_t(kMaxValues)) abort();
    for (const OverrideValue& value : item.values) {
      if (value.value.size() > kMaxValueBytes) abort();
      for (char c : value.value) {
        if (c == '\r' || c == '\n' || c == '\0') abort();
      }
    }
    SoftItemHash(item);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OverrideDocument document = ReadOverrideDocument(data, size);
  Adler32(data, size);
  Check(document.settings);
  Check(document.hardSettings);
  Check(document.softSettings);
  return 0;
}
