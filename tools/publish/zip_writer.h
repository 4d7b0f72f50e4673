#pragma once
// A ZIP archive in memory, deflated entries with Unix modes, as the stand-in patch program
// reads its patches. Limited to what patches need: no ZIP64 (under 4 GiB in all, fewer than
// 65,535 entries), one fixed time stamp so the same tree gives the same bytes.

#include <cstdint>
#include <string>

namespace Publish {

class ZipWriter {
 public:
  // False when the archive would outgrow the plain ZIP format or zlib fails.
  bool Add(const std::string& name, const std::string& data, bool executable);
  // The whole archive; the writer takes no more entries afterwards.
  std::string Finish();

 private:
  std::string body_;
  std::string directory_;
  uint32_t count_ = 0;
};

}  // namespace Publish
