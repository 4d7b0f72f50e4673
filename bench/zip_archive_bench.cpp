// Opening ZIP entries against the same inflation done with zlib alone: one 16 MiB deflated
// entry, and every entry of a 2,000-entry pack. The archive is read from a file in the page
// cache (as packs are) and, for the large entry, from memory too.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/zip/zip_archive.h"
#include "support/zip_builder.h"

namespace {

using TestSupport::Get16;
using TestSupport::Get32;

// Text-like data (words from a small vocabulary) that deflates about 3:1, as game data does.
std::string TextLike(size_t size, unsigned seed) {
  static const char* const kWords[] = {"model",  "texture", "sound",  "level", "shader", "map",
                                       "unit",   "effect",  "script", "0.25",  "1024",   "true",
                                       "<node>", "</node>", "name=",  "\n",    "  ",     "id="};
  std::mt19937 random(seed);
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    out += kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
    out += char('a' + random() % 26);
  }
  out.resize(size);
  return out;
}

// Where the plain-zlib side finds an entry: what the archive's directory tells.
struct EntryInfo {
  uint32_t localHeader;
  uint32_t compressedSize;
  uint32_t size;
};

// A pack of deflated entries, with the directory facts of each.
std::string BuildPack(const std::vector<std::string>& contents, std::vector<EntryInfo>* infos) {
  std::vector<TestSupport::ZipItem> items;
  for (size_t i = 0; i < contents.size(); ++i)
    items.push_back({"entries/file" + std::to_string(i) + ".xml", contents[i], 0, true});
  std::string pack = TestSupport::BuildZip(items);
  for (size_t i = 0; i < contents.size(); ++i) {
    const size_t at = TestSupport::CentralRecord(pack, int(i));
    infos->push_back({Get32(pack, at + 42), Get32(pack, at + 20), Get32(pack, at + 24)});
  }
  return pack;
}

// A pack written to a temporary file, removed at exit.
struct PackFile {
  std::string bytes;
  std::vector<EntryInfo> infos;
  std::string path;

  explicit PackFile(const std::vector<std::string>& contents) {
    bytes = BuildPack(contents, &infos);
    char name[] = "/tmp/zip-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
    close(fd);
    path = name;
  }
  ~PackFile() { unlink(path.c_str()); }
};

const PackFile& LargePack() {
  static const PackFile pack({TextLike(16 << 20, 1)});
  return pack;
}

const PackFile& ManyPack() {
  static const PackFile pack([] {
    std::vector<std::string> contents;
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) contents.push_back(TextLike(1024 + random() % 16384, i));
    return contents;
  }());
  return pack;
}

// What a program using zlib alone does for one entry: find the data behind the local header,
// allocate the content and inflate it in one call.
uint8_t* PlainInflate(const std::string& pack, const EntryInfo& info) {
  const uint32_t local = info.localHeader;
  const auto* data = reinterpret_cast<const uint8_t*>(pack.data()) + local + 30 +
                     Get16(pack, local + 26) + Get16(pack, local + 28);
  auto* out = static_cast<uint8_t*>(std::malloc(info.size));
  z_stream s{};
  inflateInit2(&s, -MAX_WBITS);
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = info.compressedSize;
  s.next_out = out;
  s.avail_out = info.size;
  if (inflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
  inflateEnd(&s);
  return out;
}

void OpenEntryOfLargePack(benchmark::State& state, bool fromMemory) {
  const PackFile& pack = LargePack();
  const auto* begin = reinterpret_cast<const uint8_t*>(pack.bytes.data());
  const MemoryRange range{begin, begin + pack.bytes.size()};
  Strong<NVFS::ZipArchive> archive(
      new NVFS::ZipArchive(pack.path.c_str(), fromMemory ? &range : nullptr));
  for (auto _ : state) {
    Strong<CDataStream> entry(archive->OpenEntry(0));
    if (!entry || entry->GetSize() != pack.infos[0].size) std::abort();
    benchmark::DoNotOptimize(entry->GetReadBuffer());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * pack.infos[0].size);
}

void BM_OpenEntry16MiB_File(benchmark::State& state) { OpenEntryOfLargePack(state, false); }
void BM_OpenEntry16MiB_Memory(benchmark::State& state) { OpenEntryOfLargePack(state, true); }

void BM_PlainZlib16MiB(benchmark::State& state) {
  const PackFile& pack = LargePack();
  for (auto _ : state) {
    uint8_t* out = PlainInflate(pack.bytes, pack.infos[0]);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * pack.infos[0].size);
}

void BM_OpenEvery2000Entries_File(benchmark::State& state) {
  const PackFile& pack = ManyPack();
  Strong<NVFS::ZipArchive> archive(new NVFS::ZipArchive(pack.path.c_str()));
  if (archive->GetCount() != 2000) std::abort();
  for (auto _ : state) {
    for (int32_t i = 0; i < 2000; ++i) {
      Strong<CDataStream> entry(archive->OpenEntry(i));
      if (!entry) std::abort();
      benchmark::DoNotOptimize(entry->GetReadBuffer());
    }
  }
}

void BM_PlainZlib2000Entries(benchmark::State& state) {
  const PackFile& pack = ManyPack();
  for (auto _ : state) {
    for (const EntryInfo& info : pack.infos) {
      uint8_t* out = PlainInflate(pack.bytes, info);
      benchmark::DoNotOptimize(out);
      std::free(out);
    }
  }
}

BENCHMARK(BM_OpenEntry16MiB_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenEntry16MiB_Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainZlib16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenEvery2000Entries_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainZlib2000Entries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
