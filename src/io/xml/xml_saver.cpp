/*
 * Creates reading or writing chunk savers and exchanges unsigned fields through the integer call.
 */
#include "io/xml/xml_saver.h"

#include "io/streams/data_stream.h"
#include "io/xml/xml_saver_chunk.h"

bool IXmlSaver::AddInt(IXmlSaver* saver, const char* name, int32_t index, uint32_t* field) {
  if (!saver || !field) return false;
  // 4294967295 is exchanged as -1 and comes back as 4294967295.
  int32_t temporary = static_cast<int32_t>(*field);
  bool ok = saver->DataChunkInt(name, &temporary, index);
  if (ok && saver->IsReading()) *field = static_cast<uint32_t>(temporary);
  return ok;
}

IXmlSaver* CreateXmlSaver(CDataStream* stream, int32_t mode, const nstl::string& documentPath) {
  if (mode == IXmlSaver::kRead) {
    if (!stream || stream->GetSize() == 0) return nullptr;
    return new CXMLChunkSaver(stream, documentPath, true, nullptr);
  }
  // With a null stream, only a mode other than kRead and kWrite still creates a saver.
  if (mode == IXmlSaver::kWrite && !stream) return nullptr;
  return new CXMLChunkSaver(stream, documentPath, false, nullptr);
}
