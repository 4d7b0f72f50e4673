/*
 * Builds a ZIP archive in two strings. Add appends each entry's local header and data to the body,
 * and its central directory record to a separate directory string; Finish joins them and adds the
 * end record. Entries are raw-deflated, or stored when deflate does not shrink them, and carry a
 * Unix mode in the high half of their external attributes. A false Add leaves both strings as they
 * were, since every check runs before the first byte is appended.
 */
#include "publish/zip_writer.h"

#include <zlib.h>

namespace Publish {

namespace {

constexpr uint32_t kDosTime = uint32_t((2010 - 1980) << 9 | 1 << 5 | 1) << 16;  // 2010-01-01
// Sizes and offsets are kept below this so that they fit the 32-bit fields of the plain format.
constexpr uint64_t kLimit = 0xFFFFFFF0u;

void Put16(std::string* out, uint32_t v) {
  out->push_back(char(v & 0xFF));
  out->push_back(char((v >> 8) & 0xFF));
}
void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

bool Deflate(const std::string& in, std::string* out) {
  z_stream stream{};
  // Negative window bits give raw deflate without a zlib header, as ZIP entries need.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // deflateBound sizes the buffer so that a single Z_FINISH call completes the stream.
  out->resize(deflateBound(&stream, uLong(in.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = uInt(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(out->data());
  stream.avail_out = uInt(out->size());
  const bool ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  out->resize(ok ? stream.total_out : 0);
  deflateEnd(&stream);
  return ok;
}

}  // namespace

bool ZipWriter::Add(const std::string& name, const std::string& data, bool executable) {
  if (count_ >= 0xFFFE || name.size() > 0xFFFF || data.size() >= kLimit) return false;
  std::string packed;
  if (!Deflate(data, &packed)) return false;
  uint16_t method = 8;
  // Data that does not shrink is stored as it is: 100 bytes that deflate to 100 or more are kept
  // under method 0.
  if (packed.size() >= data.size()) {
    packed = data;
    method = 0;
  }
  const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0),
                                      reinterpret_cast<const Bytef*>(data.data()),
                                      uInt(data.size())));
  const uint64_t offset = body_.size();
  // The local header takes 30 bytes before the name and data, so a 1-byte name with 20 packed
  // bytes adds 51 bytes.
  if (offset + 30 + name.size() + packed.size() >= kLimit) return false;

  Put32(&body_, 0x04034b50);
  Put16(&body_, 20);
  Put16(&body_, 0x0800);  // names are UTF-8
  Put16(&body_, method);
  Put32(&body_, kDosTime);
  Put32(&body_, crc);
  Put32(&body_, uint32_t(packed.size()));
  Put32(&body_, uint32_t(data.size()));
  Put16(&body_, uint32_t(name.size()));
  Put16(&body_, 0);
  body_.append(name).append(packed);

  const uint32_t mode = 0100000u | (executable ? 0755u : 0644u);
  Put32(&directory_, 0x02014b50);
  Put16(&directory_, 0x0314);  // made on Unix: the high half of the attributes is a mode
  Put16(&directory_, 20);
  Put16(&directory_, 0x0800);
  Put16(&directory_, method);
  Put32(&directory_, kDosTime);
  Put32(&directory_, crc);
  Put32(&directory_, uint32_t(packed.size()));
  Put32(&directory_, uint32_t(data.size()));
  Put16(&directory_, uint32_t(name.size()));
  Put16(&directory_, 0);
  Put16(&directory_, 0);
  Put16(&directory_, 0);
  Put16(&directory_, 0);
  Put32(&directory_, mode << 16);
  Put32(&directory_, uint32_t(offset));
  directory_.append(name);
  ++count_;
  return true;
}

std::string ZipWriter::Finish() {
  std::string out = std::move(body_);
  const uint32_t directoryOffset = uint32_t(out.size());
  out.append(directory_);
  Put32(&out, 0x06054b50);
  Put16(&out, 0);
  Put16(&out, 0);
  Put16(&out, count_);
  Put16(&out, count_);
  Put32(&out, uint32_t(directory_.size()));
  Put32(&out, directoryOffset);
  Put16(&out, 0);
  directory_.clear();
  count_ = 0;
  return out;
}

}  // namespace Publish
