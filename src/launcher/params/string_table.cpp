/*
 * Looks up compiled-in strings by id, and picks the page language's variant of a text the player
 * reads.
 */
#include "launcher/params/string_table.h"

#include <algorithm>

#include "basic/settings.h"

nstl::wstring LoadResString(uint32_t id) {
  const StringTable::Entry* begin = StringTable::kEntries;
  const StringTable::Entry* end = begin + StringTable::kEntryCount;
  // The binary search needs kEntries ascending by id. A missing id lands on a larger id or on end,
  // and both give an empty text.
  const StringTable::Entry* entry = std::lower_bound(
      begin, end, id, [](const StringTable::Entry& e, uint32_t key) { return e.id < key; });
  if (entry == end || entry->id != id) return nstl::wstring();
  return nstl::wstring(entry->text, entry->length);
}

nstl::wstring LoadPageString(uint32_t id) {
  nstl::wstring locale = Settings::localization.GetWide();
  // Any locale starting with "ru" in either case, such as "ru-RU" or "RU", counts as Russian. An
  // empty or one-letter locale takes the English text.
  const bool russian = locale.size() >= 2 && (locale[0] == L'r' || locale[0] == L'R') &&
                       (locale[1] == L'u' || locale[1] == L'U');
  if (!russian) {
    nstl::wstring english = LoadResString(id + kEnglishTextOffset);
    // An empty English entry falls back to the table's own text.
    if (!english.empty()) return english;
  }
  return LoadResString(id);
}
