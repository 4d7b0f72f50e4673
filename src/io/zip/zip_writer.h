#pragma once
// Plain ZIP archives made in memory, the kind the archive reader takes: stored or deflated
// entries, no archive comment, no ZIP64 (under 4 GiB in all, fewer than 65,535 entries).
// Entries stand in the order they were added, each with the time it was given, so the same
// entries always make the same bytes. Deflated data comes from the packer's raw mode. Used by
// the build's user-interface archive, the publishing tool's patches, and the tests.
//
//   NVFS::ZipWriter zip;
//   if (!zip.Add({.name = "res/page.htm", .dosTime = NVFS::Zip::DosTime(2010, 1, 1)}, text))
//     ...  // the archive would outgrow the format
//   std::string archive = zip.Finish();

#include <cstdint>
#include <string>

#include "io/zip/zip_format.h"

namespace NVFS {

class ZipWriter {
 public:
  enum class Method {
    kStore,
    kDeflate,
    kSmaller,  // deflated when that saves bytes, else stored
  };

  struct Entry {
    std::string name;      // kept as given; a name with bytes from 0x80 is marked as UTF-8
    uint32_t dosTime = 0;  // Zip::DosTime
    Method method = Method::kSmaller;
    uint16_t madeBy = Zip::kMadeByDos;  // Zip::kMadeByUnix: the attributes carry a file mode
    uint32_t attributes = 0;            // external: Zip::kFolderAttribute, or mode << 16
    bool descriptor = false;            // sizes and CRC after the data (zero in the local header)
  };

  // False, with nothing added, when the archive would outgrow the plain format or deflate
  // fails.
  bool Add(const Entry& entry, const std::string& data);
  // The whole archive; the writer starts empty again.
  std::string Finish();

 private:
  std::string body_;
  std::string directory_;
  uint32_t count_ = 0;
};

// Raw deflate data (no zlib header), as a deflated entry holds it; false when zlib fails.
bool DeflateZipData(const std::string& data, std::string* out);

}  // namespace NVFS
