#pragma once
// The records of a plain ZIP archive as the archive reader, the archive writer and the pack
// sampler of the version check see them: signatures, record sizes, the fields they use, and the
// little-endian reads. Offsets are from the start of their record.

#include <cstdint>

namespace NVFS::Zip {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;

constexpr uint32_t kLocalHeaderSize = 30;    // then name and extra field
constexpr uint32_t kCentralRecordSize = 46;  // then name, extra field and comment
constexpr uint32_t kEndRecordSize = 22;      // the last bytes of an archive without a comment

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

// General-purpose flags.
constexpr uint16_t kDataDescriptorFlag = 0x0008;  // sizes and CRC follow the data
constexpr uint16_t kUtf8NameFlag = 0x0800;

// "Version made by": the high byte names the system that wrote the attributes.
constexpr uint16_t kMadeByDos = 20;       // version 2.0, DOS attributes
constexpr uint16_t kMadeByUnix = 0x0314;  // version 2.0, a Unix mode in the attributes' high half
constexpr uint32_t kFolderAttribute = 0x10;

// Local header.
constexpr uint32_t kLocalFlags = 6;
constexpr uint32_t kLocalMethod = 8;
constexpr uint32_t kLocalCompressedSize = 18;  // the uncompressed size follows
constexpr uint32_t kLocalNameLength = 26;
constexpr uint32_t kLocalExtraLength = 28;

// Central record.
constexpr uint32_t kCentralMethod = 10;
constexpr uint32_t kCentralDosTime = 12;         // time in the low half, date in the high half
constexpr uint32_t kCentralCrc = 16;             // CRC-32 of the uncompressed content
constexpr uint32_t kCentralCompressedSize = 20;  // the uncompressed size follows
constexpr uint32_t kCentralUncompressedSize = 24;
constexpr uint32_t kCentralNameLength = 28;  // then extra and comment lengths
constexpr uint32_t kCentralAttributes = 38;  // external
constexpr uint32_t kCentralLocalOffset = 42;

// End record.
constexpr uint32_t kEndDirectorySize = 12;
constexpr uint32_t kEndDirectoryOffset = 16;

inline uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A central record's whole length, name, extra field and comment included.
inline uint64_t CentralRecordLength(const uint8_t* record) {
  return uint64_t(kCentralRecordSize) + Read16(record + kCentralNameLength) +
         Read16(record + kCentralNameLength + 2) + Read16(record + kCentralNameLength + 4);
}

// DOS form: date in the high half, time (two-second steps) in the low half.
constexpr uint32_t DosTime(int year, int month, int day, int hour = 0, int minute = 0,
                           int second = 0) {
  return uint32_t((year - 1980) << 9 | month << 5 | day) << 16 |
         uint32_t(hour << 11 | minute << 5 | second / 2);
}

}  // namespace NVFS::Zip
