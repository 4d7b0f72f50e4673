#pragma once
// The program's string table: built-in file and folder names, the update server's defaults,
// window geometry and the user-visible messages. Compiled in from strings.txt; read-only, so
// any thread may use it.

#include <cstddef>
#include <cstdint>

#include "nstl/string.h"

// The text of `id`; empty when the table has no such entry (or an empty one).
nstl::wstring LoadResString(uint32_t id);

// A text the player reads (a message box, a file dialog's title) in the language the page was
// set to (the variable "localization"): the table's own (Russian) for "ru", else the English one
// that stands at `id` + kEnglishTextOffset, as the page falls back to English; the table's own
// when there is no English one. User-interface thread only.
inline constexpr uint32_t kEnglishTextOffset = 1000;
nstl::wstring LoadPageString(uint32_t id);

namespace StringTable {

struct Entry {
  uint32_t id;
  const wchar_t* text;
  uint32_t length;  // in characters
};

// Generated from strings.txt at build time, ids strictly ascending.
extern const Entry kEntries[];
extern const size_t kEntryCount;

}  // namespace StringTable
