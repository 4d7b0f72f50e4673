/*
 * Reads and writes a patch list (MultiPatch), in which each patch has a version, a game-version
 * file and its files. LoadMultiPatch reads the whole file once and first tries the plain text
 * form: two leading blanks, then quoted paths. Failing that, it parses the same bytes as an XML
 * document whose "format" chunk must read "multi". SerializePatchFileInfos and its helpers serve
 * both directions through the same IXmlSaver calls, so reading and writing share one chunk layout.
 */
#include "launcher/transfer/documents/multi_patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "basic/str_proc.h"
#include "io/streams/data_stream.h"
#include "io/xml/xml_saver.h"
#include "launcher/transfer/files/disk_space.h"

namespace {

// Paths are joined to folders with '/' on this system, whatever the file wrote.
nstl::wstring ForwardSlashes(const nstl::wstring& text) {
  nstl::wstring out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == L'\\') out[i] = L'/';
  }
  return out;
}

// The chunk `name` holding a wide string; the value stays when the chunk is missing.
void WString(IXmlSaver* saver, const char* name, nstl::wstring* value) {
  if (!saver->StartChunk(name, 0)) return;
  saver->DataChunkWString(value);
  saver->FinishChunk();
}

// A text field of an item: the document receives the text as it is, memory keeps it with '/'.
void PathText(IXmlSaver* saver, const char* name, nstl::wstring* value) {
  WString(saver, name, value);
  *value = ForwardSlashes(*value);
}

// Reading takes a non-empty "patchFile" as the only file. Otherwise it takes the "Item" chunks of
// "patchFiles", numbered from 1. When neither chunk exists, the list stays empty and the read
// still succeeds. More items than kMaxFilesPerPatch make it return false without reading any of
// them.
bool SerializeFiles(IXmlSaver* saver, nstl::vector<nstl::wstring>* files) {
  if (saver->IsReading()) {
    nstl::wstring lone;
    PathText(saver, "patchFile", &lone);
    if (!lone.empty()) {
      files->push_back(lone);
      return true;
    }
    if (!saver->StartChunk("patchFiles", 0)) return true;
    int32_t count = saver->CountChunks();
    bool ok = count <= MultiPatch::kMaxFilesPerPatch;
    for (int32_t i = 1; ok && i <= count; ++i) {
      // A missing item number is skipped, so the list can end up shorter than the count.
      if (!saver->StartChunk("Item", i)) continue;
      nstl::wstring file;
      saver->DataChunkWString(&file);
      files->push_back(file);
      saver->FinishChunk();
    }
    saver->FinishChunk();
    return ok;
  }
  if (files->size() == 1) {
    PathText(saver, "patchFile", &(*files)[0]);
    return true;
  }
  // With no files, the writer emits an empty "patchFile" and an empty "patchFiles". A single file
  // goes to "patchFile" alone, which the reader takes back first.
  if (files->empty()) {
    nstl::wstring none;
    WString(saver, "patchFile", &none);
  }
  saver->StartChunk("patchFiles", 0);
  for (size_t i = 0; i < files->size(); ++i) {
    saver->StartChunk("Item", static_cast<int32_t>(i + 1));
    saver->DataChunkWString(&(*files)[i]);
    saver->FinishChunk();
  }
  saver->FinishChunk();
  return true;
}

bool SerializePatch(IXmlSaver* saver, PatchFileInfo* patch) {
  PathText(saver, "version", &patch->version);
  PathText(saver, "gameVersionFile", &patch->gameVersionFile);
  return SerializeFiles(saver, &patch->files);
}

// True when the last path component is "game.version", with ASCII letters compared regardless of
// case. "Data/GAME.Version" matches. "xgame.version" does not: its 13 characters fail the length
// test.
bool IsGameVersionName(const nstl::wstring& path) {
  static const wchar_t kName[] = L"game.version";
  constexpr size_t kLength = sizeof(kName) / sizeof(kName[0]) - 1;
  size_t slash = path.rfind(L'/');
  size_t start = slash == nstl::wstring::npos ? 0 : slash + 1;
  if (path.size() - start != kLength) return false;
  for (size_t i = 0; i < kLength; ++i) {
    wchar_t c = path[start + i];
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    if (c != kName[i]) return false;
  }
  return true;
}

