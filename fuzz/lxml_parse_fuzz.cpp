// Parses arbitrary bytes as a document and prints whatever tree the parse left behind.
#include <cstddef>
#include <cstdint>

#include "io/streams/file_stream_interfaces.h"
#include "io/xml/lxml.h"

namespace {
class Sink : public IFileWriter {
 public:
  bool Write(const void*, uint32_t size) override {
    bytes += size;
    return true;
  }
  size_t bytes = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  NLXML::CXMLDocument doc;
  doc.Parse(begin, begin + size);
  Sink sink;
  doc.Print(&sink);

  char c = 0;
  for (size_t i = 0; i < size; ++i)
    if (begin[i] == '&') NLXML::DecodeEntity(begin + i + 1, begin + size, &c);
  return 0;
}
