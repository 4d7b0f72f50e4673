/*
 * Builds ZIP archives in memory for tests. For each item, the builder writes a local header
 * followed by the name and the stored or raw-deflated body, and collects a matching central
 * directory record in a separate string. After all items it appends that directory and an end
 * record giving the directory's size and offset. Dos packs the timestamp used in both headers, and
 * Put16 and Put32 emit every field little-endian.
 */
#pragma once
// Small ZIP packs made in memory for the file-system tests: stored or deflated entries with a
// chosen DOS time and attributes.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vfs_test {

// DOS form: date in the high half, time in the low half.
constexpr uint32_t Dos(int year, int month, int day, int hour = 12, int minute = 0) {
  // Dos(2010, 1, 1) gives a date half of (30 << 9) | (1 << 5) | 1 = 15393 and a time half of 12 <<
  // 11 = 24576. The seconds field is always zero.
  return uint32_t((year - 1980) << 9 | month << 5 | day) << 16 | uint32_t(hour << 11 | minute << 5);
}

struct ZipItem {
  std::string name;
  std::string data;
  uint32_t dosTime = Dos(2010, 1, 1);
  bool deflate = false;
  uint32_t attributes = 0;  // 0x10: a folder
  bool damaged = false;     // deflated data replaced by bytes that do not inflate
};

// Writes the low byte first, as ZIP requires.
inline void Put16(std::string* out, uint32_t v) {
  out->push_back(char(v & 0xFF));
  out->push_back(char((v >> 8) & 0xFF));
}
inline void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

inline std::string RawDeflate(const std::string& data) {
  z_stream s{};
  // Negative window bits make zlib emit raw deflate data with no zlib header or trailer, which is
  // the form ZIP method 8 stores.
  deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the buffer for the worst case, so one Z_FINISH call completes. The string
  // is then cut to total_out.
  std::string out(deflateBound(&s, uLong(data.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = uInt(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = uInt(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline std::string BuildZip(const std::vector<ZipItem>& items) {
  std::string out, central;
  for (const ZipItem& item : items) {
    std::string body = item.deflate ? RawDeflate(item.data) : item.data;
    // A damaged body becomes 0xFF bytes, at least 8 of them. The headers take the size of this
    // replaced body, while the CRC below still covers the original data.
    if (item.damaged) body.assign(body.size() < 8 ? 8 : body.size(), '\xFF');
    // The CRC is always taken over the uncompressed data.
    const uint32_t crc = uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(item.data.data()), uInt(item.data.size())));
    // The local header's offset is kept for the central record written below.
    const uint32_t offset = uint32_t(out.size());
    const uint32_t method = item.deflate ? 8 : 0;
    Put32(&out, 0x04034B50);
    // The version needed is 20, followed by zero flags, the method, the time, the CRC, both sizes
    // and the name length.
    Put16(&out, 20);
    Put16(&out, 0);
    Put16(&out, method);
    Put32(&out, item.dosTime);
    Put32(&out, crc);
    Put32(&out, uint32_t(body.size()));
    Put32(&out, uint32_t(item.data.size()));
    Put16(&out, uint32_t(item.name.size()));
    // No extra field, so the name and body follow the header directly.
    Put16(&out, 0);
    out += item.name + body;

    Put32(&central, 0x02014B50);
    Put16(&central, 20);
    Put16(&central, 20);
    Put16(&central, 0);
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
  // The central directory starts right after the last local entry.
  const uint32_t directory = uint32_t(out.size());
  out += central;
  Put32(&out, 0x06054B50);
  // Both disk numbers are zero, and the entry counts are 16-bit fields.
  Put16(&out, 0);
  Put16(&out, 0);
  Put16(&out, uint32_t(items.size()));
  Put16(&out, uint32_t(items.size()));
  Put32(&out, uint32_t(central.size()));
  Put32(&out, directory);
  // The archive comment length is zero.
  Put16(&out, 0);
  return out;
}

}  // namespace vfs_test
