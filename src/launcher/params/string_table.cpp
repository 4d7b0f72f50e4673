#include "launcher/params/string_table.h"

#include <algorithm>

nstl::wstring LoadResString(uint32_t id) {
  const StringTable::Entry* begin = StringTable::kEntries;
  const StringTable::Entry* end = begin + StringTable::kEntryCount;
  const StringTable::Entry* entry = std::lower_bound(
      begin, end, id, [](const StringTable::Entry& e, uint32_t key) { return e.id < key; });
  if (entry == end || entry->id != id) return nstl::wstring();
  return nstl::wstring(entry->text, entry->length);
}