Strong<MultiPatch> ParseTextList(const uint8_t* data, uint32_t size) {
  // For example, the text `  "a\b\p1.bin" "c/game.version"` gives one patch with files
  // ["a/b/p1.bin"], version "p1.bin" and gameVersionFile "c/game.version". Later paths overwrite
  // version and gameVersionFile, so the last ones win.
  if (size < 2 || data[0] != ' ' || data[1] != ' ') return nullptr;
  // Two blanks make a text list even without a quoted path: one patch with no files.
  PatchFileInfo patch;
  size_t at = 2;
  while (at < size) {
    const void* open = memchr(data + at, '"', size - at);
    if (!open) break;
    size_t begin = static_cast<const uint8_t*>(open) - data + 1;
    const void* close = begin < size ? memchr(data + begin, '"', size - begin) : nullptr;
    if (!close) break;  // an unmatched quote ends the list
    size_t end = static_cast<const uint8_t*>(close) - data;
    at = end + 1;
    // The limit is checked before each quoted path, a game.version path included. A list over
    // kMaxFilesPerPatch is therefore refused whole, not cut short.
    if (patch.files.size() >= static_cast<size_t>(MultiPatch::kMaxFilesPerPatch)) return nullptr;
    nstl::wstring path;
    StrProc::MultiByteToWide(
        &path, nstl::string(reinterpret_cast<const char*>(data + begin), end - begin));
    path = ForwardSlashes(path);
    if (IsGameVersionName(path)) {
      patch.gameVersionFile = path;
      continue;
    }
    size_t slash = path.rfind(L'/');
    patch.version = slash == nstl::wstring::npos ? path : path.substr(slash + 1);
    patch.files.push_back(path);
  }
  Strong<MultiPatch> list(new MultiPatch());
  list->AddFile(patch);
  return list;
}

// The whole regular file, at most kMaxListFileBytes; false otherwise.
bool ReadWholeFile(const nstl::string& path, nstl::vector<uint8_t>* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  // An empty file fails here as well, so it reaches neither parser.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
            info.st_size <= static_cast<off_t>(kMaxListFileBytes);
  if (ok) {
    out->resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < out->size()) {
      ssize_t n = read(fd, out->data() + got, out->size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // A file that changed size under us is not read whole.
    ok = got == out->size();
  }
  close(fd);
  return ok;
}

}  // namespace

bool SerializePatchFileInfos(IXmlSaver* saver, nstl::vector<PatchFileInfo>* patches) {
  // Without a "patches" chunk the read succeeds with no patches, which ReadMultiPatch then
  // refuses.
  if (!saver->StartChunk("patches", 0)) return true;
  bool ok = true;
  if (saver->IsReading()) {
    int32_t count = saver->CountChunks();
    // Too many patches fail the whole read. A patch whose files fail to read is still added, but
    // it ends the loop and makes the result false.
    ok = count <= MultiPatch::kMaxPatches;
    for (int32_t i = 1; ok && i <= count; ++i) {
      if (!saver->StartChunk("Item", i)) continue;
      PatchFileInfo patch;
      ok = SerializePatch(saver, &patch);
      patches->push_back(patch);
      saver->FinishChunk();
    }
  } else {
    for (size_t i = 0; i < patches->size(); ++i) {
      saver->StartChunk("Item", static_cast<int32_t>(i + 1));
      SerializePatch(saver, &(*patches)[i]);
      saver->FinishChunk();
    }
  }
  saver->FinishChunk();
  return ok;
}

// The "format" tag is written first, since ReadMultiPatch checks it before reading any patch.
void WriteMultiPatch(IXmlSaver* writer, MultiPatch* list) {
  nstl::string format = "multi";
  if (writer->StartChunk("format", 0)) {
    writer->DataChunkString(&format);
    writer->FinishChunk();
  }
  SerializePatchFileInfos(writer, &list->patches);
}

Strong<MultiPatch> ReadMultiPatch(IXmlSaver* reader) {
  if (!reader) return nullptr;
  nstl::string format;
  if (reader->StartChunk("format", 0)) {
    reader->DataChunkString(&format);
    reader->FinishChunk();
  }
  // A document without a "format" chunk reading "multi" is refused. So is one whose patches fail
  // to read, or that holds none.
  if (format != "multi") return nullptr;
  Strong<MultiPatch> list(new MultiPatch());
  if (!SerializePatchFileInfos(reader, &list->patches) || list->patches.empty()) {
    return nullptr;
  }
  return list;
}

Strong<MultiPatch> LoadMultiPatch(const nstl::wstring& path) {
  nstl::wstring full = MakeLongPath(path);
  if (full.empty()) return nullptr;
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, full);
  nstl::vector<uint8_t> bytes;
  if (!ReadWholeFile(narrow, &bytes)) return nullptr;
  // The text form is tried first. Any file that does not start with two blanks falls through to
  // the XML reader.
  Strong<MultiPatch> list = ParseTextList(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (list) return list;
  Strong<CMemoryStream> stream(new CMemoryStream());
  if (!stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    return nullptr;
  }
  // The reader works over an in-memory copy of the bytes already read, so the file is opened only
  // once.
  CObjectRef<IXmlSaver> reader(CreateXmlSaver(stream.Get(), IXmlSaver::kRead, ""));
  if (!reader || !reader->IsOk()) return nullptr;
  return ReadMultiPatch(reader.Get());
}
