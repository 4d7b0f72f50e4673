#include "sync_version/patching_command.h"

#include <fcntl.h>
#include <unistd.h>

#include "basic/object_base.h"
#include "basic/refcount.h"
#include "io/streams/data_stream.h"
#include "io/xml/xml_saver.h"

namespace SyncVersion {
namespace {

std::string CurrentText(IXmlSaver* saver) {
  nstl::string text;
  saver->DataChunkString(&text);
  return std::string(text.data(), text.size());
}

// The text of the chunk `name`; "" when it is missing.
std::string ChunkText(IXmlSaver* saver, const char* name) {
  if (!saver->StartChunk(name, 0)) return "";
  std::string text = CurrentText(saver);
  saver->FinishChunk();
  return text;
}

// The items of the container the saver is in, read the way the launcher reads its lists: the
// i-th child element for i = 1..count, where an item that cannot be entered is left out.
template <class ReadItem>
void ForEachItem(IXmlSaver* saver, ReadItem read) {
  const int32_t count = saver->CountChunks();
  for (int32_t i = 1; i <= count; ++i) {
    if (!saver->StartChunk("Item", i)) continue;
    read();
    saver->FinishChunk();
  }
}

}  // namespace

bool ParsePatchingCommand(const char* begin, const char* end, const std::string& path,
                          PatchingCommand* out) {
  *out = PatchingCommand();
  if (end - begin <= 0 || size_t(end - begin) > kMaxDocumentSize) return false;
  Strong<CMemoryStream> bytes(new CMemoryStream());
  if (!bytes->Write(begin, uint32_t(end - begin))) return false;
  CObjectRef<IXmlSaver> saver(
      CreateXmlSaver(bytes.Get(), IXmlSaver::kRead, nstl::string(path.c_str())));
  if (!saver || !saver->IsOk()) return false;

  out->format = ChunkText(saver.Get(), "format");
  if (!saver->StartChunk("patches", 0)) return true;
  ForEachItem(saver.Get(), [&] {
    PatchFileInfo patch;
    patch.version = ChunkText(saver.Get(), "version");
    patch.gameVersionFile = ChunkText(saver.Get(), "gameVersionFile");
    // A lone file travels as "patchFile"; an empty one means the list "patchFiles" holds them.
    std::string single = ChunkText(saver.Get(), "patchFile");
    if (!single.empty()) {
      patch.files.push_back(std::move(single));
    } else if (saver->StartChunk("patchFiles", 0)) {
      ForEachItem(saver.Get(), [&] { patch.files.push_back(CurrentText(saver.Get())); });
      saver->FinishChunk();
    }
    out->patches.push_back(std::move(patch));
  });
  saver->FinishChunk();
  return true;
}

bool ReadPatchingCommand(const std::string& path, PatchingCommand* out) {
  *out = PatchingCommand();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string bytes;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 || bytes.size() + size_t(got) > kMaxDocumentSize) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes.append(buffer, size_t(got));
  }
  close(fd);
  return ok && ParsePatchingCommand(bytes.data(), bytes.data() + bytes.size(), path, out);
}

}  // namespace SyncVersion
