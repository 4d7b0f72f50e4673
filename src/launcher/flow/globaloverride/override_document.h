#pragma once
// The update server's settings override document "GlobalCFG.xdb": three lists of settings,
// each naming a global variable and the values it may take, each value with the highest draw
// (0 to 100) that still gets it. The document comes from the network, so everything in it is
// bounded, and only what can safely become a line of the personal configuration file is kept.

#include <cstddef>
#include <cstdint>

#include "launcher/transfer/http/document_limits.h"
#include "nstl/string.h"
#include "nstl/vector.h"

namespace GOverride {

struct OverrideValue {
  int32_t maxPercent = 0;
  nstl::string value;  // UTF-8
};

struct OverrideItem {
  static constexpr int32_t kNumber = 1;
  static constexpr int32_t kText = 2;

  nstl::string name;  // the variable's name
  int32_t type = 0;   // kNumber or kText
  nstl::vector<OverrideValue> values;
};

struct OverrideDocument {
  nstl::vector<OverrideItem> settings;      // applied every time
  nstl::vector<OverrideItem> hardSettings;  // applied when the document is a new one
  nstl::vector<OverrideItem> softSettings;  // applied once per distinct item

  bool Empty() const { return settings.empty() && hardSettings.empty() && softSettings.empty(); }
};

// Bounds of a document. A document beyond any of the counts or the byte size is refused as a
// whole: applying part of a document the server did not mean is worse than applying none.
constexpr size_t kMaxDocumentBytes = DocumentLimits::kSettingsOverride;
constexpr int32_t kMaxItems = 1024;  // per list
constexpr int32_t kMaxValues = 128;  // per item
constexpr size_t kMaxNameBytes = 128;
constexpr size_t kMaxValueBytes = 4096;

// The document in `data`. Anything unreadable gives an empty document: bytes that do not
// parse, a "version" other than string 173, a refused size. An item is left out when its
// name is not a plain variable name, its type is neither number nor text, or one of its values
// is too long or holds CR, LF or NUL (it would break out of its configuration line).
OverrideDocument ReadOverrideDocument(const uint8_t* data, size_t size);

// Letters, digits, '_', '.' and '-', at most kMaxNameBytes: a name that the configuration
// reader reads back as the same single name.
bool IsVariableName(const nstl::string& name);

// Adler-32 of `size` bytes.
uint32_t Adler32(const void* data, size_t size);

// The identity of a soft item: Adler-32 of its name and ":", then "%s:%d:" of each value's
// text and highest draw, in order.
uint32_t SoftItemHash(const OverrideItem& item);

}  // namespace GOverride
