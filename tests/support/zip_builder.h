#pragma once
// ZIP archives made in memory for tests and benchmarks, through the product's archive writer:
// stored or deflated entries with a chosen DOS time, attributes and creator, sizes in the local
// header or after the data, and entries whose data does not inflate. Also the few readers and
// patchers that find and change places inside such an archive. Header-only, so benchmarks use
// it without the test library.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/zip/zip_format.h"
#include "io/zip/zip_writer.h"

namespace TestSupport {

// DOS form: date in the high half, time (two-second steps) in the low half.
constexpr uint32_t Dos(int year, int month, int day, int hour = 12, int minute = 0,
                       int second = 0) {
  return NVFS::Zip::DosTime(year, month, day, hour, minute, second);
}

struct ZipItem {
  std::string name;
  std::string data;
  uint32_t dosTime = Dos(2010, 1, 1);
  bool deflate = false;
  uint32_t attributes = 0;  // external: 0x10 a folder; Unix mode in the high half (madeBy)
  bool damaged = false;     // data bytes overwritten with 0xFF: a deflated one does not inflate
  bool descriptor = false;  // sizes and CRC after the data (flag bit 3), zero in the header
  uint32_t madeBy = 20;     // 0x0314: made on Unix, so the attributes' high half is a mode
};

inline void Set16(std::string* bytes, size_t at, uint32_t v) {
  (*bytes)[at] = char(v & 0xFF);
  (*bytes)[at + 1] = char((v >> 8) & 0xFF);
}
inline void Set32(std::string* bytes, size_t at, uint32_t v) {
  Set16(bytes, at, v & 0xFFFF);
  Set16(bytes, at + 2, v >> 16);
}
inline uint32_t Get16(const std::string& b, size_t at) {
  return NVFS::Zip::Read16(reinterpret_cast<const uint8_t*>(b.data()) + at);
}
inline uint32_t Get32(const std::string& b, size_t at) {
  return NVFS::Zip::Read32(reinterpret_cast<const uint8_t*>(b.data()) + at);
}

// Raw deflate data (no zlib header), as the writer stores deflated entries. zlib failing here
// is a broken test machine, not a finding: it stops the program.
inline std::string ZipDeflate(const std::string& data) {
  std::string out;
  if (!NVFS::DeflateZipData(data, &out)) {
    std::fputs("ZipDeflate: deflate failed\n", stderr);
    std::abort();
  }
  return out;
}

// Offsets into an archive's bytes (one without a comment), found from its end record.
inline size_t EndRecord(const std::string& zip) { return zip.size() - NVFS::Zip::kEndRecordSize; }
inline size_t CentralRecord(const std::string& zip, int index) {
  size_t at = Get32(zip, EndRecord(zip) + NVFS::Zip::kEndDirectoryOffset);
  for (int i = 0; i < index; ++i)
    at += NVFS::Zip::CentralRecordLength(reinterpret_cast<const uint8_t*>(zip.data()) + at);
  return at;
}
inline size_t LocalHeader(const std::string& zip, int index) {
  return Get32(zip, CentralRecord(zip, index) + NVFS::Zip::kCentralLocalOffset);
}
inline size_t DataOffset(const std::string& zip, int index) {
  const size_t local = LocalHeader(zip, index);
  return local + NVFS::Zip::kLocalHeaderSize + Get16(zip, local + NVFS::Zip::kLocalNameLength) +
         Get16(zip, local + NVFS::Zip::kLocalExtraLength);
}

inline std::string BuildZip(const std::vector<ZipItem>& items) {
  NVFS::ZipWriter writer;
  for (const ZipItem& item : items) {
    const bool added = writer.Add({.name = item.name,
                                   .dosTime = item.dosTime,
                                   .method = item.deflate ? NVFS::ZipWriter::Method::kDeflate
                                                          : NVFS::ZipWriter::Method::kStore,
                                   .madeBy = uint16_t(item.madeBy),
                                   .attributes = item.attributes,
                                   .descriptor = item.descriptor},
                                  item.data);
    if (!added) {
      std::fputs("BuildZip: the archive outgrows the ZIP format\n", stderr);
      std::abort();
    }
  }
  std::string zip = writer.Finish();
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].damaged) continue;
    const size_t data = DataOffset(zip, int(i));
    const uint32_t size =
        Get32(zip, CentralRecord(zip, int(i)) + NVFS::Zip::kCentralCompressedSize);
    zip.replace(data, size, size, '\xFF');
  }
  return zip;
}

}  // namespace TestSupport
