/*
 * Parses the override bytes, held in a memory stream, through an XML reader. The version is
 * checked first, then three lists are read: ReadList walks the Items of one list, and ReadItem
 * reads the name, type and values of one item. Too many entries at either level refuse the whole
 * document. Adler32 and SoftItemHash give the hashes that the applying side compares with saved
 * settings.
 */
#include "launcher/flow/globaloverride/override_document.h"

#include <zlib.h>

#include <cstdio>

#include "basic/object_base.h"
#include "io/streams/data_stream.h"
#include "io/xml/xml_saver.h"
#include "launcher/params/string_table.h"
#include "nstl/diag.h"

namespace GOverride {

namespace {

constexpr uint32_t kVersionTextId = 173;

// The text of the child chunk `name`; empty when it is missing.
nstl::string ReadText(IXmlSaver* saver, const char* name) {
  nstl::string text;
  if (saver->StartChunk(name, 0)) {
    saver->DataChunkString(&text);
    saver->FinishChunk();
  }
  return text;
}

bool IsSafeValue(const nstl::string& text) {
  if (text.size() > kMaxValueBytes) return false;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

enum class Outcome { kKept, kLeftOut, kRefused };

// One "Item" of a list, entered by the caller.
Outcome ReadItem(IXmlSaver* saver, OverrideItem* item) {
  item->name = ReadText(saver, "name");
  saver->DataChunkInt("type", &item->type);
  // A bad name or type does not stop reading: the values chunk is still consumed, and the item is
  // only dropped at the end as kLeftOut.
  bool usable = IsVariableName(item->name) &&
                (item->type == OverrideItem::kNumber || item->type == OverrideItem::kText);
  if (saver->StartChunk("values", 0)) {
    int32_t count = saver->CountChunks();
    // Too many values refuses the whole document. The values chunk is finished here, and the
    // caller finishes the Item.
    if (count > kMaxValues) {
      saver->FinishChunk();
      return Outcome::kRefused;
    }
    // Item chunks are numbered from 1. A missing index is skipped, so an item can end up with
    // fewer values than count.
    for (int32_t i = 1; i <= count; ++i) {
      if (!saver->StartChunk("Item", i)) continue;
      OverrideValue value;
      saver->DataChunkInt("max_percent", &value.maxPercent);
      value.value = ReadText(saver, "value");
      saver->FinishChunk();
      // One unsafe value leaves out the whole item, not just that value. The loop still reads the
      // rest, so every entered chunk is finished.
      usable = usable && IsSafeValue(value.value);
      item->values.push_back(std::move(value));
    }
    saver->FinishChunk();
  }
  return usable ? Outcome::kKept : Outcome::kLeftOut;
}

// False when the list is larger than the bounds allow. A missing list stays empty.
bool ReadList(IXmlSaver* saver, const char* name, nstl::vector<OverrideItem>* items) {
  if (!saver->StartChunk(name, 0)) return true;
  int32_t count = saver->CountChunks();
  bool ok = count <= kMaxItems;
  for (int32_t i = 1; ok && i <= count; ++i) {
    if (!saver->StartChunk("Item", i)) continue;
    OverrideItem item;
    Outcome outcome = ReadItem(saver, &item);
    saver->FinishChunk();
    // A refused item ends the loop at once. The caller then returns an empty document, so items
    // already pushed are discarded.
    if (outcome == Outcome::kRefused) {
      ok = false;
    } else if (outcome == Outcome::kKept) {
      items->push_back(std::move(item));
    } else {
      DIAG_WARNF("override item left out: %.128s", item.name.c_str());
    }
  }
  saver->FinishChunk();
  return ok;
}

}  // namespace

bool IsVariableName(const nstl::string& name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '.' || c == '-';
    if (!plain) return false;
  }
  return true;
}

uint32_t Adler32(const void* data, size_t size) {
  // With a null buffer zlib returns the starting value, so null or empty input hashes to that
  // value.
  uLong hash = adler32_z(0, Z_NULL, 0);
  if (data && size) hash = adler32_z(hash, static_cast<const Bytef*>(data), size);
  return static_cast<uint32_t>(hash);
}

uint32_t SoftItemHash(const OverrideItem& item) {
  nstl::string text = item.name;
  // Example: name "fps" with values ("30", 50) and ("60", 100) becomes "fps:30:50:60:100:" before
  // hashing. Changing the name, a text, a draw or the order changes the hash.
  text.push_back(':');
  char number[16];
  for (const OverrideValue& value : item.values) {
    snprintf(number, sizeof(number), "%d", value.maxPercent);
    text.append(value.value);
    text.push_back(':');
    text.append(number);
    text.push_back(':');
  }
  return Adler32(text.data(), text.size());
}

OverrideDocument ReadOverrideDocument(const uint8_t* data, size_t size) {
  OverrideDocument document;
  // Empty input gives an empty document, and Apply treats that as nothing to do.
  if (!data || size == 0) return document;
  if (size > kMaxDocumentBytes) {
    DIAG_WARNF("override document refused: %zu bytes", size);
    return document;
  }
  Strong<CMemoryStream> stream(new CMemoryStream());
  if (!stream->Write(data, static_cast<uint32_t>(size))) return document;
  CObjectRef<IXmlSaver> saver(CreateXmlSaver(stream.Get(), IXmlSaver::kRead, ""));
  if (!saver || !saver->IsOk()) return document;

  nstl::wstring version;
  if (saver->StartChunk("version", 0)) {
    saver->DataChunkWString(&version);
    saver->FinishChunk();
  }
  // A version that does not match gives an empty document, with no warning logged.
  if (version.compare(LoadResString(kVersionTextId)) != 0) return document;

  // The lists are read in order, and the first one over its bounds stops the rest. A fresh empty
  // document is returned, so nothing read so far is kept.
  if (!ReadList(saver.Get(), "settings", &document.settings) ||
      !ReadList(saver.Get(), "hard_settings", &document.hardSettings) ||
      !ReadList(saver.Get(), "soft_settings", &document.softSettings)) {
    DIAG_WARN("override document refused: too many items");
    return OverrideDocument();
  }
  return document;
}

}  // namespace GOverride
