#pragma once
// ZIP archives made in memory for tests and benchmarks: stored or deflated entries with a
// chosen DOS time, attributes and creator, sizes in the local header or after the data, and
// entries whose data does not inflate. Also the few readers and patchers that find and change
// places inside such an archive. Header-only, so benchmarks use it without the test library.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace TestSupport {

// DOS form: date in the high half, time (two-second steps) in the low half.
constexpr uint32_t Dos(int year, int month, int day, int hour = 12, int minute = 0,
                       int second = 0) {
  return uint32_t((year - 1980) << 9 | month << 5 | day) << 16 |
         uint32_t(hour << 11 | minute << 5 | second / 2);
}

struct ZipItem {
  std::string name;
  std::string data;
  uint32_t dosTime = Dos(2010, 1, 1);
  bool deflate = false;
  uint32_t attributes = 0;  // external: 0x10 a folder; Unix mode in the high half (madeBy)
  bool damaged = false;     // data replaced by as many 0xFF bytes (at least 8): no inflate
  bool descriptor = false;  // sizes and CRC after the data (flag bit 3), zero in the header
  uint32_t madeBy = 20;     // 0x0314: made on Unix, so the attributes' high half is a mode
};

inline void Put16(std::string* out, uint32_t v) {
  out->push_back(char(v & 0xFF));
  out->push_back(char((v >> 8) & 0xFF));
}
inline void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
inline void Set16(std::string* bytes, size_t at, uint32_t v) {
  (*bytes)[at] = char(v & 0xFF);
  (*bytes)[at + 1] = char((v >> 8) & 0xFF);
}
inline void Set32(std::string* bytes, size_t at, uint32_t v) {
  Set16(bytes, at, v & 0xFFFF);
  Set16(bytes, at + 2, v >> 16);
}
inline uint32_t Get16(const std::string& b, size_t at) {
  return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8;
}
inline uint32_t Get32(const std::string& b, size_t at) {
  return Get16(b, at) | Get16(b, at + 2) << 16;
}

// Raw deflate data (no zlib header) at level 6, as the builder stores deflated entries. zlib
// failing here is a broken test machine, not a finding: it stops the program.
inline std::string ZipDeflate(const std::string& data) {
  z_stream s{};
  if (deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::fputs("ZipDeflate: deflateInit2 failed\n", stderr);
    std::abort();
  }
  std::string out(deflateBound(&s, uLong(data.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = uInt(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = uInt(out.size());
  const int result = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  if (result != Z_STREAM_END) {
    std::fputs("ZipDeflate: deflate did not finish\n", stderr);
    std::abort();
  }
  return out;
}

inline std::string BuildZip(const std::vector<ZipItem>& items) {
  std::string out, central;
  for (const ZipItem& item : items) {
    std::string body = item.deflate ? ZipDeflate(item.data) : item.data;
    if (item.damaged) body.assign(body.size() < 8 ? 8 : body.size(), '\xFF');
    const uint32_t crc = uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(item.data.data()), uInt(item.data.size())));
    const uint32_t offset = uint32_t(out.size());
    const uint32_t flags = item.descriptor ? 8 : 0;
    const uint32_t method = item.deflate ? 8 : 0;
    Put32(&out, 0x04034B50);
    Put16(&out, 20);
    Put16(&out, flags);
    Put16(&out, method);
    Put32(&out, item.dosTime);
    Put32(&out, item.descriptor ? 0 : crc);
    Put32(&out, item.descriptor ? 0 : uint32_t(body.size()));
    Put32(&out, item.descriptor ? 0 : uint32_t(item.data.size()));
    Put16(&out, uint32_t(item.name.size()));
    Put16(&out, 0);
    out += item.name + body;
    if (item.descriptor) {
      Put32(&out, 0x08074B50);
      Put32(&out, crc);
      Put32(&out, uint32_t(body.size()));
      Put32(&out, uint32_t(item.data.size()));
    }

    Put32(&central, 0x02014B50);
    Put16(&central, item.madeBy);
    Put16(&central, 20);
    Put16(&central, flags);
    Put16(&central, method);
    Put32(&central, item.dosTime);
    Put32(&central, crc);
    Put32(&central, uint32_t(body.size()));
    Put32(&central, uint32_t(item.data.size()));
    Put16(&central, uint32_t(item.name.size()));
    Put16(&central, 0);  // extra
    Put16(&central, 0);  // comment
    Put16(&central, 0);  // disk
    Put16(&central, 0);  // internal attributes
    Put32(&central, item.attributes);
    Put32(&central, offset);
    central += item.name;
  }
  const uint32_t directory = uint32_t(out.size());
  out += central;
  Put32(&out, 0x06054B50);
  Put16(&out, 0);
  Put16(&out, 0);
  Put16(&out, uint32_t(items.size()));
  Put16(&out, uint32_t(items.size()));
  Put32(&out, uint32_t(central.size()));
  Put32(&out, directory);
  Put16(&out, 0);
  return out;
}

// Offsets into an archive's bytes (one without a comment), found from its end record.
inline size_t EndRecord(const std::string& zip) { return zip.size() - 22; }
inline size_t CentralRecord(const std::string& zip, int index) {
  size_t at = Get32(zip, EndRecord(zip) + 16);
  for (int i = 0; i < index; ++i)
    at += 46 + Get16(zip, at + 28) + Get16(zip, at + 30) + Get16(zip, at + 32);
  return at;
}
inline size_t LocalHeader(const std::string& zip, int index) {
  return Get32(zip, CentralRecord(zip, index) + 42);
}
inline size_t DataOffset(const std::string& zip, int index) {
  const size_t local = LocalHeader(zip, index);
  return local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
}

}  // namespace TestSupport
