// ZIP packs come from outside (mods, add-ons): open arbitrary bytes as an archive from memory,
// enumerate it, open every entry every way, and read each reader to its end. The same bytes
// are also fed to the zlib-stream and raw-deflate memory readers.
#include <cstddef>
#include <cstdint>

#include "io/streams/data_stream.h"
#include "io/zip/zip_archive.h"
#include "io/zip/zip_readers.h"

namespace {

// Reads to the end (a bounded amount: a small input may still inflate to a lot) and touches
// every delivered byte.
uint32_t Drain(IFileReader* reader) {
  if (!reader) return 0;
  uint8_t buffer[4096];
  uint32_t sum = 0;
  for (uint32_t total = 0; total < (16u << 20); total += sizeof(buffer)) {
    const uint32_t n = reader->Read(buffer, sizeof(buffer));
    for (uint32_t i = 0; i < n; ++i) sum += buffer[i];
    if (n < sizeof(buffer)) break;
  }
  return sum + reader->IsOk();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MemoryRange range{data, data + size};
  volatile uint32_t sink = 0;
  {
    Strong<NVFS::ZipArchive> archive(new NVFS::ZipArchive("fuzz.zip", &range));
    Strong<MappedStream> cache;
    for (int32_t i = 0; i < archive->GetCount(); ++i) {
      nstl::string name;
      archive->GetFileName(i, &name);
      sink = sink + uint32_t(name.size()) + archive->GetFileSize(i) + archive->GetAttributes(i) +
             archive->GetDosTime(i);
      Strong<CDataStream> entry(archive->OpenEntry(i));
      if (entry) {
        const uint8_t* bytes = entry->GetReadBuffer();
        for (uint32_t k = 0; bytes && k < entry->GetSize(); ++k) sink = sink + bytes[k];
      }
      Strong<IFileReader> packed(archive->OpenPackedReader(i, &cache));
      sink = sink + Drain(packed.Get());
      Strong<IRawFileReader> raw(archive->OpenRawReader(i, true));
      if (raw) {
        sink = sink + Drain(raw.Get());
        raw->Seek(raw->GetSize() / 2);
        sink = sink + Drain(raw.Get());
      }
    }
    sink = sink + uint32_t(archive->GetRevision());
  }
  Strong<CMemoryStream> stream(new CMemoryStream());
  if (size > 0 && size < UINT32_MAX) stream->Write(data, uint32_t(size));
  for (bool rawDeflate : {false, true}) {
    Strong<IFileReader> reader(CreateZipMemoryReader(stream.Get(), rawDeflate));
    sink = sink + Drain(reader.Get());
  }
  return 0;
}
