/*
 * Builds a plain ZIP archive in memory. Add appends each entry's local header, name, data and
 * optional descriptor to body_, and appends the matching central record to directory_. Finish
 * joins the two buffers and appends the end record. Add checks every limit and runs deflate before
 * it writes anything, so a refused entry leaves both buffers as they were. Deflated data goes
 * through ZipPacker, which writes into a string through StringWriter. Finish returns the bytes and
 * resets the writer for a new archive.
 */
#include "io/zip/zip_writer.h"

#include <zlib.h>

#include <algorithm>

#include "io/zip/zip_packer.h"

namespace NVFS {

namespace {

using namespace Zip;

// Every size and offset of a plain archive is a 32-bit field; 0xFFFFFFFF means ZIP64.
constexpr uint64_t kSizeLimit = 0xFFFFFFF0u;
// Add refuses an entry once count_ reaches this, so the 16-bit counts that Finish writes stay at
// most 0xFFFE.
constexpr uint32_t kEntryLimit = 0xFFFE;  // 0xFFFF in the end record means ZIP64
// Signature, CRC and the two 32-bit sizes that follow the data when Entry::descriptor is set: four
// fields of 4 bytes each.
constexpr uint32_t kDescriptorSize = 16;

// An IWriter that appends every write to the caller's string, always succeeds and reports the
// whole size as written, so DeflateZipData can collect the packer's output in memory.
class StringWriter final : public IWriter {
 public:
  explicit StringWriter(std::string* out) : out_(out) {}
  bool Write(const void* data, uint32_t size, uint32_t* written) override {
    out_->append(static_cast<const char*>(data), size);
    if (written) *written = size;
    return true;
  }

 private:
  std::string* out_;
};

// Little-endian, as every ZIP field is: Put16(out, 0x1234) appends 0x34 and then 0x12.
void Put16(std::string* out, uint32_t v) {
  out->push_back(char(v & 0xFF));
  out->push_back(char((v >> 8) & 0xFF));
}

// Low half first, so 0x11223344 becomes the bytes 44 33 22 11.
void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// The fields from "version needed" to the extra length, which the local header and the central
// record share.
struct Fields {
  uint16_t version;
  uint16_t flags;
  uint16_t method;
  uint32_t dosTime;
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t size;
  uint16_t nameLength;
};

void PutFields(std::string* out, const Fields& f) {
  Put16(out, f.version);
  Put16(out, f.flags);
  Put16(out, f.method);
  Put32(out, f.dosTime);
  Put32(out, f.crc);
  Put32(out, f.compressedSize);
  Put32(out, f.size);
  Put16(out, f.nameLength);
  Put16(out, 0);  // extra field
}

// Decides the UTF-8 name flag: a name whose bytes are all below 0x80 reads the same in either
// encoding.
bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; });
}

}  // namespace

bool DeflateZipData(const std::string& data, std::string* out) {
  out->clear();
  // Checked before the uint32_t cast below, which would otherwise cut a larger size down to 32
  // bits.
  if (data.size() >= kSizeLimit) return false;
  Strong<ZipPacker> packer(new ZipPacker(new StringWriter(out), true));
  // Finish runs only when Write succeeded; either failure makes the result false.
  return packer->Write(data.data(), uint32_t(data.size())) && packer->Finish();
}

bool ZipWriter::Add(const Entry& entry, const std::string& data) {
  if (count_ >= kEntryLimit || entry.name.size() > 0xFFFF || data.size() >= kSizeLimit) {
    return false;
  }
  uint16_t method = kStored;
  std::string packed;
  if (entry.method != Method::kStore) {
    if (!DeflateZipData(data, &packed)) return false;
    method = kDeflated;
    // With kSmaller, deflate must save at least one byte: 100 bytes that deflate to 100 or more
    // are stored as the original 100.
    if (entry.method == Method::kSmaller && packed.size() >= data.size()) {
      packed.clear();
      method = kStored;
    }
  }
  const std::string& stored = method == kDeflated ? packed : data;
  const uint64_t offset = body_.size();
  // The worst-case archive size after this entry, including the central record and the end record
  // that Finish adds. The name is counted twice, once for each header, so Finish never writes a
  // size or offset past 32 bits.
  const uint64_t grown = offset + kLocalHeaderSize + entry.name.size() + stored.size() +
                         (entry.descriptor ? kDescriptorSize : 0) + directory_.size() +
                         kCentralRecordSize + entry.name.size() + kEndRecordSize;
  if (grown >= kSizeLimit) return false;

  // CRC of the uncompressed data, whatever the method; crc32(0, nullptr, 0) yields zlib's starting
  // value.
  const uint32_t crc = uint32_t(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
  Fields fields{
      .version = uint16_t(method == kDeflated || entry.descriptor ? 20 : 10),
      .flags = uint16_t((IsAscii(entry.name) ? 0 : kUtf8NameFlag) |
                        (entry.descriptor ? kDataDescriptorFlag : 0)),
      .method = method,
      .dosTime = entry.dosTime,
      .crc = crc,
      .compressedSize = uint32_t(stored.size()),
      .size = uint32_t(data.size()),
      .nameLength = uint16_t(entry.name.size()),
  };

  Fields local = fields;
  // With a descriptor, the local header carries zeros and the real values follow the data; the
  // central record keeps the real ones.
  if (entry.descriptor) local.crc = local.compressedSize = local.size = 0;
  Put32(&body_, kLocalSignature);
  PutFields(&body_, local);
  body_.append(entry.name).append(stored);
  if (entry.descriptor) {
    Put32(&body_, kDescriptorSignature);
    Put32(&body_, fields.crc);
    Put32(&body_, fields.compressedSize);
    Put32(&body_, fields.size);
  }

  Put32(&directory_, kCentralSignature);
  Put16(&directory_, entry.madeBy);
  PutFields(&directory_, fields);
  Put16(&directory_, 0);  // comment
  Put16(&directory_, 0);  // disk
  Put16(&directory_, 0);  // internal attributes
  Put32(&directory_, entry.attributes);
  // The check on `grown` kept every offset under kSizeLimit, so this narrowing loses nothing.
  Put32(&directory_, uint32_t(offset));
  directory_.append(entry.name);
  ++count_;
  return true;
}

std::string ZipWriter::Finish() {
  std::string out = std::move(body_);
  // Below kSizeLimit for the same reason, since `grown` counted everything up to the end record.
  const uint32_t directoryOffset = uint32_t(out.size());
  out.append(directory_);
  Put32(&out, kEndSignature);
  Put16(&out, 0);  // this disk
  Put16(&out, 0);  // the directory's disk
  // Entries on this disk and entries in total are the same count, because the archive is a single
  // disk.
  Put16(&out, count_);
  Put16(&out, count_);
  Put32(&out, uint32_t(directory_.size()));
  Put32(&out, directoryOffset);
  Put16(&out, 0);  // no comment: the end record is the archive's last 22 bytes
  body_.clear();
  directory_.clear();
  count_ = 0;
  return out;
}

}  // namespace NVFS
